// LibraryBuffer: a buffer that a library call hands out (attribute data, a message
// info), from the call's out-parameters to its release:
//
//   vx::LibraryBuffer data(vorx_eatr_free, vx::LibraryBuffer::ReleaseBy::handle,
//                          vx::LibraryBuffer::Lock::released);
//   rc = vorx_eatr_lookup(&self->inode_rec, txn, aid, ver, &out1, &out2, data.data(),
//                         data.length(), data.handle());
//   if (!call.check(rc) || (copy = data.copy()) == nullptr) goto error;
//   data.give_back();
//
// The method copies the buffer into a new str and gives it back exactly once, by
// the release call its family names (with the release handle or with the data
// pointer) and with or without the interpreter lock as the family says, whatever
// path it takes: after the copy, or, when check raised or the copy or a result item
// could not be made, as the method returns. The out-parameters start zeroed, so a
// buffer the library did not hand out is never released. A local of one method,
// used with the interpreter lock held; the release codes are dropped.
#pragma once

#include "pyrt/python_first.h"

#include <cstdint>
#include <string>

namespace vx {

class LibraryBuffer {
 public:
  // Which out-parameter the release call takes.
  enum class ReleaseBy { handle, data };
  // Whether the release call runs holding the interpreter lock.
  enum class Lock { released, held };
  using Release = int (*)(void*);

  LibraryBuffer(Release release, ReleaseBy by, Lock lock)
      : release_(release), by_(by), lock_(lock) {}
  ~LibraryBuffer() { give_back(); }
  LibraryBuffer(const LibraryBuffer&) = delete;
  LibraryBuffer& operator=(const LibraryBuffer&) = delete;

  // The out-parameters of the library call.
  char** data() { return &data_; }
  int32_t* length() { return &length_; }
  void** handle() { return &handle_; }

  // The length the library reported.
  int32_t reported_length() const { return length_; }

  // A new str of the reported length from the data pointer (or from what keep took);
  // null with the exception set (the host's, for a length below 0).
  PyObject* copy() const;

  // Takes the reported length of bytes from the data pointer into memory of the
  // buffer's own, where copy then reads them: for data that stays the library's only
  // while the object is held, taken before the object is let go. Makes no Python
  // object, and needs no interpreter lock.
  void keep();

  // Gives the buffer back, if the library handed one out and it has not gone back.
  void give_back();

  // Drops the data pointer without a release: for an answer whose family hands out
  // no buffer for it.
  void forget() { data_ = nullptr; }

 private:
  Release release_;
  ReleaseBy by_;
  Lock lock_;
  char* data_ = nullptr;
  int32_t length_ = 0;
  void* handle_ = nullptr;
  bool kept_ = false;
  std::string bytes_;  // what keep took
};

}  // namespace vx
