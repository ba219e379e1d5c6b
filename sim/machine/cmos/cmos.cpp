/*
 * Models the CMOS RAM as two 128-byte banks, each reached through an index port and a data port. A
 * write to an index port picks the cell that later accesses to the matching data port read or
 * write, so the index has to come first. Registers A, C and D get special handling on reads, while
 * data writes store the byte as given and are counted per cell.
 */
#include "sim/machine/cmos/cmos.h"

namespace sim {

namespace {

// Offsets from 0x70.
constexpr uint32_t kLowerIndex = 0;
constexpr uint32_t kLowerData = 1;
constexpr uint32_t kUpperIndex = 2;
constexpr uint32_t kUpperData = 3;
constexpr uint32_t kAliasOffset = 4;  // 0x74-0x77 mirror 0x70-0x73
constexpr uint8_t kIndexMask = 0x7F;
constexpr uint8_t kValidRam = 0x80;

}  // namespace

void Cmos::SetTime(uint8_t second, uint8_t minute, uint8_t hour, uint8_t day, uint8_t month,
                   uint8_t year) {
  ram_[0x00] = second;
  ram_[0x02] = minute;
  ram_[0x04] = hour;
  ram_[0x07] = day;
  ram_[0x08] = month;
  ram_[0x09] = year;
}

uint8_t* Cmos::Selected(uint32_t data_offset) {
  if (data_offset == kLowerData) return &ram_[lower_index_ & kIndexMask];
  return &ram_[0x80 | (upper_index_ & kIndexMask)];
}

uint64_t Cmos::Read(uint32_t offset, unsigned width) {
  // Offset 6 (port 0x76) becomes 2, the upper index port.
  const uint32_t port = offset % kAliasOffset;
  if (port == kLowerIndex) return lower_index_;
  if (port == kUpperIndex) return upper_index_;
  uint8_t* byte = Selected(port);
  const uint8_t index = static_cast<uint8_t>(byte - ram_);
  if (index == kRegisterA) {
    ++register_a_reads_;
    uint8_t value = static_cast<uint8_t>(*byte & ~kUpdateInProgress);
    // Each read uses up one of the pending updating reads, unless the count is kForever.
    if (updating_reads_ > 0) {
      value |= kUpdateInProgress;
      if (updating_reads_ != kForever) --updating_reads_;
    }
    return value;
  }
  if (index == kRegisterC) {
    // Reading clears the register, so a second read returns 0 until something is written to it.
    const uint8_t value = *byte;
    *byte = 0;
    return value;
  }
  if (index == kRegisterD) return *byte | kValidRam;
  return *byte;
}

void Cmos::Write(uint32_t offset, unsigned width, uint64_t value) {
  const uint8_t v = static_cast<uint8_t>(value);
  const uint32_t port = offset % kAliasOffset;
  if (port == kLowerIndex) {
    lower_index_ = v;
    return;
  }
  if (port == kUpperIndex) {
    upper_index_ = v;
    return;
  }
  uint8_t* byte = Selected(port);
  ++writes_[byte - ram_];
  *byte = v;
}

Cmos* AddCmos(Machine& machine) {
  Cmos* cmos = machine.Add<Cmos>();
  machine.MapIo(Cmos::kFirstPort, Cmos::kPorts, cmos);
  return cmos;
}

}  // namespace sim
