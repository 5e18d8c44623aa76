#pragma once

namespace vorx64 {

// Tells whether the calling thread holds the Python 2.7 interpreter lock, without
// linking against Python: the interpreter's own symbols are looked up in the process.
// Answers VORX_LOCK_HELD, VORX_LOCK_NOT_HELD or VORX_LOCK_UNKNOWN (no interpreter).
// Any thread may call it.
int interpreter_lock_state();

}  // namespace vorx64
