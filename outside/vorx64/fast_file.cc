/*
 * Writes records one after another into a region of a file and reads them back, each record being
 * a header, its data and zero padding up to a sector multiple. Every write goes through append,
 * which either writes at pos_ at once or, when lazy, gathers records in pending_ until the buffer
 * would overflow, a flush or a close. blobwrite accepts the parts of one blob only in order and
 * tracks them in in_blob_, blob_size_ and blob_done_; blobread walks the records from pos_, stops
 * at an all-zero header and checks each header before handing out its data in read_. open must
 * come first, and a non-zero padoff bounds the region.
 */
#include "fast_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vorx64.h"

namespace vorx64 {
namespace {

constexpr char kMagic[4] = {'v', 'o', 'r', 'x'};
constexpr int64_t kMaxOffset = int64_t{1} << 62;  // keeps offset sums far from overflow

// The header of every record, little-endian as the machine is.
struct RecordHeader {
  char magic[4];
  uint32_t kind;
  uint32_t length;
  uint32_t reserved;
  int64_t key;   // a block's handle, or a part's offset in its blob
  int64_t size;  // a part's blob size; 0 for a block
};
// 4+4+4+4 bytes, then two int64 at offset 16, which is already aligned, so there is no padding and
// the struct can be copied to and from the raw bytes.
static_assert(sizeof(RecordHeader) == FastFile::kHeader, "record header");

// Rounds up to a whole sector: 32+100=132 gives 512, 32+480=512 stays 512, and 513 gives 1024.
int64_t padded(int64_t bytes) {
  return (bytes + FastFile::kSector - 1) / FastFile::kSector * FastFile::kSector;
}

// Goes on after short writes and EINTR; a zero return counts as a failure so the loop cannot spin
// forever.
bool write_all(int fd, const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
    offset += n;
  }
  return true;
}

// The bytes read, fewer only at the end of the file; -1 on an error.
ssize_t read_all(int fd, char* data, size_t size, int64_t offset) {
  // Short reads are joined up; a zero return is the end of the file and ends the loop with what
  // was read so far.
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, data + done, size - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return static_cast<ssize_t>(done);
}

// With size 0 this is true, so a header read of no bytes at the end of the file counts as the end
// of the records.
bool all_zero(const char* data, size_t size) {
  for (size_t i = 0; i < size; i++)
    if (data[i] != 0) return false;
  return true;
}

}  // namespace

FastFile::~FastFile() { close(); }

int FastFile::open(int32_t mode, const std::string& fname, int64_t foff, int64_t padoff) {
  // foff must start a sector, and padoff 0 means no region end; otherwise padoff may not lie
  // before foff, and with padoff equal to foff every append is refused.
  if ((mode != VORX_FF_READ && mode != VORX_FF_WRITE) || fname.empty() || foff < 0 ||
      foff > kMaxOffset || foff % kSector != 0 || padoff < 0 || padoff > kMaxOffset ||
      (padoff != 0 && padoff < foff))
    return VORX_EINVAL;
  // If closing the earlier file fails, the open stops here, and the handle is left closed because
  // close resets it in any case.
  int rc = close();  // an earlier file is finished first
  if (rc != VORX_OK) return rc;
  // Without O_TRUNC an existing file keeps its bytes; records are written over it from foff.
  int flags = mode == VORX_FF_READ ? O_RDONLY : O_WRONLY | O_CREAT;
  int fd = ::open(fname.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? VORX_ENOENT : VORX_EIO;
  fd_ = fd;
  mode_ = mode;
  // The blob state needs no reset here: close has already cleared it.
  limit_ = padoff;
  pos_ = foff;
  return VORX_OK;
}

int FastFile::close() {
  if (fd_ < 0) return VORX_OK;
  // The pending records go out before the descriptor closes; the fields are reset whatever rc is,
  // so the handle is closed afterwards in every case.
  int rc = write_pending();
  if (::close(fd_) != 0 && rc == VORX_OK) rc = VORX_EIO;
  fd_ = -1;
  mode_ = 0;
  pending_.clear();
  in_blob_ = false;
  blob_size_ = blob_done_ = 0;
  read_.clear();
  return rc;
}

int FastFile::write_pending() {
  if (pending_.empty()) return VORX_OK;
  // pos_ already moved past each buffered record, so the buffer belongs just before it: two
  // 512-byte records buffered from 0 leave pos_ at 1024 and are written at 0.
  if (!write_all(fd_, pending_.data(), pending_.size(), pos_ - pending_.size()))
    return VORX_EIO;
  pending_.clear();
  return VORX_OK;
}

int FastFile::append(uint32_t kind, int64_t key, int64_t size, const char* data, int32_t length,
                     int64_t* at, int32_t* taken) {
  // A 1000-byte part takes 32+1000=1032 bytes, padded to 1536.
  const int64_t bytes = padded(kHeader + length);
  // pos_ and bytes both stay near kMaxOffset or below, so this sum cannot overflow.
  if (limit_ != 0 && pos_ + bytes > limit_) return VORX_EINVAL;  // past the region's end
  // Zero-filled so the reserved field and the padding are zero, which blobread requires and uses
  // to find the end.
  std::vector<char> record(bytes, 0);
  RecordHeader header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.kind = kind;
  header.length = static_cast<uint32_t>(length);
  header.key = key;
  header.size = size;
  std::memcpy(record.data(), &header, sizeof header);
  if (length > 0) std::memcpy(record.data() + kHeader, data, length);
  if (lazy_) {
    // A record never outgrows the buffer: length is at most dwsize_-32 and dwsize_ is a sector
    // multiple, so with dwsize 4096 the largest record is padded(4096)=4096.
    if (pending_.size() + bytes > static_cast<size_t>(dwsize_)) {
      int rc = write_pending();
      if (rc != VORX_OK) return rc;
    }
    pending_.insert(pending_.end(), record.begin(), record.end());
  } else if (!write_all(fd_, record.data(), record.size(), pos_)) {
    return VORX_EIO;
  }
  *at = pos_;
  *taken = static_cast<int32_t>(bytes);
  pos_ += bytes;
  return VORX_OK;
}

int FastFile::newblk(const char* buf, int32_t buflen, int64_t handle, int64_t* at,
                     int32_t* taken) {
  if (mode_ != VORX_FF_WRITE) return VORX_EBADBLOCK;
  // A block cannot come between two parts of a blob; the blob must be finished first.
  if (in_blob_ || buflen < 0 || buflen > largest_part() || (buf == nullptr && buflen > 0))
    return VORX_EINVAL;
  return append(VORX_FF_BLOCK, handle, 0, buf, buflen, at, taken);
}

int FastFile::blobwrite(const char* buf, int32_t buflen, int64_t offset, int32_t size,
                        int32_t* complete) {
  if (mode_ != VORX_FF_WRITE) return VORX_EBADBLOCK;
  if (size < 0 || buflen < 0 || buflen > largest_part() || (buf == nullptr && buflen > 0))
    return VORX_EINVAL;
  // Parts come in order: the next one of the blob in progress, or the first of a new one.
  const bool next_part = in_blob_ ? offset == blob_done_ && size == blob_size_ : offset == 0;
  if (!next_part || offset + buflen > size) return VORX_EINVAL;
  int64_t at;
  int32_t taken;
  int rc = append(VORX_FF_BLOBPART, offset, size, buf, buflen, &at, &taken);
  if (rc != VORX_OK) return rc;
  blob_size_ = size;
  blob_done_ = offset + buflen;
  // A zero-size blob is complete after its first, empty part.
  in_blob_ = blob_done_ < blob_size_;
  *complete = in_blob_ ? 0 : 1;
  return VORX_OK;
}

int FastFile::flush(int64_t* next) {
  if (fd_ < 0) return VORX_EBADBLOCK;
  if (mode_ == VORX_FF_WRITE) {
    int rc = write_pending();
    if (rc != VORX_OK) return rc;
    struct stat st;
    if (fstat(fd_, &st) != 0) return VORX_EIO;
    // The file is extended to the region end so that a later read past the last record meets zero
    // bytes; in read mode flush only reports pos_.
    if (limit_ > st.st_size && ftruncate(fd_, limit_) != 0) return VORX_EIO;
  }
  *next = pos_;
  return VORX_OK;
}

int FastFile::bpartsize(int64_t* largest, int64_t* remaining) const {
  *largest = largest_part();
  *remaining = in_blob_ ? blob_size_ - blob_done_ : 0;
  return VORX_OK;
}

int FastFile::blobread(char** data, int32_t* datalen, int64_t* key, int32_t* kind, int64_t* at) {
  if (mode_ != VORX_FF_READ) return VORX_EBADBLOCK;
  // Not even a header fits before the region end, so there are no more records.
  if (limit_ != 0 && pos_ + kHeader > limit_) return VORX_ENOENT;
  char raw[kHeader];
  ssize_t got = read_all(fd_, raw, sizeof raw, pos_);
  if (got < 0) return VORX_EIO;
  // A short read that is not all zero falls through to the got < kHeader check below and answers
  // EFORMAT.
  if (all_zero(raw, got)) return VORX_ENOENT;  // the end of the file, or of the records
  RecordHeader header;
  std::memcpy(&header, raw, sizeof header);
  const int64_t bytes = padded(kHeader + static_cast<int64_t>(header.length));
  const bool blob = header.kind == VORX_FF_BLOBPART;
  if (got < kHeader || std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 ||
      (header.kind != VORX_FF_BLOCK && !blob) || header.reserved != 0 ||
      header.length > static_cast<uint32_t>(kMaxBuffer) || (limit_ != 0 && pos_ + bytes > limit_) ||
      (blob && (header.key < 0 || header.key > header.size ||
                header.length > header.size - header.key)))  // no sum: it could overflow
    return VORX_EFORMAT;
  read_.resize(header.length + 1);  // never empty: data is a valid pointer also for no bytes
  got = read_all(fd_, read_.data(), header.length, pos_ + kHeader);
  if (got < 0) return VORX_EIO;
  if (got != static_cast<ssize_t>(header.length)) return VORX_EFORMAT;  // cut short
  // The blob state follows the last part read, so bpartsize reports the bytes still to come while
  // reading too.
  in_blob_ = blob && header.key + header.length < header.size;
  blob_size_ = blob ? header.size : 0;
  blob_done_ = blob ? header.key + header.length : 0;
  *data = read_.data();
  *datalen = static_cast<int32_t>(header.length);
  *key = header.key;
  *kind = static_cast<int32_t>(header.kind);
  *at = pos_;
  // On any failure pos_ stays put, so the same record is met again by the next call.
  pos_ += bytes;
  return VORX_OK;
}

}  // namespace vorx64
