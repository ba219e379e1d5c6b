// 0:31.1, the sideband bridge: the sideband window's base and the message
// interface that reaches sideband registers through configuration space.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::p2sb {

inline constexpr reg::PciFunction kFunction = {31, 1};

inline constexpr reg::PciReg<uint32_t> kSidebandBar = {kFunction, 0x10};
// Message interface: address, data, status, routing, and the offset's bits
// above 15.
inline constexpr reg::PciReg<uint32_t> kMessageAddress = {kFunction, 0xD0};
inline constexpr reg::Field<uint32_t, 31, 24> kMessagePort{};
inline constexpr reg::Field<uint32_t, 15, 0> kMessageOffset{};
inline constexpr reg::PciReg<uint32_t> kMessageData = {kFunction, 0xD4};
// Busy is set by software to start a message and cleared by the bridge when
// it is done; a response of 0 is success.
inline constexpr reg::PciReg<uint16_t> kMessageStatus = {kFunction, 0xD8};
inline constexpr reg::Field<uint16_t, 15, 8> kStatusOpcode{};
inline constexpr reg::Bit<uint16_t, 7> kStatusPosted{};
inline constexpr reg::Field<uint16_t, 6, 0> kStatusLowBits{};
inline constexpr reg::Field<uint16_t, 2, 1> kStatusResponse{};
inline constexpr reg::Bit<uint16_t, 0> kStatusBusy{};
inline constexpr uint16_t kOpcodeRegisterWrite = 0x13;
inline constexpr reg::PciReg<uint16_t> kMessageRouting = {kFunction, 0xDA};
inline constexpr uint16_t kRoutingId = 0xF000;
// The offset's bits 31:16, in bits 15:0.
inline constexpr reg::PciReg<uint32_t> kMessageExtendedAddress = {kFunction, 0xDC};
inline constexpr unsigned kMessageExtendedOffsetShift = 16;
// Bit 0 hides the function (its configuration space then reads all ones).
inline constexpr reg::PciReg<uint8_t> kHideControl = {kFunction, 0xE1};
inline constexpr uint8_t kHidden = 1;
inline constexpr uint8_t kRevealed = 0;

}  // namespace peim::p2sb
