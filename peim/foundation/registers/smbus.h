// 0:31.4, the SMBus function, and the host controller's I/O registers.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::smbus {

inline constexpr reg::PciFunction kFunction = {31, 4};

// Bits 15:5 the host controller's I/O base.
inline constexpr reg::PciReg<uint32_t> kIoBase = {kFunction, 0x20};
inline constexpr uint32_t kIoBaseMask = ~0x1Fu;
inline constexpr reg::PciReg<uint8_t> kHostConfig = {kFunction, 0x40};
inline constexpr uint8_t kHostConfigEnable = 1u << 0;
inline constexpr uint8_t kHostConfigBits2To1 = 0x06;
// Bits 15:5 the second I/O block's base; bits 4:0 kept.
inline constexpr reg::PciReg<uint16_t> kIoBlock = {kFunction, 0x50};
inline constexpr uint16_t kIoBlockKeep = 0x001F;
inline constexpr reg::PciReg<uint16_t> kControl = {kFunction, 0x54};
inline constexpr uint16_t kControlLock = 1u << 0;
inline constexpr uint16_t kControlBit8 = 1u << 8;

// The host controller's registers, offsets from its I/O base.
namespace host {
inline constexpr uint16_t kStatus = 0x00;
inline constexpr uint16_t kControl = 0x02;
inline constexpr uint16_t kCommand = 0x03;
inline constexpr uint16_t kSlaveAddress = 0x04;
inline constexpr uint16_t kData0 = 0x05;
inline constexpr uint16_t kData1 = 0x06;
inline constexpr uint16_t kBlockData = 0x07;
inline constexpr uint16_t kAuxStatus = 0x0C;
inline constexpr uint16_t kAuxControl = 0x0D;
}  // namespace host

}  // namespace peim::smbus
