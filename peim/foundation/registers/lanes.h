// The high-speed lanes: sideband port 0xCF holds which controller owns each
// lane and the LAN lane select; the root-port controllers (devices 28, 29 and
// 27, four ports each) name each port's PCI function in their sideband port
// and their lane configuration in register 0xFC of that function.
#pragma once

#include "foundation/register_access.h"

namespace peim::lanes {

inline constexpr uint8_t kPort = 0xCF;

// Bit 31 a lane is selected, bits 30:28 its code.
inline constexpr reg::PcrReg<uint32_t> kLanSelect = {kPort, 0x200};
inline constexpr uint32_t kLanSelectValid = 1u << 31;
inline constexpr uint32_t kLanSelectCodeShift = 28;
inline constexpr uint32_t kLanSelectCodeMask = 0x7;

// Four registers of eight lanes, one nibble per lane: the owning controller.
constexpr reg::PcrReg<uint32_t> Owners(uint32_t lane) {
  return {kPort, uint16_t(0x250 + 4 * (lane / 8))};
}
constexpr uint32_t OwnerShift(uint32_t lane) { return 4 * (lane % 8); }
inline constexpr uint32_t kOwnerMask = 0xF;
inline constexpr uint8_t kOwnerPcie = 0;
inline constexpr uint8_t kOwnerSata = 2;

// A root-port controller: its PCI device and its sideband port, whose
// register 0 gives the function of each of its four ports (a nibble each,
// bits 2:0 the function).
struct RootPortController {
  uint8_t device;
  uint8_t port;
};
inline constexpr RootPortController kRootPortControllers[5] = {
    {28, 0xE0}, {28, 0xE1}, {29, 0xE2}, {29, 0xE3}, {27, 0xE4}};
inline constexpr uint32_t kPortsPerController = 4;
constexpr reg::PcrReg<uint32_t> FunctionMap(RootPortController c) { return {c.port, 0x0}; }
constexpr uint32_t FunctionShift(uint32_t root_port) {
  return 4 * (root_port % kPortsPerController);
}
inline constexpr uint32_t kFunctionMask = 0x7;

// Register 0xFC of a controller's port function: bits 15:14 how the
// controller's four ports share its lanes.
constexpr reg::PciReg<uint32_t> LaneConfig(reg::PciFunction f) { return {f, 0xFC}; }
inline constexpr uint32_t kLaneConfigShift = 14;
inline constexpr uint32_t kLaneConfigMask = 0x3;

}  // namespace peim::lanes
