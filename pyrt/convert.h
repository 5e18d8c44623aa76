// The argument conversions of the modules' methods. Each answers false with the
// exception set when it refuses. REQUIRES: interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

#include <cstdint>

namespace vx {

// An int or long, or any object through its __int__, else its __long__ (a float is
// truncated toward zero). TypeError "an integer is required" without either;
// OverflowError outside the 32-bit range.
bool to_int32(PyObject* value, int32_t* out);
// As to_int32, for an unsigned 32-bit value: OverflowError "can't convert negative
// value to unsigned long" below 0, as the host's unsigned conversions say it, and
// "value too large to convert to unsigned int" above 4294967295.
bool to_uint32(PyObject* value, uint32_t* out);
// As to_int32, within the signed 64-bit range.
bool to_int64(PyObject* value, int64_t* out);
// The bytes of a str (NULs included), or of a unicode in the host's default
// encoding; they stay valid while value lives.
bool to_bytes(PyObject* value, const char** data, Py_ssize_t* size);
// 1 or 0 by the object's truth test.
bool to_truth(PyObject* value, int32_t* out);

}  // namespace vx
