// The registers every PCI function has at the start of its configuration
// space, for any function of bus 0.
#pragma once

#include "foundation/register_access.h"

namespace peim::pci {

constexpr reg::PciReg<uint16_t> VendorId(reg::PciFunction f) { return {f, 0x00}; }
constexpr reg::PciReg<uint16_t> DeviceId(reg::PciFunction f) { return {f, 0x02}; }
// Command and status as one 32-bit register; the module reads and writes
// the command's low byte, the decode enables, alone.
constexpr reg::PciReg<uint32_t> CommandStatus(reg::PciFunction f) { return {f, 0x04}; }
constexpr reg::PciReg<uint8_t> Command(reg::PciFunction f) {
  return reg::Part<uint8_t>(CommandStatus(f), 0);
}
inline constexpr reg::Bit<uint8_t, 2> kCommandBusMaster{};
inline constexpr reg::Bit<uint8_t, 1> kCommandMemorySpace{};
inline constexpr reg::Bit<uint8_t, 0> kCommandIoSpace{};
constexpr reg::PciReg<uint8_t> RevisionId(reg::PciFunction f) { return {f, 0x08}; }

// Base address registers 0 and 1 (the high half of a 64-bit BAR 0).
constexpr reg::PciReg<uint32_t> Bar0(reg::PciFunction f) { return {f, 0x10}; }
constexpr reg::PciReg<uint32_t> Bar1(reg::PciFunction f) { return {f, 0x14}; }
inline constexpr reg::Field<uint32_t, 31, 4> kBarBase{};
inline constexpr reg::Field<uint32_t, 2, 1> kBarType{};
inline constexpr uint32_t kBarType64 = 2;
inline constexpr reg::Bit<uint32_t, 0> kBarBit0{};

// Vendor and device id of a function that is not there.
inline constexpr uint16_t kAbsentId = 0xFFFF;

}  // namespace peim::pci
