// Model-specific registers the module reads or writes, by index.
#pragma once

#include "foundation/register_access.h"

namespace peim::msr {

inline constexpr uint32_t kFeatureControl = 0x3A;
inline constexpr reg::Bit<uint64_t, 18> kFeatureControlSgxEnabled{};
inline constexpr reg::Bit<uint64_t, 0> kFeatureControlLocked{};
inline constexpr uint32_t kPlatformInfo = 0xCE;
inline constexpr reg::Field<uint64_t, 15, 8> kMaxNonTurboRatio{};
// Bit 12 must be set for a requested PRMRR size to be taken.
inline constexpr uint32_t kPrmrrCapability = 0xFE;
inline constexpr reg::Bit<uint64_t, 12> kPrmrrSizeSettable{};
// The one-register processor mailbox (command in the high half).
inline constexpr uint32_t kMailbox = 0x150;
// Bit k stands for a supported PRMRR size of 2^(k+20) bytes.
inline constexpr uint32_t kPrmrrValidSizes = 0x1FB;
// The two-register processor mailbox: command (bit 31 run/busy), then data.
inline constexpr uint32_t kMailboxCommand = 0x607;
inline constexpr uint32_t kMailboxData = 0x608;

}  // namespace peim::msr
