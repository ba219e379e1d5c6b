// Registers in the system agent's register window (premem::kSaRegisterWindow,
// the base 0:0.0 register 0x48 holds and SaMiscConfig::register_window_base
// names).
#pragma once

#include "foundation/register_access.h"

namespace peim::sa_window {

inline constexpr reg::WindowReg<uint16_t> kCheckpoint = {0x5428};
inline constexpr reg::WindowReg<uint8_t> kFlashUpdate = {0x5D10};
// The processor mailbox: data, then the interface register (bit 31 run/busy).
inline constexpr reg::WindowReg<uint32_t> kMailboxData = {0x5DA0};
inline constexpr reg::WindowReg<uint32_t> kMailboxInterface = {0x5DA4};
inline constexpr reg::Bit<uint32_t, 31> kMailboxRunBusy{};

}  // namespace peim::sa_window
