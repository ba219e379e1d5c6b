// The registers every PCI function has at the start of its configuration
// space, for any function of bus 0.
#pragma once

#include "foundation/register_access.h"

namespace peim::pci {

constexpr reg::PciReg<uint16_t> VendorId(reg::PciFunction f) { return {f, 0x00}; }
constexpr reg::PciReg<uint16_t> DeviceId(reg::PciFunction f) { return {f, 0x02}; }
// The low byte of the command register: the decode enables.
constexpr reg::PciReg<uint8_t> Command(reg::PciFunction f) { return {f, 0x04}; }
// Command and status as one 32-bit register.
constexpr reg::PciReg<uint32_t> CommandStatus(reg::PciFunction f) { return {f, 0x04}; }
constexpr reg::PciReg<uint8_t> RevisionId(reg::PciFunction f) { return {f, 0x08}; }
// Base address registers 0 and 1 (the high half of a 64-bit BAR 0).
constexpr reg::PciReg<uint32_t> Bar0(reg::PciFunction f) { return {f, 0x10}; }
constexpr reg::PciReg<uint32_t> Bar1(reg::PciFunction f) { return {f, 0x14}; }

// Vendor and device id of a function that is not there.
inline constexpr uint16_t kAbsentId = 0xFFFF;

// Command bits.
inline constexpr uint8_t kCommandIoSpace = 1u << 0;
inline constexpr uint8_t kCommandMemorySpace = 1u << 1;
inline constexpr uint8_t kCommandBusMaster = 1u << 2;

// BAR 0 of a memory BAR: bits 2:1 are the type (2: 64-bit), 31:4 the base.
inline constexpr uint32_t kBarBaseMask = 0xFFFFFFF0;
inline constexpr uint32_t kBarTypeShift = 1;
inline constexpr uint32_t kBarTypeMask = 0x3;
inline constexpr uint32_t kBarType64 = 0x2;

}  // namespace peim::pci
