// Decimal numbers as the kernel writes them in sysfs and /proc files, for the disk and
// volume ports. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Digits only (no sign, no blank), 1 to 19 of them so that the value always fits; the
// 32-bit form also refuses a value above 32 bits. Nothing is stored on failure.
bool parseDecimal(const std::string& text, uint64_t* value);
bool parseDecimal(const std::string& text, uint32_t* value);

// "MAJOR:MINOR", each part a 32-bit decimal as above.
bool parseDeviceNumber(const std::string& text, uint32_t* major, uint32_t* minor);

}  // namespace platform
