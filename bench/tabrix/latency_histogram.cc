#include "bench/tabrix/latency_histogram.h"

#include <cmath>

namespace bench {

// Above kLinear a value v with its highest bit at m falls in the octave m - kSubBits and
// the sub-bucket given by its kSubBits bits below the highest.
int LatencyHistogram::bucketOf(uint64_t ns) {
  if (ns < static_cast<uint64_t>(kLinear)) return static_cast<int>(ns);
  const int msb = 63 - __builtin_clzll(ns);
  const int shift = msb - kSubBits;  // >= 1
  const int sub = static_cast<int>((ns >> shift) & ((1 << kSubBits) - 1));
  return kLinear + (shift - 1) * (1 << kSubBits) + sub;
}

uint64_t LatencyHistogram::bucketMid(int bucket) {
  if (bucket < kLinear) return static_cast<uint64_t>(bucket);
  const int shift = (bucket - kLinear) / (1 << kSubBits) + 1;
  const uint64_t sub = static_cast<uint64_t>((bucket - kLinear) % (1 << kSubBits));
  const uint64_t low = ((1ULL << kSubBits) | sub) << shift;
  return low + (1ULL << (shift - 1));
}

void LatencyHistogram::record(uint64_t ns) {
  ++buckets_[bucketOf(ns)];
  ++count_;
  sum_ += ns;
  if (ns > max_) max_ = ns;
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
  for (int i = 0; i < kBuckets; ++i) buckets_[i] += other.buckets_[i];
  count_ += other.count_;
  sum_ += other.sum_;
  if (other.max_ > max_) max_ = other.max_;
}

uint64_t LatencyHistogram::percentileNs(double fraction) const {
  if (count_ == 0) return 0;
  // The rank of the wanted value, 1-based: the smallest value with at least that many at
  // or below it.
  uint64_t rank = static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(count_)));
  if (rank < 1) rank = 1;
  if (rank > count_) rank = count_;
  uint64_t seen = 0;
  for (int i = 0; i < kBuckets; ++i) {
    seen += buckets_[i];
    if (seen >= rank) {
      const uint64_t mid = bucketMid(i);
      return mid < max_ ? mid : max_;
    }
  }
  return max_;
}

}  // namespace bench
