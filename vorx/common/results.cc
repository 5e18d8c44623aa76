/*
 * Turns library outputs into the Python results of binding calls, taking over item references and
 * answering null with the exception set whenever any part fails.
 */
#include "vorx/common/results.h"

#include "vorx/common/handle_layout.h"

namespace vx {

PyObject* tuple_result(std::initializer_list<PyObject*> items) {
  return tuple_result(items.begin(), static_cast<int>(items.size()));
}

PyObject* tuple_result(PyObject* const* items, int n) {
  bool complete = true;
  // Every item is checked before a tuple is made: for {a, null, b} no tuple is made, and a and b
  // are released.
  for (int i = 0; i < n; i++) complete = complete && items[i] != nullptr;
  PyObject* tuple = complete ? PyTuple_New(n) : nullptr;
  for (int i = 0; i < n; i++) {
    if (tuple != nullptr)
      PyTuple_SET_ITEM(tuple, i, items[i]);
    else
      Py_XDECREF(items[i]);
  }
  return tuple;
}

PyObject* longs_result(const int64_t* values, int n) {
  PyObject* tuple = PyTuple_New(n);
  // After a failed item the tuple is cleared, which releases the items already stored, and the
  // loop stops converting.
  for (int i = 0; tuple != nullptr && i < n; i++) {
    PyObject* item = long_result(values[i]);
    if (item == nullptr)
      Py_CLEAR(tuple);
    else
      PyTuple_SET_ITEM(tuple, i, item);
  }
  return tuple;
}

PyObject* bytes_result(const char* buffer, int32_t length, int32_t capacity) {
  if (length < 0 || length > capacity) {
    PyErr_Format(PyExc_ValueError, "library reported %d bytes in a buffer of %d", length, capacity);
    return nullptr;
  }
  return PyString_FromStringAndSize(buffer, length);
}

PyObject* cursor_result(Binding& binding, VORX_CURSOR* cursorp) {
  PyObject* cursor =
      PyObject_Call(reinterpret_cast<PyObject*>(binding.cursor_type), binding.empty_tuple, nullptr);
  // The pointer is stored only in a cursor that was made; on failure the caller still owns
  // cursorp.
  if (cursor != nullptr) set_cursor_pointer(cursor, cursorp);
  return cursor;
}

}  // namespace vx
