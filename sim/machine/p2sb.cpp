/*
 * Builds the bridge from a generic configuration space and adds two behaviours: reads give all
 * ones while the hide bit is set, and the gate handed to the machine re-evaluates the command and
 * base registers on each call.
 */
#include "sim/machine/p2sb.h"

namespace sim {

P2sbFunction::P2sbFunction(uint16_t vendor_id, uint16_t device_id)
    : PciConfigSpace("p2sb 0:31.1", vendor_id, device_id) {
  SetWritable(kSidebandBar, 4, kBarWritable);
}

uint64_t P2sbFunction::Read(uint32_t offset, unsigned width) {
  if (hidden()) return ~0ull;
  return PciConfigSpace::Read(offset, width);
}

bool P2sbFunction::WindowOpen() const {
  const bool memory_enabled = (Get16(kCommand) & kCommandMemorySpace) != 0;
  // The base must match exactly: 0xFC000000 leaves the window closed.
  return memory_enabled && (Get32(kSidebandBar) & kBarBaseMask) == Machine::kSidebandBase;
}

P2sbFunction* AddP2sb(Machine& machine, uint16_t vendor_id, uint16_t device_id) {
  P2sbFunction* p2sb = machine.Add<P2sbFunction>(vendor_id, device_id);
  machine.MapPci(P2sbFunction::kBus, P2sbFunction::kDevice, P2sbFunction::kFunction, p2sb);
  machine.set_sideband_gate([p2sb] { return p2sb->WindowOpen(); });
  return p2sb;
}

}  // namespace sim
