// The power-management controller's memory window (64 KiB at the base that
// 0:31.2 register 0x48 holds, decoded while register 0x44 bit 8 is set).
// Modelled: the GPE0 group assignment at 0x120, whose 4-bit fields 3:0, 7:4
// and 11:8 name the GPIO group each of the three GPE0 blocks serves. Other
// offsets are declined (reported as unclaimed); models of further registers
// add them with Define().
#pragma once

#include <stdint.h>

#include "sim/machine/chipset/register_block.h"

namespace sim {

class PmcMemoryWindow : public RegisterBlock {
 public:
  static constexpr uint32_t kSize = 0x10000;
  static constexpr uint32_t kGpe0GroupConfig = 0x120;
  // Fields 3:0, 7:4, 11:8 (GPE0 blocks 0, 1, 2) at reset: groups 0, 1 and 2.
  static constexpr uint32_t kGpe0GroupConfigReset = 0x00000210;

  PmcMemoryWindow() : RegisterBlock("pmc memory window") {
    Define(kGpe0GroupConfig, 4, kGpe0GroupConfigReset);
  }

  // The group index GPE0 block `block` (0..2) serves.
  uint32_t Gpe0Group(unsigned block) const { return (Get(kGpe0GroupConfig) >> (4 * block)) & 0xF; }
};

}  // namespace sim
