// A machine without the module's chipset, as a virtual machine is: its
// memory bus reads 0 where nothing decodes and its I/O ports read all ones.
// Writes go nowhere.
#pragma once

#include <stdint.h>

#include "premem/memory_map.h"
#include "sim/machine/machine.h"

namespace sim {

// The fixed chipset ranges the open bus answers: from the sideband window up
// to the 16 MiB boundary below the flash, every fixed window of the map
// between them included.
inline constexpr premem::Window kOpenBusChipsetRange = {premem::kSidebandWindow.base,
                                                        0xFF000000 - premem::kSidebandWindow.base};
static_assert(kOpenBusChipsetRange.Contains(premem::kLocalApicWindow.end() - 1) &&
                  kOpenBusChipsetRange.Contains(premem::kSaWindow91000.end() - 1),
              "the open bus must answer the fixed windows the module reaches");
static_assert(!premem::Overlap(kOpenBusChipsetRange, premem::kFlashWindow),
              "the open bus must leave the flash to the flash");

class OpenBus : public Device {
 public:
  OpenBus(const char* name, bool ones) : name_(name), ones_(ones) {}
  const char* name() const override { return name_; }
  uint64_t Read(uint32_t, unsigned width) override {
    return ones_ ? (width == 8 ? ~0ull : (1ull << (8 * width)) - 1) : 0;
  }
  void Write(uint32_t, unsigned, uint64_t) override {}

 private:
  const char* name_;
  bool ones_;
};

// Maps the open bus over everything the module reaches: configuration space
// of bus 0 through the module's ECAM window (the virtual machine decodes it
// elsewhere), the sideband window and fixed chipset ranges
// (kOpenBusChipsetRange) and every I/O port, the PM timer included. A later mapping wins, so it
// goes on after every other device.
inline void AddOpenBus(Machine& m) {
  auto* memory = m.Add<OpenBus>("vm memory bus", false);
  auto* ports = m.Add<OpenBus>("vm ports", true);
  for (uint8_t device = 0; device < 32; ++device) {
    for (uint8_t function = 0; function < 8; ++function) m.MapPci(0, device, function, memory);
  }
  m.MapMmio(uint32_t(kOpenBusChipsetRange.base), uint32_t(kOpenBusChipsetRange.size), memory);
  m.MapIo(0, 0x10000, ports);
}

}  // namespace sim
