#pragma once

#include "call_gate.h"
#include "vorx64.h"

namespace vorx64 {

// A call whose family the library does not provide yet: it still passes the gate,
// so the journal, forced results and pauses work for it, and answers VORX_ENOTIMPL.
inline int pending(const char* function) {
  return gated(function, "", [] { return VORX_ENOTIMPL; });
}

}  // namespace vorx64
