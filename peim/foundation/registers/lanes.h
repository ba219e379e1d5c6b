// The high-speed lanes: sideband port 0xCF holds which controller owns each
// lane and the LAN lane select; the root-port controllers (devices 28, 29 and
// 27, four ports each) name each port's PCI function in their sideband port
// and their lane configuration in register 0xFC of that function.
#pragma once

#include "foundation/register_access.h"

namespace peim::lanes {

inline constexpr uint8_t kPort = 0xCF;

inline constexpr reg::PcrReg<uint32_t> kLanSelect = {kPort, 0x200};
inline constexpr reg::Bit<uint32_t, 31> kLanSelectValid{};  // a lane is selected
inline constexpr reg::Field<uint32_t, 30, 28> kLanSelectCode{};

// Four registers of eight lanes, one nibble per lane: the owning controller.
constexpr reg::PcrReg<uint32_t> Owners(uint32_t lane) {
  return {kPort, uint16_t(0x250 + 4 * (lane / 8))};
}
// The owner of `lane` in the value of its Owners register.
constexpr uint8_t OwnerOf(uint32_t owners, uint32_t lane) {
  return uint8_t(ExtractBits(owners, 4 * (lane % 8), 4));
}
inline constexpr uint8_t kOwnerPcie = 0;
inline constexpr uint8_t kOwnerSata = 2;

// A root-port controller: its PCI device and its sideband port, whose
// register 0 gives the function of each of its four ports (a nibble each,
// the function in its low 3 bits).
struct RootPortController {
  uint8_t device;
  uint8_t port;
};
inline constexpr RootPortController kRootPortControllers[5] = {
    {28, 0xE0}, {28, 0xE1}, {29, 0xE2}, {29, 0xE3}, {27, 0xE4}};
inline constexpr uint32_t kPortsPerController = 4;
constexpr reg::PcrReg<uint32_t> FunctionMap(RootPortController c) { return {c.port, 0x0}; }
// The function of `root_port` in the value of its controller's FunctionMap.
constexpr uint8_t FunctionOf(uint32_t map, uint32_t root_port) {
  return uint8_t(ExtractBits(map, 4 * (root_port % kPortsPerController), 3));
}

// Register 0xFC of a controller's port function: how the controller's four
// ports share its lanes.
constexpr reg::PciReg<uint32_t> LaneConfig(reg::PciFunction f) { return {f, 0xFC}; }
inline constexpr reg::Field<uint32_t, 15, 14> kLaneSharing{};

// A lane's tuning registers, which later code programs from the policy's
// lane tuning entries: each with the field (or two) a tuning value sets.
inline constexpr uint16_t kTuningPcie164 = 0x164;
inline constexpr reg::Field<uint32_t, 20, 16> kPcie164Field{};
inline constexpr uint16_t kTuningSata150 = 0x150;
inline constexpr reg::Field<uint32_t, 29, 24> kSata150Field{};
inline constexpr uint16_t kTuningSataA0 = 0xA0;
inline constexpr reg::Field<uint32_t, 21, 16> kSataA0High{};
inline constexpr reg::Field<uint32_t, 13, 8> kSataA0Low{};
static_assert(~kPcie164Field.kMask == 0xFFE0FFFF && ~kSata150Field.kMask == 0xC0FFFFFF &&
              ~(kSataA0High.kMask | kSataA0Low.kMask) == 0xFFC0C0FF);

}  // namespace peim::lanes
