#include "lock_probe.h"

#include <dlfcn.h>

#include "vorx64_testctl.h"

namespace vorx64 {
namespace {

// The interpreter keeps the thread state of the lock's holder in
// _PyThreadState_Current (NULL while nobody holds it), and each thread's own state
// behind PyGILState_GetThisThreadState.
struct InterpreterSymbols {
  void* volatile* current = nullptr;
  void* (*this_thread_state)() = nullptr;

  InterpreterSymbols() {
    current = reinterpret_cast<void* volatile*>(dlsym(RTLD_DEFAULT, "_PyThreadState_Current"));
    this_thread_state =
        reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "PyGILState_GetThisThreadState"));
  }
};

}  // namespace

int interpreter_lock_state() {
  static const InterpreterSymbols symbols;
  if (symbols.current == nullptr || symbols.this_thread_state == nullptr) return VORX_LOCK_UNKNOWN;
  void* holder = *symbols.current;
  if (holder == nullptr) return VORX_LOCK_NOT_HELD;
  return holder == symbols.this_thread_state() ? VORX_LOCK_HELD : VORX_LOCK_NOT_HELD;
}

}  // namespace vorx64
