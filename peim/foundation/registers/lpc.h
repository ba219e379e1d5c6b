// 0:31.0, the LPC bridge: the I/O decode windows of the legacy bus.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::lpc {

inline constexpr reg::PciFunction kFunction = {31, 0};

// The decode select (bits 15:0) and the I/O decode enables (31:16): one
// 32-bit register whose halves are also written alone.
inline constexpr reg::PciReg<uint32_t> kIoDecode = {kFunction, 0x80};
inline constexpr reg::Bit<uint32_t, 27> kEnablesBit11{};
inline constexpr reg::PciReg<uint16_t> kDecodeSelect = reg::Part<uint16_t>(kIoDecode, 0);
inline constexpr reg::PciReg<uint16_t> kIoDecodeEnables = reg::Part<uint16_t>(kIoDecode, 2);

// Four generic I/O range decoders, 4 bytes apart.
constexpr reg::PciReg<uint32_t> GenericRange(uint32_t index) {
  return {kFunction, uint16_t(0x84 + 4 * index)};
}
inline constexpr uint32_t kGenericRanges = 4;
inline constexpr reg::Field<uint32_t, 23, 18> kGenericRangeLength{};  // 4-byte units, minus one
inline constexpr reg::Field<uint32_t, 15, 2> kGenericRangeBase{};     // the base's bits 15:2
inline constexpr reg::Bit<uint32_t, 0> kGenericRangeEnable{};

inline constexpr reg::PciReg<uint16_t> kDecodeD8 = {kFunction, 0xD8};

}  // namespace peim::lpc
