// 0:31.4, the SMBus function, and the host controller's I/O registers.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::smbus {

inline constexpr reg::PciFunction kFunction = {31, 4};

// The host controller's I/O base (its low half written alone).
inline constexpr reg::PciReg<uint32_t> kIoBase = {kFunction, 0x20};
inline constexpr reg::Field<uint32_t, 31, 5> kIoBaseAddress{};
inline constexpr reg::PciReg<uint8_t> kHostConfig = {kFunction, 0x40};
inline constexpr reg::Field<uint8_t, 2, 1> kHostConfigBits2To1{};
inline constexpr reg::Bit<uint8_t, 0> kHostEnable{};
// The second I/O block (the TCO block); bits 4:0 kept.
inline constexpr reg::PciReg<uint16_t> kIoBlock = {kFunction, 0x50};
inline constexpr reg::Field<uint16_t, 15, 5> kIoBlockBase{};
// Control, its two bytes also written alone.
inline constexpr reg::PciReg<uint16_t> kControl = {kFunction, 0x54};
inline constexpr reg::Bit<uint16_t, 8> kControlEnable{};
inline constexpr reg::Bit<uint16_t, 0> kControlLock{};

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

// Host status, each bit cleared by writing it with 1.
inline constexpr uint8_t kStatusBusy = 1u << 0;
inline constexpr uint8_t kStatusComplete = 1u << 1;
inline constexpr uint8_t kStatusDeviceError = 1u << 2;
inline constexpr uint8_t kStatusBusError = 1u << 3;
inline constexpr uint8_t kStatusFailed = 1u << 4;
inline constexpr uint8_t kStatusInUse = 1u << 6;
inline constexpr uint8_t kStatusByteDone = 1u << 7;
inline constexpr uint8_t kStatusAll = 0xFF;

// Host control: bits 4:2 the command, bit 5 last byte, bit 6 start, bit 7
// PEC enable.
constexpr uint8_t Command(uint8_t command) { return uint8_t(command << 2); }
inline constexpr uint8_t kCommandByteData = 2;
inline constexpr uint8_t kCommandWordData = 3;
inline constexpr uint8_t kCommandI2cRead = 6;
inline constexpr uint8_t kControlLastByte = 1u << 5;
inline constexpr uint8_t kControlStart = 1u << 6;
inline constexpr uint8_t kControlPec = 1u << 7;

inline constexpr uint8_t kAuxStatusCrcError = 1u << 0;
inline constexpr uint8_t kAuxControlAppendPec = 1u << 0;
}  // namespace host

}  // namespace peim::smbus
