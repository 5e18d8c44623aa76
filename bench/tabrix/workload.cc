/*
 * Holds the shared workload pieces: operation names in Op order, key and value text, parsing and
 * drawing of the mix, the per-thread generator and the key chooser. KeyChooser draws key indexes,
 * and KeySpace turns them into text. Item values are rebuilt from the key index alone, so both
 * tools produce identical records without sharing state.
 */
#include "bench/tabrix/workload.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

const char kHashAttr[] = "hk";
const char kRangeAttr[] = "rk";
const char kCounterAttr[] = "n";
const char kPayloadAttr[] = "p";

namespace {

struct OpNames {
  const char* shortName;
  const char* wireName;
};

// Indexed by the Op value, so the rows must stay in the enum's order.
constexpr OpNames kOpNames[kOpCount] = {
    {"put", "DynamoDB_20111205.PutItem"},
    {"get", "DynamoDB_20111205.GetItem"},
    {"query", "DynamoDB_20111205.Query"},
    {"update", "DynamoDB_20111205.UpdateItem"},
    {"scan", "DynamoDB_20111205.Scan"},
};

// These attribute names must match kCounterAttr and kPayloadAttr; the head is 25 characters long
// and the tail 3.
constexpr char kValueHead[] = "{\"n\":{\"N\":\"0\"},\"p\":{\"S\":\"";
constexpr char kValueTail[] = "\"}}";

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t splitmix64(uint64_t* state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// FNV-1a over the index's bytes: scatters Zipf ranks over the whole key range.
uint64_t scatter(uint64_t rank) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (int i = 0; i < 8; ++i) {
    hash ^= (rank >> (8 * i)) & 0xff;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Sums 1 / i^theta for i = 1..n in n steps, so the constructor computes it only once.
double zeta(uint64_t n, double theta) {
  double sum = 0;
  for (uint64_t i = 1; i <= n; ++i) sum += 1.0 / std::pow(static_cast<double>(i), theta);
  return sum;
}

}  // namespace

const char* opName(Op op) { return kOpNames[static_cast<int>(op)].shortName; }
const char* opWireName(Op op) { return kOpNames[static_cast<int>(op)].wireName; }

bool parseOp(const std::string& name, Op* op) {
  for (int i = 0; i < kOpCount; ++i) {
    if (name == kOpNames[i].shortName) {
      *op = static_cast<Op>(i);
      return true;
    }
  }
  return false;
}

std::string KeySpace::hashKey(uint64_t hashIndex) {
  char text[32];
  snprintf(text, sizeof text, "h%08llu", static_cast<unsigned long long>(hashIndex));
  return text;
}

std::string KeySpace::rangeKey(uint32_t rangeIndex) {
  char text[16];
  // Zero padding to four digits makes text order follow index order for fewer than 10000 ranges,
  // so r0009 sorts before r0010.
  snprintf(text, sizeof text, "r%04u", rangeIndex);
  return text;
}

std::string itemPayload(uint64_t key, size_t itemSize) {
  const size_t overhead = strlen(kValueHead) + strlen(kValueTail);
  // Head and tail take 28 bytes, so itemSize 100 leaves 72 payload letters and any size up to 28
  // leaves none.
  const size_t length = itemSize > overhead ? itemSize - overhead : 0;
  std::string payload(length, 'a');
  // Letters cycle with key + i, so key 2 starts "cde". Only lowercase letters appear, so no JSON
  // escaping is needed.
  for (size_t i = 0; i < length; ++i) payload[i] = static_cast<char>('a' + (key + i) % 26);
  return payload;
}

std::string itemValue(uint64_t key, size_t itemSize) {
  std::string value(kValueHead);
  value.append(itemPayload(key, itemSize)).append(kValueTail);
  return value;
}

bool OpMix::parse(const std::string& text, std::string* error) {
  weights_.fill(0);
  total_ = 0;
  size_t pos = 0;
  // Using <= runs the loop once more after a trailing comma. Empty entries, as in "get,,put", are
  // skipped.
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    size_t sep = entry.find_first_of(":=");
    std::string name = entry.substr(0, sep);
    // An entry without ':' or '=' weighs 1. An empty or non-numeric weight, trailing text, or a
    // weight above 1000000 is refused.
    unsigned long weight = 1;
    if (sep != std::string::npos) {
      char* rest = nullptr;
      weight = strtoul(entry.c_str() + sep + 1, &rest, 10);
      if (*rest != '\0' || rest == entry.c_str() + sep + 1 || weight > 1000000) {
        *error = "bad weight in mix entry '" + entry + "'";
        return false;
      }
    }
    Op op;
    if (!parseOp(name, &op)) {
      *error = "unknown operation '" + name + "' (put, get, query, update, scan)";
      return false;
    }
    weights_[static_cast<int>(op)] += static_cast<uint32_t>(weight);
    total_ += weight;
  }
  // A single entry may weigh 0, but a mix whose total is 0 is refused, because pick takes the
  // total as a modulus.
  if (total_ == 0) {
    *error = "the mix names no operation with a weight above 0";
    return false;
  }
  return true;
}

Op OpMix::pick(uint64_t random) const {
  // Needs a successful parse. With put 1 and get 9 the total is 10: point 0 picks put, and points
  // 1 to 9 pick get.
  uint64_t point = random % total_;
  for (int i = 0; i < kOpCount; ++i) {
    if (point < weights_[i]) return static_cast<Op>(i);
    point -= weights_[i];
  }
  return Op::kGet;  // not reached: the weights add up to total_
}

std::string OpMix::describe() const {
  std::string text;
  // Listed in Op order, not input order, so "get=9,put=1" is described as "put:1,get:9".
  for (int i = 0; i < kOpCount; ++i) {
    if (!weights_[i]) continue;
    if (!text.empty()) text += ",";
    text += std::string(kOpNames[i].shortName) + ":" + std::to_string(weights_[i]);
  }
  return text;
}

Rng::Rng(uint64_t seed) {
  for (auto& word : s_) word = splitmix64(&seed);
}

uint64_t Rng::next() {
  const uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

bool parseDistribution(const std::string& text, Distribution* dist) {
  if (text == "uniform") {
    *dist = Distribution::kUniform;
  } else if (text == "zipf" || text == "skewed") {
    *dist = Distribution::kZipf;
  } else {
    return false;
  }
  return true;
}

const char* distributionName(Distribution dist) {
  return dist == Distribution::kZipf ? "zipf" : "uniform";
}

// Zipf draws follow Gray et al., "Quickly generating billion-record synthetic databases".
KeyChooser::KeyChooser(uint64_t n, Distribution dist, double theta)
    : n_(n ? n : 1), dist_(dist), theta_(theta) {
  // Uniform draws need none of the Zipf constants, so these stay 0; an n of 0 has already become
  // 1.
  if (dist_ != Distribution::kZipf) return;
  alpha_ = 1.0 / (1.0 - theta_);
  zetan_ = zeta(n_, theta_);
  const double zeta2 = zeta(2, theta_);
  eta_ = (1.0 - std::pow(2.0 / static_cast<double>(n_), 1.0 - theta_)) / (1.0 - zeta2 / zetan_);
  half_pow_theta_ = 1.0 + std::pow(0.5, theta_);
}

uint64_t KeyChooser::next(Rng& rng) const {
  if (dist_ == Distribution::kUniform || n_ == 1) return rng.below(n_);
  const double u = rng.unit();
  const double uz = u * zetan_;
  uint64_t rank;
  // Ranks 0 and 1 are chosen by comparing u scaled by zetan_ with their cumulative weights, 1 and
  // 1 + 0.5^theta. Larger ranks use the closed-form inverse.
  if (uz < 1.0) {
    rank = 0;
  } else if (uz < half_pow_theta_) {
    rank = 1;
  } else {
    rank = static_cast<uint64_t>(static_cast<double>(n_) * std::pow(eta_ * u - eta_ + 1.0, alpha_));
    // The clamp keeps a u close to 1 from yielding rank n.
    if (rank >= n_) rank = n_ - 1;
  }
  // Hashing the rank moves rank 0, the most frequent, away from index 0; the modulo brings the
  // result back into 0 .. n-1.
  return scatter(rank) % n_;
}

}  // namespace bench
