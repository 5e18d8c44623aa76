/*
 * Converts between UTF-8 byte strings and UTF-16 so that any byte string survives a round trip.
 * Decoding escapes each byte that does not start a valid, shortest-form, non-surrogate sequence as
 * a lone low surrogate U+DC80..U+DCFF, and encoding turns those units back into the byte.
 * holdsEscapedBytes looks for such escapes, stepping over real surrogate pairs whose low half
 * falls in the same range. The two helpers append one code point in either encoding.
 */
#include "platform/utf16.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char16_t kEscapedByteBase = 0xDC00;  // + a byte of 0x80..0xFF

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// Only bytes 0x80..0xFF are ever escaped, because an ASCII byte always decodes as itself.
bool isEscapedByte(char32_t unit) { return unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF; }

// Expects code <= 0x10FFFF. For example, U+1F600 becomes 0xF600 after the subtraction, giving the
// high unit 0xD800 + 0x3D = 0xD83D and the low unit 0xDC00 + 0x200 = 0xDE00.
void appendUtf16(char32_t code, std::u16string* out) {
  if (code >= 0x10000) {
    code -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(code));
  }
}

// For example, U+20AC takes the three-byte branch: 0xE0|2 = 0xE2, 0x80|0x02 = 0x82 and 0x80|0x2C =
// 0xAC.
void appendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::u16string utf16FromUtf8(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // Length 0 marks a continuation byte (10xxxxxx) or a byte from 0xF8 to 0xFF in lead position,
    // and either one is invalid.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // A sequence cut short at the end is invalid, so only its lead byte is escaped and the bytes
    // after it are decoded again as leads.
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
      } else {
        code = (code << 6) | (next & 0x3F);
      }
    }
    // Indexed by length, it rejects overlong forms. For example, C0 80 decodes to 0, which is
    // below 0x80, so C0 becomes U+DCC0 and 80 becomes U+DC80.
    static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Encoded surrogates such as ED A0 80 (U+D800) are escaped as well, so a lone surrogate in the
    // output can only be an escaped byte.
    if (valid && (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
      valid = false;
    }
    if (!valid) {
      out.push_back(static_cast<char16_t>(kEscapedByteBase + lead));  // lead >= 0x80 here
      // Advances by one byte even inside a longer bad sequence, so the next byte gets its own
      // chance to start a sequence.
      ++i;
      continue;
    }
    appendUtf16(code, &out);
    i += length;
  }
  return out;
}

std::string utf8FromUtf16(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // A pair becomes one code point. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      appendUtf8(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00), &out);
      ++i;
    } else if (isEscapedByte(unit)) {
      out.push_back(static_cast<char>(unit - kEscapedByteBase));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(kReplacement, &out);
    } else {
      appendUtf8(unit, &out);
    }
  }
  return out;
}

bool holdsEscapedBytes(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      ++i;  // a pair, whose low half may look like an escaped byte
    } else if (isEscapedByte(text[i])) {
      return true;
    }
  }
  return false;
}

}  // namespace platform
