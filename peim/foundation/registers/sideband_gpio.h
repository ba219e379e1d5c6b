// The GPIO communities' sideband ports: the registers the module writes
// outside the pad tables (those are described by the GPIO group tables).
#pragma once

#include "foundation/register_access.h"

namespace peim::gpio_community {

inline constexpr uint8_t kPortAC = 0xAC;
inline constexpr uint8_t kPortAD = 0xAD;
inline constexpr uint8_t kPortAE = 0xAE;
inline constexpr uint8_t kPortAF = 0xAF;

// In every community: bits 19:8 route the GPE0 blocks to GPIO groups
// (written as memory, without the sideband completion read).
constexpr reg::MmioReg<uint32_t> GpeRouting(uint8_t port) { return {PcrAddress(port, 0x10)}; }
inline constexpr uint32_t kGpeRoutingField = 0x000FFF00;
inline constexpr uint32_t kGpeRoutingShift = 8;

// Community 0xAE register 0x720: ANDed with kAeReg720S3Keep on an S3 resume.
inline constexpr reg::MmioReg<uint32_t> kAeReg720 = {PcrAddress(kPortAE, 0x720)};
inline constexpr uint32_t kAeReg720S3Keep = 0x84000200;

}  // namespace peim::gpio_community
