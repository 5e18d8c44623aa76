// ReadGate and GatedStream: a document's bytes in memory as Poppler's base stream, every
// read of which ends once the work in hand is told to stop.
//
// Everything Poppler draws or parses comes out of the document's bytes, through the base
// stream or a sub-stream it makes of it: objects, the page's content, every form, pattern
// cell, Type 3 glyph procedure, image and font. Once the stop flag the gate watches is
// raised, each of those reads answers end-of-data, so however deep the page's drawing
// nests, every content stream in progress ends at once and every one opened later is
// empty: the work ends within moments, with no look at the flag needed in between.
//
// What Poppler read through a closed gate is wrong (cut short, or missing), and Poppler
// keeps some of it (its object and page caches, a cross-reference table rebuilt from
// nothing): refused() tells that the document must be dropped, and the next job opens it
// afresh.
//
// Thread-safety: the gate is watched and read by the thread that runs the document; the
// flag it watches is raised from any thread.
#pragma once

#include <atomic>

#include <Object.h>
#include <Stream.h>

namespace pagekit {

class ReadGate {
 public:
  // Watches stop (null: nothing) from now on.
  void watch(const std::atomic<bool>* stop) { stop_ = stop; }
  // True when reads end now: the watched flag is raised. Remembered for refused().
  bool closed() const {
    if (!stop_ || !stop_->load(std::memory_order_relaxed)) return false;
    refused_ = true;
    return true;
  }
  // True once any read ended at the closed gate.
  bool refused() const { return refused_; }

 private:
  const std::atomic<bool>* stop_ = nullptr;
  mutable bool refused_ = false;
};

// The bytes data[start, start + length) read in place, behind gate; its sub-streams and
// copies read behind the same gate, which must outlive them all.
class GatedStream : public BaseStream {
 public:
  GatedStream(const char* data, Goffset start, Goffset length, Object&& dict, const ReadGate* gate);

  BaseStream* copy() override;
  Stream* makeSubStream(Goffset start, bool limited, Goffset length, Object&& dict) override;
  StreamKind getKind() const override { return strWeird; }
  void reset() override { next_ = start_; }
  void close() override {}
  int getChar() override {
    return next_ < end_ && !gate_->closed() ? static_cast<unsigned char>(data_[next_++]) : EOF;
  }
  int lookChar() override {
    return next_ < end_ && !gate_->closed() ? static_cast<unsigned char>(data_[next_]) : EOF;
  }
  Goffset getPos() override { return next_; }
  void setPos(Goffset pos, int dir = 0) override;
  Goffset getStart() override { return start_; }
  void moveStart(Goffset delta) override;
  int getUnfilteredChar() override { return getChar(); }
  void unfilteredReset() override { reset(); }

 private:
  bool hasGetChars() override { return true; }
  int getChars(int count, unsigned char* buffer) override;

  const char* const data_;
  Goffset start_;
  Goffset end_;
  Goffset next_;
  const ReadGate* const gate_;
};

}  // namespace pagekit
