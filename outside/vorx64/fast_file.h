#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vorx64 {

// One fast file handle: records (blocks and blob parts) written one after another
// into a region of a real file, or read back from one. Each record is a 32-byte
// header ("vorx", kind, length, key, size), its data and zero padding to a multiple
// of 512 bytes, so every record starts on a sector. vorx64.h describes the calls.
//
// Thread safety: the functions of fastfile.cc take `mutex` around every member
// function, so calls on one handle run one at a time while calls on different
// handles (and the file I/O they do) run in parallel, without the library mutex.
class FastFile {
 public:
  static constexpr int32_t kSector = 512;
  static constexpr int32_t kHeader = 32;
  static constexpr int32_t kMaxBuffer = 64 << 20;

  // dwsize: the write buffer and the largest record; lazy: records wait in the buffer.
  FastFile(int32_t dwsize, bool lazy) : dwsize_(dwsize), lazy_(lazy) {}
  ~FastFile();
  FastFile(const FastFile&) = delete;
  FastFile& operator=(const FastFile&) = delete;

  static bool valid_buffer_size(int32_t dwsize) {
    return dwsize >= kSector && dwsize <= kMaxBuffer && dwsize % kSector == 0;
  }

  // Each answers a vorx64 return code; outputs are written only on success.
  int open(int32_t mode, const std::string& fname, int64_t foff, int64_t padoff);
  int close();
  int newblk(const char* buf, int32_t buflen, int64_t handle, int64_t* at, int32_t* taken);
  int blobwrite(const char* buf, int32_t buflen, int64_t offset, int32_t size, int32_t* complete);
  int flush(int64_t* next);
  int bpartsize(int64_t* largest, int64_t* remaining) const;
  int blobread(char** data, int32_t* datalen, int64_t* key, int32_t* kind, int64_t* at);

  std::mutex mutex;

 private:
  int32_t largest_part() const { return dwsize_ - kHeader; }
  int append(uint32_t kind, int64_t key, int64_t size, const char* data, int32_t length,
             int64_t* at, int32_t* taken);
  int write_pending();

  const int32_t dwsize_;
  const bool lazy_;
  int fd_ = -1;
  int32_t mode_ = 0;
  int64_t limit_ = 0;  // padoff: the end of the region, 0 for none
  int64_t pos_ = 0;    // where the next record is written or read
  std::vector<char> pending_;  // lazily kept records, which go to pos_ - pending_.size()
  // The blob in progress (being written or read): its size and the bytes done.
  bool in_blob_ = false;
  int64_t blob_size_ = 0;
  int64_t blob_done_ = 0;
  std::vector<char> read_;  // the data of the last record read
};

}  // namespace vorx64
