// The ArcSeal cipher on its own: known answers, keys carried over calls, round trips.
#include "zip/arcseal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace arcseal {
namespace {

// Two lowercase digits per byte, high nibble first; for example 0xab becomes "ab".
std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// std::string keeps embedded NULs, so std::string(8, '\0') gives eight zero bytes here.
std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The output has the input's size, and the call advances the seal's keys over these bytes.
std::vector<uint8_t> run(ArcSeal& seal, bool encrypt, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size());
  if (encrypt) {
    seal.encrypt(in.data(), out.data(), in.size());
  } else {
    seal.decrypt(in.data(), out.data(), in.size());
  }
  return out;
}

struct KnownAnswer {
  const char* key;
  std::string plain;
  const char* cipher;
};

TEST(ArcSealTest, KnownAnswers) {
  const KnownAnswer cases[] = {
      {"", std::string(8, '\0'), "ab1abfc5867b47c5"},
      {"secret", "hello world", "a0dc52ec3277ea7c62bad2"},
      {"sec\0ret", "hello world", "07bb239c70ea0601f5fa48"},  // the key ends at the NUL
      {"sec", "hello world", "07bb239c70ea0601f5fa48"},
      {"p\xe4ss\xff\x80", "hello world", "5d4de4b83d8467642efba8"},  // high key bytes
  };
  for (const KnownAnswer& c : cases) {
    // Each case encrypts with a fresh object and decrypts with another, because the first object's
    // keys have already moved on.
    ArcSeal seal(c.key);
    std::vector<uint8_t> cipher = run(seal, true, bytesOf(c.plain));
    EXPECT_EQ(hex(cipher), c.cipher) << c.key;
    ArcSeal back(c.key);
    EXPECT_EQ(run(back, false, cipher), bytesOf(c.plain)) << c.key;
  }
}

// With no key bytes and no data, no update runs, so the keys keep the constructor's starting
// values.
TEST(ArcSealTest, EmptyKeyAndEmptyDataLeaveInitialKeys) {
  ArcSeal seal("");
  run(seal, true, {});
  run(seal, false, {});
  EXPECT_EQ(seal.key0(), 0x12345678u);
  EXPECT_EQ(seal.key1(), 0x23456789u);
  EXPECT_EQ(seal.key2(), 0x34567890u);
}

TEST(ArcSealTest, ChunkedCallsEqualOneCall) {
  std::vector<uint8_t> data(1000);
  // A varied pattern; for example i = 10 gives 70 + 1 = 71.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
  for (bool encrypt : {true, false}) {
    ArcSeal whole("pass");
    std::vector<uint8_t> expected = run(whole, encrypt, data);
    ArcSeal pieces("pass");
    std::vector<uint8_t> got;
    size_t at = 0;
    // The pieces sum to 0+1+11+12+0+300+676 = 1000 and include zero-length calls, which must leave
    // the keys as they are.
    for (size_t piece : {0, 1, 11, 12, 0, 300, 676}) {
      std::vector<uint8_t> part(data.begin() + at, data.begin() + at + piece);
      std::vector<uint8_t> out = run(pieces, encrypt, part);
      got.insert(got.end(), out.begin(), out.end());
      at += piece;
    }
    ASSERT_EQ(at, data.size());
    EXPECT_EQ(got, expected) << (encrypt ? "encrypt" : "decrypt");
    // After equal output, the final key2 of both objects must also match.
    EXPECT_EQ(pieces.key2(), whole.key2());
  }
}

TEST(ArcSealTest, InPlaceRoundTripOfEveryByteValue) {
  std::vector<uint8_t> data;
  // Four rounds of every value 0..255 make 1024 bytes.
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) data.push_back(static_cast<uint8_t>(b));
  }
  std::vector<uint8_t> buffer = data;
  // The 0x80 key byte checks that key bytes are read unsigned.
  ArcSeal sealer("k\x80y");
  // in and out are the same buffer, so this checks in-place use; EXPECT_NE confirms the bytes
  // actually changed.
  sealer.encrypt(buffer.data(), buffer.data(), buffer.size());
  EXPECT_NE(buffer, data);
  ArcSeal opener("k\x80y");
  opener.decrypt(buffer.data(), buffer.data(), buffer.size());
  EXPECT_EQ(buffer, data);
}

}  // namespace
}  // namespace arcseal
