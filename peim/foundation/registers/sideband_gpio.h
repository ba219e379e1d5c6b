// The GPIO communities' sideband ports: the registers the module writes
// outside the pad tables (the group tables give each group's register
// offsets), and the layout of a pad's registers.
#pragma once

#include "foundation/register_access.h"

namespace peim::gpio_community {

inline constexpr uint8_t kPortAC = 0xAC;
inline constexpr uint8_t kPortAD = 0xAD;
inline constexpr uint8_t kPortAE = 0xAE;
inline constexpr uint8_t kPortAF = 0xAF;

// In every community: the GPE0 blocks' GPIO groups (written as memory,
// without the sideband completion read).
constexpr reg::MmioReg<uint32_t> GpeRouting(uint8_t port) { return {PcrAddress(port, 0x10)}; }
inline constexpr reg::Field<uint32_t, 19, 8> kGpeGroups{};

// Community 0xAE register 0x720: ANDed with kAeReg720S3Keep on an S3 resume.
inline constexpr reg::MmioReg<uint32_t> kAeReg720 = {PcrAddress(kPortAE, 0x720)};
inline constexpr uint32_t kAeReg720S3Keep = 0x84000200;  // bits 31, 26 and 9

// A pad's registers: DW0 at the group's pad configuration base + 8 * pad,
// DW1 after it; its ownership in a nibble of the group's ownership registers,
// eight pads to a register.
namespace pad {
constexpr uint32_t Dw0Offset(uint32_t config_base, uint32_t pad) { return config_base + 8 * pad; }
inline constexpr uint32_t kDw1FromDw0 = 4;
inline constexpr reg::Field<uint32_t, 31, 30> kDw0ResetConfig{};
inline constexpr reg::Field<uint32_t, 12, 10> kDw0Mode{};
constexpr uint32_t OwnershipOffset(uint32_t first_reg, uint32_t pad) {
  return first_reg + 4 * (pad / 8);
}
// The pad's ownership (0: the host) in its ownership register's value.
constexpr uint32_t OwnershipOf(uint32_t value, uint32_t pad) {
  return ExtractBits(value, 4 * (pad % 8), 2);
}
}  // namespace pad

}  // namespace peim::gpio_community
