// The TCO and status block in I/O space (premem::kTcoIoBlock, the base the
// SMBus function's register 0x50 holds).
#pragma once

#include "foundation/register_access.h"

namespace peim::tco {

inline constexpr uint16_t kBase = uint16_t(premem::kTcoIoBlock.base);

inline constexpr reg::IoReg<uint16_t> kReg00 = {kBase + 0x00};
inline constexpr reg::IoReg<uint16_t> kReg04 = {kBase + 0x04};
inline constexpr uint16_t kReg04Bit3 = 1u << 3;  // write 1 to clear
// Status: bit 0 says the previous boot did not complete (write 1 to clear),
// bit 1 is published in the early status HOB.
inline constexpr reg::IoReg<uint16_t> kStatus = {kBase + 0x06};
inline constexpr reg::IoReg<uint8_t> kStatusByte = {kBase + 0x06};
inline constexpr uint16_t kStatusBootIncomplete = 1u << 0;
inline constexpr uint8_t kStatusBit1 = 1u << 1;
inline constexpr reg::IoReg<uint16_t> kReg08 = {kBase + 0x08};
inline constexpr uint16_t kReg08Bit11 = 1u << 11;
inline constexpr reg::IoReg<uint16_t> kReg12 = {kBase + 0x12};
inline constexpr uint16_t kReg12Bit1 = 1u << 1;

}  // namespace peim::tco
