// Model-specific registers the module reads or writes, by index.
#pragma once

#include <stdint.h>

namespace peim::msr {

// IA32_FEATURE_CONTROL: bit 0 locked, bit 18 SGX enabled.
inline constexpr uint32_t kFeatureControl = 0x3A;
inline constexpr uint64_t kFeatureControlLocked = 1ull << 0;
inline constexpr uint64_t kFeatureControlSgxEnabled = 1ull << 18;
// Bits 15:8: the maximum non-turbo ratio.
inline constexpr uint32_t kPlatformInfo = 0xCE;
// Bit 12 must be set for a requested PRMRR size to be taken.
inline constexpr uint32_t kPrmrrCapability = 0xFE;
inline constexpr uint64_t kPrmrrCapabilityBit12 = 1ull << 12;
// The one-register processor mailbox (command in the high half).
inline constexpr uint32_t kMailbox = 0x150;
// Bit k stands for a supported PRMRR size of 2^(k+20) bytes.
inline constexpr uint32_t kPrmrrValidSizes = 0x1FB;
// The two-register processor mailbox: command (bit 31 run/busy), then data.
inline constexpr uint32_t kMailboxCommand = 0x607;
inline constexpr uint32_t kMailboxData = 0x608;

}  // namespace peim::msr
