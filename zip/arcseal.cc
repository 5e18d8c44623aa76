#include "zip/arcseal.h"

#include <array>

namespace arcseal {

namespace {

using CrcTable = std::array<uint32_t, 256>;

// The reflected CRC-32 table of ZIP (polynomial 0xEDB88320), filled on first use.
const uint32_t* crcTable() {
  static const CrcTable table = [] {
    CrcTable entries{};
    for (uint32_t i = 0; i < entries.size(); ++i) {
      uint32_t v = i;
      for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
      entries[i] = v;
    }
    return entries;
  }();
  return table.data();
}

inline uint32_t crcStep(const uint32_t* table, uint32_t crc, uint32_t byte) {
  return (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
}

// The keys live in locals for the loops below: each byte depends on the last through all
// three keys, so keeping them out of memory is what lets the loop run at the chain's speed.
struct Keys {
  uint32_t k0, k1, k2;

  inline void update(const uint32_t* table, uint32_t plain) {
    k0 = crcStep(table, k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = crcStep(table, k2, k1 >> 24);
  }

  inline uint32_t streamByte() const {
    uint32_t t = (k2 & 0xFFFF) | 2;
    return ((t * (t ^ 1)) >> 8) & 0xFF;
  }
};

}  // namespace

ArcSeal::ArcSeal(const char* key)
    : table_(crcTable()), key0_(0x12345678u), key1_(0x23456789u), key2_(0x34567890u) {
  Keys keys{key0_, key1_, key2_};
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p != 0; ++p) {
    keys.update(table_, *p);
  }
  key0_ = keys.k0;
  key1_ = keys.k1;
  key2_ = keys.k2;
}

void ArcSeal::encrypt(const uint8_t* in, uint8_t* out, size_t size) {
  const uint32_t* table = table_;
  Keys keys{key0_, key1_, key2_};
  for (size_t i = 0; i < size; ++i) {
    uint32_t plain = in[i];
    uint32_t stream = keys.streamByte();
    keys.update(table, plain);
    out[i] = static_cast<uint8_t>(plain ^ stream);
  }
  key0_ = keys.k0;
  key1_ = keys.k1;
  key2_ = keys.k2;
}

void ArcSeal::decrypt(const uint8_t* in, uint8_t* out, size_t size) {
  const uint32_t* table = table_;
  Keys keys{key0_, key1_, key2_};
  for (size_t i = 0; i < size; ++i) {
    uint32_t plain = in[i] ^ keys.streamByte();
    keys.update(table, plain);
    out[i] = static_cast<uint8_t>(plain);
  }
  key0_ = keys.k0;
  key1_ = keys.k1;
  key2_ = keys.k2;
}

}  // namespace arcseal
