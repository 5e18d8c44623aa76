// Result building of the binding call protocol (steps 6 and 7). Each answers a new
// reference, or null with the exception set. REQUIRES: interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

#include <cstdint>
#include <initializer_list>

#include "vorx/common/binding.h"
#include "vorx64.h"

namespace vx {

// A 32-bit output: a Python int.
inline PyObject* int_result(int32_t value) { return PyInt_FromLong(value); }
// A 64-bit output: always a Python long, also when it is small.
inline PyObject* long_result(int64_t value) { return PyLong_FromLongLong(value); }
// An output read as a truth value.
inline PyObject* bool_result(int32_t value) { return PyBool_FromLong(value != 0); }

// A tuple of the items, which it takes over; if any item is null, it releases the
// others and answers null.
PyObject* tuple_result(std::initializer_list<PyObject*> items);
PyObject* tuple_result(PyObject* const* items, int n);

// Longs of n 64-bit outputs, as a tuple.
PyObject* longs_result(const int64_t* values, int n);

// A str copy of length bytes the library wrote into a buffer of capacity bytes;
// a length below 0 or above the capacity raises ValueError instead of reading
// outside the buffer.
PyObject* bytes_result(const char* buffer, int32_t length, int32_t capacity);

// Step 7: a new vorx_cursor (the type called without arguments) holding cursorp.
PyObject* cursor_result(Binding& binding, VORX_CURSOR* cursorp);

}  // namespace vx
