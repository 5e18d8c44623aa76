/*
 * Copies a buffer the library handed out into a str and releases it exactly once.
 */
#include "vorx/common/library_buffer.h"

namespace vx {

PyObject* LibraryBuffer::copy() const {
  if (data_ == nullptr && length_ > 0) {
    PyErr_Format(PyExc_ValueError, "library reported %d bytes at no address", length_);
    return nullptr;
  }
  return PyString_FromStringAndSize(kept_ ? bytes_.data() : data_, length_);
}

void LibraryBuffer::keep() {
  kept_ = true;
  if (data_ != nullptr && length_ > 0) bytes_.assign(data_, static_cast<size_t>(length_));
}

void LibraryBuffer::give_back() {
  // Both pointers are cleared before the release, so the destructor's later call finds nothing to
  // give back.
  void* given = by_ == ReleaseBy::handle ? handle_ : data_;
  data_ = nullptr;
  handle_ = nullptr;
  if (given == nullptr) return;
  if (lock_ == Lock::held) {
    release_(given);
    return;
  }
  Py_BEGIN_ALLOW_THREADS
  release_(given);
  Py_END_ALLOW_THREADS
}

}  // namespace vx
