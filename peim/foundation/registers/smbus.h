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

// The host controller's registers in its I/O block, wherever kIoBase puts
// it (`host::kStatus.At(base)`).
namespace host {
inline constexpr reg::IoWindowReg<uint8_t> kStatus = {0x00};
inline constexpr reg::IoWindowReg<uint8_t> kControl = {0x02};
inline constexpr reg::IoWindowReg<uint8_t> kCommand = {0x03};
inline constexpr reg::IoWindowReg<uint8_t> kSlaveAddress = {0x04};
inline constexpr reg::IoWindowReg<uint8_t> kData0 = {0x05};
inline constexpr reg::IoWindowReg<uint8_t> kData1 = {0x06};
inline constexpr reg::IoWindowReg<uint8_t> kBlockData = {0x07};
inline constexpr reg::IoWindowReg<uint8_t> kAuxStatus = {0x0C};
inline constexpr reg::IoWindowReg<uint8_t> kAuxControl = {0x0D};

// Host status, each bit cleared by writing it with 1.
inline constexpr uint8_t kStatusByteDone = reg::Bit<uint8_t, 7>::kMask;
inline constexpr uint8_t kStatusInUse = reg::Bit<uint8_t, 6>::kMask;
inline constexpr uint8_t kStatusFailed = reg::Bit<uint8_t, 4>::kMask;
inline constexpr uint8_t kStatusBusError = reg::Bit<uint8_t, 3>::kMask;
inline constexpr uint8_t kStatusDeviceError = reg::Bit<uint8_t, 2>::kMask;
inline constexpr uint8_t kStatusComplete = reg::Bit<uint8_t, 1>::kMask;
inline constexpr uint8_t kStatusBusy = reg::Bit<uint8_t, 0>::kMask;
inline constexpr uint8_t kStatusAll = 0xFF;

// Host control.
inline constexpr uint8_t kControlPec = reg::Bit<uint8_t, 7>::kMask;
inline constexpr uint8_t kControlStart = reg::Bit<uint8_t, 6>::kMask;
inline constexpr uint8_t kControlLastByte = reg::Bit<uint8_t, 5>::kMask;
inline constexpr reg::Field<uint8_t, 4, 2> kControlCommand{};
constexpr uint8_t Command(uint8_t command) { return kControlCommand.Of(command); }
inline constexpr uint8_t kCommandByteData = 2;
inline constexpr uint8_t kCommandWordData = 3;
inline constexpr uint8_t kCommandI2cRead = 6;

inline constexpr uint8_t kAuxStatusCrcError = reg::Bit<uint8_t, 0>::kMask;
inline constexpr uint8_t kAuxControlAppendPec = reg::Bit<uint8_t, 0>::kMask;
}  // namespace host

}  // namespace peim::smbus
