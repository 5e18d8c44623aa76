// ArcSeal: the traditional PKWARE cipher of ZIP entries (the ZIP application note's
// "traditional encryption") under one password.
//
// The three 32-bit keys carry over from one call to the next, so an entry may be fed in
// pieces; a new stream under the same password needs a new object. The object only
// transforms bytes: the 12-byte encryption header and the CRC check are the caller's.
// Not thread-safe: one caller at a time per object (the module's callers hold the
// interpreter lock).
#pragma once

#include <cstddef>
#include <cstdint>

namespace arcseal {

class ArcSeal {
 public:
  // Sets the keys from the password's bytes up to its first NUL.
  explicit ArcSeal(const char* key);

  // Encrypts or decrypts `size` bytes from `in` into `out` (which may be `in`) and advances
  // the keys over the plain bytes.
  void encrypt(const uint8_t* in, uint8_t* out, size_t size);
  void decrypt(const uint8_t* in, uint8_t* out, size_t size);

  uint32_t key0() const { return key0_; }
  uint32_t key1() const { return key1_; }
  uint32_t key2() const { return key2_; }

 private:
  const uint32_t* table_;  // the process's CRC-32 table
  uint32_t key0_;
  uint32_t key1_;
  uint32_t key2_;
};

}  // namespace arcseal
