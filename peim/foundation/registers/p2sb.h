// 0:31.1, the sideband bridge: the sideband window's base and the message
// interface that reaches sideband registers through configuration space.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::p2sb {

inline constexpr reg::PciFunction kFunction = {31, 1};

inline constexpr reg::PciReg<uint32_t> kSidebandBar = {kFunction, 0x10};
// Message interface: address (31:24 port id, 15:0 offset), data, status
// (bit 0 busy), routing, the offset's bits above 15.
inline constexpr reg::PciReg<uint32_t> kMessageAddress = {kFunction, 0xD0};
inline constexpr reg::PciReg<uint32_t> kMessageData = {kFunction, 0xD4};
inline constexpr reg::PciReg<uint16_t> kMessageStatus = {kFunction, 0xD8};
inline constexpr reg::PciReg<uint16_t> kMessageRouting = {kFunction, 0xDA};
inline constexpr reg::PciReg<uint32_t> kMessageExtendedAddress = {kFunction, 0xDC};
// Bit 0 hides the function (its configuration space then reads all ones).
inline constexpr reg::PciReg<uint8_t> kHideControl = {kFunction, 0xE1};

}  // namespace peim::p2sb
