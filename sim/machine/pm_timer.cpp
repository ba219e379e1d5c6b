/*
 * Serves reads of the timer register by shifting the current count until the addressed byte is
 * lowest.
 */
#include "sim/machine/pm_timer.h"

namespace sim {

uint64_t PmTimer::Read(uint32_t offset, unsigned width) {
  return offset < kSize ? uint64_t{Value()} >> (8 * offset) : 0;
}

PmTimer* AddPmTimer(Machine& machine, uint16_t port) {
  PmTimer* timer = machine.Add<PmTimer>(machine.clock());
  machine.MapIo(port, PmTimer::kSize, timer);
  return timer;
}

}  // namespace sim
