/*
 * Parses unsigned decimal text: a 64-bit parser that caps the length at 19 digits so the value
 * cannot overflow, a 32-bit form that range-checks the 64-bit result, and a MAJOR:MINOR splitter
 * built on the 32-bit form.
 */
#include "platform/decimal.h"

namespace platform {

namespace {
constexpr size_t kMaxDigits = 19;  // 10^19 - 1 is below 2^64
}

bool parseDecimal(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > kMaxDigits) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

bool parseDecimal(const std::string& text, uint32_t* value) {
  uint64_t wide = 0;
  if (!parseDecimal(text, &wide) || wide > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(wide);
  return true;
}

bool parseDeviceNumber(const std::string& text, uint32_t* major, uint32_t* minor) {
  // The first colon splits the text, so "8:1:2" fails: the minor part "1:2" holds a non-digit.
  size_t colon = text.find(':');
  uint32_t high = 0, low = 0;
  if (colon == std::string::npos || !parseDecimal(text.substr(0, colon), &high) ||
      !parseDecimal(text.substr(colon + 1), &low)) {
    return false;
  }
  *major = high;
  *minor = low;
  return true;
}

}  // namespace platform
