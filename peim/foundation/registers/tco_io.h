// The TCO and status block in I/O space (premem::kTcoIoBlock, the base the
// SMBus function's register 0x50 holds).
#pragma once

#include "foundation/register_access.h"

namespace peim::tco {

inline constexpr uint16_t kBase = uint16_t(premem::kTcoIoBlock.base);

inline constexpr reg::IoReg<uint16_t> kReg00 = {kBase + 0x00};
inline constexpr reg::IoReg<uint16_t> kReg04 = {kBase + 0x04};
inline constexpr reg::Bit<uint16_t, 3> kReg04Bit3{};  // write 1 to clear
// Status, also written a byte at a time (its low byte through reg::Part).
inline constexpr reg::IoReg<uint16_t> kStatus = {kBase + 0x06};
inline constexpr reg::Bit<uint16_t, 1> kStatusBit1{};      // published in the early status HOB
inline constexpr reg::Bit<uint16_t, 0> kBootIncomplete{};  // the previous boot; write 1 to clear
inline constexpr reg::IoReg<uint16_t> kReg08 = {kBase + 0x08};
inline constexpr reg::Bit<uint16_t, 11> kReg08Bit11{};
inline constexpr reg::IoReg<uint16_t> kReg12 = {kBase + 0x12};
inline constexpr reg::Bit<uint16_t, 1> kReg12Bit1{};

}  // namespace peim::tco
