#include "vorx/common/library_buffer.h"

namespace vx {

PyObject* library_bytes_result(const char* data, int32_t length) {
  if (length < 0 || (data == nullptr && length > 0)) {
    PyErr_Format(PyExc_ValueError, "library reported %d bytes at %p", length, data);
    return nullptr;
  }
  return PyString_FromStringAndSize(length > 0 ? data : "", length);
}

}  // namespace vx
