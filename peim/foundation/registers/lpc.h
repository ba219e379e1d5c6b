// 0:31.0, the LPC bridge: the I/O decode windows of the legacy bus.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::lpc {

inline constexpr reg::PciFunction kFunction = {31, 0};

inline constexpr reg::PciReg<uint16_t> kDecodeSelect = {kFunction, 0x80};
inline constexpr reg::PciReg<uint16_t> kIoDecodeEnables = {kFunction, 0x82};
// Bit 11 of the I/O decode enables.
inline constexpr uint16_t kIoDecodeEnableBit11 = 1u << 11;
// The 32-bit view of 0x80: the decode select below, the enables above (bit 27
// is enables bit 11).
inline constexpr reg::PciReg<uint32_t> kDecodeRanges = {kFunction, 0x80};
inline constexpr uint32_t kDecodeRangesBit27 = 1u << 27;

// Four generic I/O range decoders, 4 bytes apart: bits 15:2 the base, 23:18
// the length in 4-byte units minus one, bit 0 the enable.
constexpr reg::PciReg<uint32_t> GenericRange(uint32_t index) {
  return {kFunction, uint16_t(0x84 + 4 * index)};
}
inline constexpr uint32_t kGenericRanges = 4;
inline constexpr uint32_t kGenericRangeBaseMask = 0xFFFC;
inline constexpr uint32_t kGenericRangeLengthMask = 0xFC0000;
inline constexpr uint32_t kGenericRangeEnable = 1u << 0;

inline constexpr reg::PciReg<uint16_t> kDecodeD8 = {kFunction, 0xD8};

}  // namespace peim::lpc
