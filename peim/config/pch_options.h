// The PCH group of the compiled-in configuration: 1160 option bytes in the
// image's constant data. PCH option n is byte n; 16-bit options are
// little-endian from byte n.
#pragma once

#include <stdint.h>

namespace peim {

inline constexpr uint32_t kPchOptionsSize = 1160;

struct PchOptionBytes {
  uint8_t byte[kPchOptionsSize];
};

extern const PchOptionBytes PchOptions;

}  // namespace peim
