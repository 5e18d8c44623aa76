/*
 * Serves an in-memory byte range to Poppler as a stream whose every read, by the byte or in bulk,
 * answers end-of-data once its gate closes. Copies and sub-streams share the same bytes and gate.
 */
#include "read_gate.h"

#include <algorithm>
#include <cstring>

namespace pagekit {

GatedStream::GatedStream(const char* data, Goffset start, Goffset length, Object&& dict, const ReadGate* gate)
    : BaseStream(std::move(dict), length), data_(data), start_(start), end_(start + length), next_(start),
      gate_(gate) {}

BaseStream* GatedStream::copy() { return new GatedStream(data_, start_, end_ - start_, dict.copy(), gate_); }

// For example, this stream ends at 1000, and a limited sub-stream asked for at 900 with length 500
// gets length 100.
Stream* GatedStream::makeSubStream(Goffset start, bool limited, Goffset length, Object&& dict) {
  // An unlimited sub-stream, or one that would pass the end, ends where this one does.
  if (!limited || start + length > end_) length = end_ - start;
  return new GatedStream(data_, start, length, std::move(dict), gate_);
}

void GatedStream::setPos(Goffset pos, int dir) {
  // A negative dir counts pos back from the end, and the result is clamped into the range.
  Goffset at = dir >= 0 ? pos : end_ - pos;
  next_ = std::clamp(at, start_, end_);
}

void GatedStream::moveStart(Goffset delta) {
  start_ += delta;
  length -= delta;
  next_ = start_;
}

int GatedStream::getChars(int count, unsigned char* buffer) {
  if (count <= 0 || next_ >= end_ || gate_->closed()) return 0;
  int n = int(std::min<Goffset>(count, end_ - next_));
  std::memcpy(buffer, data_ + next_, size_t(n));
  next_ += n;
  return n;
}

}  // namespace pagekit
