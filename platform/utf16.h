// Conversions between the UTF-8 text Linux hands out and the UTF-16 units the volume
// and partition records carry. Pure functions; any thread may call them.
#pragma once

#include <string>

namespace platform {

// Linux names are bytes, and a name must come back to the same bytes: each byte that is
// no valid UTF-8 becomes the unpaired surrogate U+DC00 + byte (U+DC80..U+DCFF), which
// utf8FromUtf16 turns back into that byte.
std::u16string utf16FromUtf8(const std::string& text);

// Other unpaired surrogates become U+FFFD.
std::string utf8FromUtf16(const std::u16string& text);

// Whether text holds a byte that was no valid UTF-8 (see utf16FromUtf8).
bool holdsEscapedBytes(const std::u16string& text);

}  // namespace platform
