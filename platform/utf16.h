// Conversions between the UTF-8 text Linux hands out and the UTF-16 units the volume
// and partition records carry. Pure functions; any thread may call them.
#pragma once

#include <string>

namespace platform {

// Bytes that are no valid UTF-8 become U+FFFD each.
std::u16string utf16FromUtf8(const std::string& text);

// Unpaired surrogates become U+FFFD.
std::string utf8FromUtf16(const std::u16string& text);

}  // namespace platform
