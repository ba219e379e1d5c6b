// Sideband port 0xEF: copies of the PCI settings of device 31, written beside
// them, and the lock that freezes both.
#pragma once

#include "foundation/register_access.h"

namespace peim::mirror {

inline constexpr uint8_t kPort = kPcrMirrorPort;

inline constexpr reg::PcrReg<uint32_t> kLock = {kPort, 0x2234};
inline constexpr reg::Bit<uint32_t, 31> kLocked{};
// Copies of 0:31.0 0x84 + 4 * i.
constexpr reg::PcrReg<uint32_t> GenericRange(uint32_t index) {
  return {kPort, uint16_t(0x2730 + 4 * index)};
}
inline constexpr reg::PcrReg<uint16_t> kDecodeD8 = {kPort, 0x2744};
inline constexpr reg::PcrReg<uint32_t> kDecodeD8Owner = {kPort, 0x274C};
// 0:31.0 (rather than 0:31.5) owns decode register 0xD8.
inline constexpr reg::Bit<uint32_t, 10> kDecodeD8OnLpc{};
inline constexpr reg::PcrReg<uint16_t> kDecodeSelect = {kPort, 0x2770};
inline constexpr reg::PcrReg<uint16_t> kIoDecodeEnables = {kPort, 0x2774};
inline constexpr reg::PcrReg<uint16_t> kSmbusIoBlock = {kPort, 0x2778};
inline constexpr reg::Bit<uint16_t, 1> kSmbusIoBlockEnable{};
// The PM memory window: 31:16 its limit, 15:0 its base (both in 64 KiB units
// above bit 16), then the decode's enable and target.
inline constexpr reg::PcrReg<uint32_t> kPmMemoryBase0 = {kPort, 0x27AC};
inline constexpr reg::PcrReg<uint32_t> kPmMemoryBase1 = {kPort, 0x27B0};
// The ACPI I/O block, then the decode's target.
inline constexpr reg::PcrReg<uint32_t> kAcpiBase0 = {kPort, 0x27B4};
inline constexpr reg::Field<uint32_t, 23, 18> kAcpiBaseLength{};
inline constexpr reg::Field<uint32_t, 15, 2> kAcpiBaseAddress{};
inline constexpr reg::Bit<uint32_t, 0> kAcpiBaseEnable{};
inline constexpr reg::PcrReg<uint32_t> kAcpiBase1 = {kPort, 0x27B8};

}  // namespace peim::mirror
