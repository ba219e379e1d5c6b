// The PCH registers that describe how its ports are wired: the owner of each
// high-speed lane and the LAN lane select (sideband port 0xCF), the root-port
// controllers' port-to-function maps (sideband ports 0xE0..0xE4) and their
// functions on devices 28, 29 and 27 with the lane configuration register
// 0xFC, the LAN disable bit in the power-management memory window (+0x644)
// and the LAN region register of the 0:31.5 window (+0x60).
#pragma once

#include <stdint.h>

#include "sim/machine/chipset/register_block.h"
#include "sim/machine/machine.h"
#include "sim/machine/pci_config_space.h"

namespace sim {

struct PchPortConfig {
  // One 4-bit owner code per lane: 0 PCIe, 2 SATA. By default lanes 22..29
  // serve SATA and the others PCIe.
  uint8_t lane_owner[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0};
  // Bit 31: a LAN lane is selected; bits 30:28 which one.
  uint32_t lane_select = 0x80000000;
  // Per controller: the function number of port k in bits 4k..4k+2.
  uint32_t controller_functions[5] = {0x3210, 0x7654, 0x3210, 0x7654, 0x3210};
  // Per controller: the lane configuration code (bits 15:14 of register 0xFC
  // of its functions).
  uint8_t controller_lane_config[5] = {};
  // Per controller and port k: that function's own code, overriding the
  // controller's (-1: the controller's).
  int8_t port_lane_config[5][4] = {
      {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}};
  uint32_t pm_lan_disable = 0;         // the word at +0x644; bit 0: the LAN is disabled
  uint32_t decode5_base = 0xFE010000;  // 0:31.5 register 0x10 at reset
  uint32_t lan_region = 0x00001FFF;    // 0x7FFF: no LAN region
};

struct PchPortDevices {
  SidebandRegisters* lanes = nullptr;  // port 0xCF
  // Root-port functions by controller and port (null beyond the series' count).
  PciConfigSpace* root_port[5][4] = {};
  RegisterBlock* pm_window = nullptr;       // 64 KiB at 0:31.2 register 0x48
  RegisterBlock* decode5_window = nullptr;  // 4 KiB at 0:31.5 register 0x10
};

}  // namespace sim
