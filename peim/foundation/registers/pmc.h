// 0:31.2, the power-management controller: the ACPI I/O base, its memory
// window and the status register the boot mode and the CPU policy read.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::pmc {

inline constexpr reg::PciFunction kFunction = {31, 2};

// The ACPI block's I/O base; bits 1:0 kept.
inline constexpr reg::PciReg<uint16_t> kAcpiBase = {kFunction, 0x40};
inline constexpr reg::Field<uint16_t, 15, 2> kAcpiBaseAddress{};
inline constexpr reg::PciReg<uint16_t> kPmControl = {kFunction, 0x44};
inline constexpr reg::Bit<uint16_t, 8> kPmMemoryBaseEnable{};
inline constexpr reg::Bit<uint16_t, 7> kAcpiBaseEnable{};
// The memory window's base; bits 15:0 kept.
inline constexpr reg::PciReg<uint32_t> kPmMemoryBase = {kFunction, 0x48};
inline constexpr reg::Field<uint32_t, 31, 16> kPmMemoryBaseAddress{};

// The status register, read and written at every width (its bytes through
// reg::Part).
inline constexpr reg::PciReg<uint32_t> kStatus = {kFunction, 0xA4};
inline constexpr reg::Bit<uint32_t, 14> kStatusBit14{};
inline constexpr reg::Bit<uint32_t, 9> kStatusBit9{};
inline constexpr reg::Bit<uint32_t, 2> kDefaultsRequested{};  // a boot with default settings
inline constexpr reg::Bit<uint32_t, 1> kWakeInterrupted{};    // a wake did not complete
inline constexpr reg::Bit<uint32_t, 0> kStatusBit0{};

}  // namespace peim::pmc
