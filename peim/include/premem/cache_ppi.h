// The cache PPI of another module, through which the module sets the
// processor's memory-type ranges once permanent memory exists. Every member
// gets the interface pointer first; settings take effect only at Activate.
#pragma once

#include "pi/pi_types.h"

namespace premem {

inline constexpr pi::Guid kCachePpiGuid = {
    0x09BE4BC2, 0x790E, 0x4DEA, {0x8B, 0xDC, 0x38, 0x05, 0x16, 0x98, 0x39, 0x44}};

// Memory-type range encodings of the processor.
inline constexpr uint32_t kCacheUncacheable = 0;
inline constexpr uint32_t kCacheWriteProtected = 5;
inline constexpr uint32_t kCacheWriteBack = 6;

struct CachePpi {
  // Records that [base, base + length) gets the memory type.
  pi::Status (*set_range)(CachePpi* self, uint64_t base, uint64_t length, uint32_t type);
  // Discards every range recorded so far.
  pi::Status (*reset)(CachePpi* self);
  // Makes the recorded ranges effective in the processor.
  pi::Status (*activate)(CachePpi* self);
};
static_assert(sizeof(CachePpi) == 12);
static_assert(offsetof(CachePpi, set_range) == 0);
static_assert(offsetof(CachePpi, reset) == 4);
static_assert(offsetof(CachePpi, activate) == 8);

}  // namespace premem
