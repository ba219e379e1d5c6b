// The system-agent group of the compiled-in configuration and the platform
// group, as constant byte arrays. An option is named by its byte position in
// its group; multi-byte options are little-endian from that byte.
#pragma once

#include <stdint.h>

namespace peim {

inline constexpr uint32_t kSaOptionsSize = 472;
inline constexpr uint32_t kPlatformOptionsSize = 504;

extern const uint8_t SaOptions[kSaOptionsSize];
extern const uint8_t PlatformOptions[kPlatformOptionsSize];

// The memory-mode constant the system-agent policy selects its memory mode
// from (a build setting, not an option).
inline constexpr uint32_t kSaMemoryModeConstant = 0x80080006;

// A group of options seen through its bytes; `n` is always inside the group.
struct OptionGroup {
  const uint8_t* bytes;
  uint8_t At(uint32_t n) const { return bytes[n]; }
  uint16_t At16(uint32_t n) const;
  uint32_t At32(uint32_t n) const;
};

}  // namespace peim
