// BuiltInSetup: the compiled-in configuration, three groups of option bytes in
// the image's constant data. Option n of a group is its byte n; 16- and 32-bit
// options are little-endian from byte n.
#pragma once

#include <stdint.h>

namespace peim {

inline constexpr uint32_t kPlatformOptionsSize = 504;
inline constexpr uint32_t kSaOptionsSize = 472;
inline constexpr uint32_t kPchOptionsSize = 1160;

template <uint32_t N>
struct OptionGroup {
  uint8_t byte[N];
};

extern const OptionGroup<kPlatformOptionsSize> PlatformOptions;
extern const OptionGroup<kSaOptionsSize> SaOptions;
extern const OptionGroup<kPchOptionsSize> PchOptions;

}  // namespace peim
