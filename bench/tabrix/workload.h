// What a benchmark run does, shared by the load generator and the ceiling program so that
// both touch the same records with the same values: operations and their mix, the key
// space, the stored item values and the key distributions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

enum class Op { kPut = 0, kGet, kQuery, kUpdate, kScan };
constexpr int kOpCount = 5;

// Short name used on command lines and in reports: "put", "get", "query", "update", "scan".
const char* opName(Op op);
// The request's operation name on the wire, e.g. "DynamoDB_20111205.PutItem".
const char* opWireName(Op op);
bool parseOp(const std::string& name, Op* op);

// The names of the key attributes and of the two value attributes of every item.
extern const char kHashAttr[];    // "hk"
extern const char kRangeAttr[];   // "rk"
extern const char kCounterAttr[]; // "n": the number that UpdateItem ADD increments
extern const char kPayloadAttr[]; // "p": text that pads the item to its size

// KeySpace: key index k (0 <= k < keys) names the item with hash key hashKey(k / ranges)
// and range key rangeKey(k % ranges), so each hash key holds `ranges` items and a Query
// of one hash key returns them in range order.
struct KeySpace {
  uint64_t keys = 10000;
  uint32_t ranges = 10;

  uint64_t hashCount() const { return (keys + ranges - 1) / ranges; }
  std::string hashKeyOf(uint64_t key) const { return hashKey(key / ranges); }
  std::string rangeKeyOf(uint64_t key) const { return rangeKey(static_cast<uint32_t>(key % ranges)); }
  static std::string hashKey(uint64_t hashIndex);  // "h00000042"
  static std::string rangeKey(uint32_t rangeIndex);  // "r0007"
};

// The stored value of item `key` as the server writes it for a PutItem of that item: the
// compact JSON of its attributes without the key attributes, members in name order,
// {"n":{"N":"0"},"p":{"S":"..."}}, padded with payload text to `itemSize` bytes (never
// shorter than the value without payload).
std::string itemValue(uint64_t key, size_t itemSize);
// The payload text of item `key` for a value of `itemSize` bytes.
std::string itemPayload(uint64_t key, size_t itemSize);

// OpMix: weights of the operations; an operation is drawn with probability weight / total.
class OpMix {
 public:
  // "get", "put:1,get:9", "get=9,put=1"; false with a message for anything else.
  bool parse(const std::string& text, std::string* error);
  Op pick(uint64_t random) const;
  bool has(Op op) const { return weights_[static_cast<int>(op)] > 0; }
  std::string describe() const;

 private:
  std::array<uint32_t, kOpCount> weights_{};
  uint64_t total_ = 0;
};

// Rng: a small fast generator (xoshiro256**), one per thread.
class Rng {
 public:
  explicit Rng(uint64_t seed);
  uint64_t next();
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  uint64_t below(uint64_t n) { return n ? next() % n : 0; }

 private:
  uint64_t s_[4];
};

enum class Distribution { kUniform, kZipf };
bool parseDistribution(const std::string& text, Distribution* dist);
const char* distributionName(Distribution dist);

// KeyChooser: draws indexes 0 .. n-1, uniformly or skewed (Zipf with exponent theta, the
// hot indexes scattered over the range by a hash so they land in different buckets).
// Immutable after construction; share one between threads, each with its own Rng.
class KeyChooser {
 public:
  KeyChooser(uint64_t n, Distribution dist, double theta);
  uint64_t next(Rng& rng) const;

 private:
  uint64_t n_;
  Distribution dist_;
  double theta_ = 0, alpha_ = 0, zetan_ = 0, eta_ = 0, half_pow_theta_ = 0;
};

}  // namespace bench
