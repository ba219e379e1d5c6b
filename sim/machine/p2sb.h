// The primary-to-sideband bridge, PCI 0:31.1: its 32-bit base register 0x10
// and the memory-space enable of its command register open the sideband
// window at 0xFD000000. Setting bit 0 of 0xE1 hides the function (its
// configuration space then reads all ones; writes still land, so software
// can unhide it); the window keeps decoding while hidden.
#pragma once

#include <stdint.h>

#include "sim/machine/machine.h"
#include "sim/machine/pci_config_space.h"

namespace sim {

class P2sbFunction : public PciConfigSpace {
 public:
  static constexpr uint8_t kBus = 0;
  static constexpr uint8_t kDevice = 31;
  static constexpr uint8_t kFunction = 1;
  static constexpr uint32_t kSidebandBar = 0x10;
  // A 16 MiB, 32-bit, non-prefetchable memory window: bits 24..31 of the
  // base are programmable, the type bits read 0.
  static constexpr uint32_t kBarWritable = 0xFF000000;
  static constexpr uint32_t kBarBaseMask = 0xFFFFFFF0;
  static constexpr uint32_t kHideControl = 0xE1;
  static constexpr uint8_t kHide = 1u << 0;

  P2sbFunction(uint16_t vendor_id, uint16_t device_id);

  uint64_t Read(uint32_t offset, unsigned width) override;

  // The base is 0xFD000000 and memory decoding is enabled.
  bool WindowOpen() const;
  bool hidden() const { return (Get8(kHideControl) & kHide) != 0; }
};

// Adds a P2SB function at 0:31.1 and makes it the machine's sideband gate.
P2sbFunction* AddP2sb(Machine& machine, uint16_t vendor_id, uint16_t device_id);

}  // namespace sim
