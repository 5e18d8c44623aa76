/*
 * Checks parseDecimal into 64-bit and 32-bit outputs and parseDeviceNumber on "major:minor" text.
 * Only plain digits are accepted: signs, spaces, hex prefixes, empty text and values too wide for
 * the output fail, and the table runs each case through both widths.
 */
#include "platform/decimal.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DecimalTest, DigitsOnlyAndWhatFits) {
  struct Case {
    const char* text;
    bool parses64;
    uint64_t value;
    bool parses32;
  } cases[] = {
      {"0", true, 0, true},
      {"0042", true, 42, true},
      {"4294967295", true, 4294967295u, true},
      {"4294967296", true, 4294967296u, false},
      {"9999999999999999999", true, 9999999999999999999u, false},
      {"18446744073709551615", false, 0, false},  // 20 digits, even when it would fit
      {"", false, 0, false},
      {"-1", false, 0, false},
      {"+1", false, 0, false},
      {" 1", false, 0, false},
      {"1 ", false, 0, false},
      {"0x10", false, 0, false},
      {"12a", false, 0, false},
  };
  for (const Case& c : cases) {
    // The sentinel 7 shows that a failing parse leaves the output untouched.
    uint64_t wide = 7;
    EXPECT_EQ(parseDecimal(c.text, &wide), c.parses64) << '"' << c.text << '"';
    EXPECT_EQ(wide, c.parses64 ? c.value : 7u) << '"' << c.text << "\" stores nothing on failure";
    uint32_t narrow = 7;
    EXPECT_EQ(parseDecimal(c.text, &narrow), c.parses32) << '"' << c.text << '"';
    EXPECT_EQ(narrow, c.parses32 ? c.value : 7u) << '"' << c.text << '"';
  }
}

TEST(DecimalTest, DeviceNumbersAreTwoDecimalsAroundAColon) {
  struct Case {
    const char* text;
    bool parses;
    uint32_t major;
    uint32_t minor;
  } cases[] = {
      {"8:1", true, 8, 1},
      {"259:4294967295", true, 259, 4294967295u},
      {"8:", false, 0, 0},
      {":1", false, 0, 0},
      {"8-1", false, 0, 0},
      {"8:1:2", false, 0, 0},
      {"4294967296:0", false, 0, 0},
      {"x:1", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Failing cases expect both outputs still zero afterwards.
    uint32_t major = 0, minor = 0;
    EXPECT_EQ(parseDeviceNumber(c.text, &major, &minor), c.parses) << c.text;
    EXPECT_EQ(major, c.major) << c.text;
    EXPECT_EQ(minor, c.minor) << c.text;
  }
}

}  // namespace
}  // namespace platform
