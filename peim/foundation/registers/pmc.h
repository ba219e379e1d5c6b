// 0:31.2, the power-management controller: the ACPI I/O base, its memory
// window and the status register the boot mode and the CPU policy read.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::pmc {

inline constexpr reg::PciFunction kFunction = {31, 2};

// Bits 15:2 the ACPI block's I/O base; bits 1:0 kept.
inline constexpr reg::PciReg<uint16_t> kAcpiBase = {kFunction, 0x40};
inline constexpr uint16_t kAcpiBaseMask = 0xFFFC;
inline constexpr reg::PciReg<uint16_t> kPmControl = {kFunction, 0x44};
inline constexpr uint16_t kAcpiBaseEnable = 1u << 7;
inline constexpr uint16_t kPmMemoryBaseEnable = 1u << 8;
// Bits 31:16 the memory window's base; bits 15:0 kept.
inline constexpr reg::PciReg<uint32_t> kPmMemoryBase = {kFunction, 0x48};
inline constexpr uint32_t kPmMemoryBaseMask = 0xFFFF0000;

// The status register 0xA4, read and written at every width.
inline constexpr reg::PciReg<uint32_t> kStatusA4 = {kFunction, 0xA4};
inline constexpr uint32_t kStatusA4Bit0 = 1u << 0;
inline constexpr uint32_t kStatusA4Bit1 = 1u << 1;
inline constexpr uint32_t kStatusA4Defaults = 1u << 2;  // the defaults were asked for
inline constexpr uint32_t kStatusA4Bit9 = 1u << 9;
inline constexpr uint32_t kStatusA4Bit14 = 1u << 14;

}  // namespace peim::pmc
