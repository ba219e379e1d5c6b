/*
 * Handles writes to the 8254 counters and to the reset port. A counter's high_next flag carries
 * the byte order from one data write to the next, and a control word restarts it.
 */
#include "sim/machine/chipset/legacy_ports.h"

#include "sim/machine/machine_exceptions.h"

namespace sim {

uint64_t Pit8254::Read(uint32_t offset, unsigned width) {
  if (offset >= 3) return 0xFF;
  return counters_[offset].count & 0xFF;
}

void Pit8254::Write(uint32_t offset, unsigned width, uint64_t value) {
  const uint8_t byte = static_cast<uint8_t>(value);
  if (offset == 3) {
    const unsigned select = byte >> 6;
    if (select == 3) return;  // read-back command: nothing latched here
    const uint8_t access = (byte >> 4) & 3;
    if (access == 0) return;  // counter latch command
    Counter& c = counters_[select];
    c.programmed = true;
    c.access = access;
    c.mode = (byte >> 1) & 7;
    c.bcd = (byte & 1) != 0;
    c.high_next = access == 2;
    return;
  }
  if (offset > 2) return;
  Counter& c = counters_[offset];
  if (c.high_next) {
    c.count = static_cast<uint16_t>((c.count & 0x00FF) | byte << 8);
    c.high_next = false;
    if (c.access == 2) c.high_next = true;
  } else {
    c.count = static_cast<uint16_t>((c.count & 0xFF00) | byte);
    // With access 3, writing 0x34 and then 0x12 loads 0x1234.
    if (c.access == 3) c.high_next = true;
  }
}

ResetControl::ResetControl() : RegisterBlock("reset control") { Define(0, 1, 0, 0x0E); }

void ResetControl::Write(uint32_t offset, unsigned width, uint64_t value) {
  // Storing and counting come before the throw, which leaves this method, so the byte and the
  // count are still there after the run ends.
  RegisterBlock::Write(offset, width, value);
  if ((value & kResetCpu) == 0) return;
  ++resets_;
  throw ResetRequested(static_cast<uint8_t>(value));
}

}  // namespace sim
