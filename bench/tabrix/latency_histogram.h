// LatencyHistogram: counts of latencies in nanoseconds, exact below 128 ns and within
// 1/64 (1.6 %) above, in a fixed array, so recording costs no allocation and any number of
// operations fits. One per thread and operation; merged for the report.
#pragma once

#include <array>
#include <cstdint>

namespace bench {

class LatencyHistogram {
 public:
  void record(uint64_t ns);
  void merge(const LatencyHistogram& other);

  uint64_t count() const { return count_; }
  uint64_t maxNs() const { return max_; }
  double meanNs() const { return count_ ? static_cast<double>(sum_) / static_cast<double>(count_) : 0.0; }
  // The latency below which `fraction` (0..1) of the recorded ones lie; 0 when empty.
  uint64_t percentileNs(double fraction) const;

 private:
  static constexpr int kSubBits = 6;                  // 64 buckets per power of two
  static constexpr int kLinear = 2 << kSubBits;       // values below 128 are exact
  static constexpr int kBuckets = kLinear + (64 - kSubBits - 1) * (1 << kSubBits);

  static int bucketOf(uint64_t ns);
  static uint64_t bucketMid(int bucket);

  std::array<uint64_t, kBuckets> buckets_{};
  uint64_t count_ = 0;
  uint64_t sum_ = 0;
  uint64_t max_ = 0;
};

}  // namespace bench
