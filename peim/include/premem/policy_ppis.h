// The small policy records installed as PPIs beside the PCH, CPU, system-agent
// and ME policies. Each PPI interface is one packed little-endian record,
// allocated zero-filled from the PEI pool and never freed.
#pragma once

#include "pi/pi_types.h"

namespace premem {

// Interface of EarlyResourcePolicyPpi: a memory-mapped and an I/O window for
// the silicon code, and whether the board went unidentified.
struct __attribute__((packed)) EarlyResourcePolicy {
  uint8_t revision;      // 2
  uint8_t byte1;         // 2
  uint8_t byte2;         // 10
  uint8_t reserved3;     // 0
  uint32_t mmio_base;    // 0xFE600000
  uint32_t mmio_length;  // 0x00200000
  uint16_t io_base;      // 0xD000
  uint16_t io_length;    // 0x0010
  uint32_t flags;        // bit 0: the board was not identified
};
static_assert(sizeof(EarlyResourcePolicy) == 20);
static_assert(offsetof(EarlyResourcePolicy, revision) == 0);
static_assert(offsetof(EarlyResourcePolicy, byte1) == 1);
static_assert(offsetof(EarlyResourcePolicy, byte2) == 2);
static_assert(offsetof(EarlyResourcePolicy, reserved3) == 3);
static_assert(offsetof(EarlyResourcePolicy, mmio_base) == 4);
static_assert(offsetof(EarlyResourcePolicy, mmio_length) == 8);
static_assert(offsetof(EarlyResourcePolicy, io_base) == 12);
static_assert(offsetof(EarlyResourcePolicy, io_length) == 14);
static_assert(offsetof(EarlyResourcePolicy, flags) == 16);

inline constexpr uint8_t kEarlyResourcePolicyRevision = 2;
inline constexpr uint32_t kEarlyResourceNotIdentified = 0x1;  // flags bit 0

// Interface of FlagsPolicyPpi.
struct __attribute__((packed)) FlagsPolicy {
  uint8_t revision;  // 2
  uint8_t flags;     // 0x06: bits 1 and 2
  uint16_t reserved;
};
static_assert(sizeof(FlagsPolicy) == 4);
static_assert(offsetof(FlagsPolicy, revision) == 0);
static_assert(offsetof(FlagsPolicy, flags) == 1);
static_assert(offsetof(FlagsPolicy, reserved) == 2);

inline constexpr uint8_t kFlagsPolicyRevision = 2;
inline constexpr uint8_t kFlagsPolicyFlags = 0x06;

}  // namespace premem
