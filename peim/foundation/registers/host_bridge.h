// 0:0.0, the host bridge of the system agent.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::host_bridge {

inline constexpr reg::PciFunction kFunction = {0, 0};

// Bits 38:15 the system agent's register window (the high half is not read),
// bit 0 its enable.
inline constexpr reg::PciReg<uint32_t> kMchBar = {kFunction, 0x48};
inline constexpr reg::Bit<uint32_t, 0> kMchBarEnable{};
// Written on an S3 resume.
inline constexpr reg::PciReg<uint8_t> kReg80 = {kFunction, 0x80};
inline constexpr reg::PciReg<uint8_t> kReg85 = {kFunction, 0x85};
inline constexpr reg::PciReg<uint8_t> kReg86 = {kFunction, 0x86};

}  // namespace peim::host_bridge
