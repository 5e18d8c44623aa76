// Result building for bytes that the library hands out in a buffer of its own
// (a pointer and a length), as the ACL store's reads and fast-file reads do.
#pragma once

#include "vorx/common/python_first.h"

#include <cstdint>

namespace vx {

// A str copy of the length bytes at data; a negative length, or no buffer for a
// positive one, raises ValueError instead of reading. REQUIRES: interpreter lock held.
PyObject* library_bytes_result(const char* data, int32_t length);

}  // namespace vx
