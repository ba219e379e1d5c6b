// Device 22 of bus 0: functions 0..4, each with a memory BAR whose window
// holds a control register at 0x800, and a disable bit in sideband port 0xBA.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::device22 {

constexpr reg::PciFunction Function(uint32_t function) { return {22, uint8_t(function)}; }

constexpr reg::PciReg<uint32_t> Reg54(uint32_t function) { return {Function(function), 0x54}; }
constexpr reg::PciReg<uint32_t> RegA0(uint32_t function) { return {Function(function), 0xA0}; }

// In the BAR's window.
inline constexpr reg::WindowReg<uint32_t> kControl = {0x800};
inline constexpr reg::Bit<uint32_t, 2> kControlRelease{};
inline constexpr reg::Bit<uint32_t, 0> kControlBusy{};

// Sideband port 0xBA: the control register of function F is at
// kSidebandFunctionBase[F] + 0x1C, the table depending on the PCH series.
inline constexpr uint8_t kSidebandPort = 0xBA;
inline constexpr uint16_t kSidebandControl = 0x1C;
inline constexpr reg::Bit<uint32_t, 8> kSidebandDisable{};
inline constexpr uint16_t kSidebandFunctionBaseH[] = {0x600, 0x400, 0x800, 0x700, 0x300};
inline constexpr uint16_t kSidebandFunctionBaseLp[] = {0xA00, 0x800, 0xC00, 0xB00, 0x700};

}  // namespace peim::device22
