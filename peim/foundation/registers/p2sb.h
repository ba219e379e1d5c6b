// 0:31.1, the sideband bridge: the sideband window's base and the message
// interface that reaches sideband registers through configuration space.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::p2sb {

inline constexpr reg::PciFunction kFunction = {31, 1};

inline constexpr reg::PciReg<uint32_t> kSidebandBar = {kFunction, 0x10};
// Message interface: address (31:24 port id, 15:0 offset), data, status,
// routing, the offset's bits above 15.
inline constexpr reg::PciReg<uint32_t> kMessageAddress = {kFunction, 0xD0};
inline constexpr uint32_t kMessagePortShift = 24;
inline constexpr uint32_t kMessageOffsetMask = 0xFFFF;
inline constexpr uint32_t kMessageExtendedOffsetShift = 16;
inline constexpr reg::PciReg<uint32_t> kMessageData = {kFunction, 0xD4};
// Status: 15:8 opcode, 7 posted, 2:1 response (0: success), 0 busy (set by
// software to start a message, cleared by the bridge when it is done).
inline constexpr reg::PciReg<uint16_t> kMessageStatus = {kFunction, 0xD8};
inline constexpr uint16_t kStatusBusy = 1u << 0;
inline constexpr uint16_t kStatusResponseShift = 1;
inline constexpr uint16_t kStatusResponseMask = 0x3;
inline constexpr uint16_t kStatusOpcodeShift = 8;
inline constexpr uint16_t kStatusLowBits = 0x007F;  // bits 6:0
inline constexpr uint16_t kOpcodeRegisterWrite = 0x13;
inline constexpr reg::PciReg<uint16_t> kMessageRouting = {kFunction, 0xDA};
inline constexpr uint16_t kRoutingId = 0xF000;
inline constexpr reg::PciReg<uint32_t> kMessageExtendedAddress = {kFunction, 0xDC};
// Bit 0 hides the function (its configuration space then reads all ones).
inline constexpr reg::PciReg<uint8_t> kHideControl = {kFunction, 0xE1};
inline constexpr uint8_t kHidden = 1;
inline constexpr uint8_t kRevealed = 0;

}  // namespace peim::p2sb
