/*
 * Turns what software writes into configuration registers into bus mappings. Each function derives
 * a decode base from its enable bit and base register, 0 meaning closed, and its Remap() drops the
 * old mapping before making a new one. Remap() runs from write hooks or, for SMBus, after each
 * write; values preset with Set() need an explicit Remap() call. The device 22 control word is a
 * separate device that works out its busy bit from the virtual clock whenever it is read.
 */
#include "sim/machine/chipset/pch_functions.h"

namespace sim {

void MapIoWindow(Machine& machine, Device* device, bool open, uint32_t base, uint32_t size) {
  // Unmapping comes first, so a closed or moved window leaves nothing at its old ports.
  machine.Unmap(device);
  // A block may end exactly at the limit: base 0xFFE0 with 32 ports gives 0x10000 and is mapped.
  if (!open || base == 0 || base + size > 0x10000) return;
  machine.MapIo(static_cast<uint16_t>(base), size, device);
}

// ---- 0:31.2 ----

PmcFunction::PmcFunction(Machine& machine, uint16_t vendor_id, uint16_t device_id,
                         Device* acpi_block, Device* memory_window)
    : PciConfigSpace("pmc 0:31.2", vendor_id, device_id),
      machine_(machine),
      acpi_block_(acpi_block),
      memory_window_(memory_window) {
  // Only bits 8..15 take writes and bit 0 stays 1, so writing 0x1800 reads back 0x1801.
  SetWritable(kAcpiBase, 4, 0x0000FF00);
  Set(kAcpiBase, 4, 0x00000001);
  SetWritable(kMemoryBase, 4, 0xFFFF0000);
  OnWrite(kAcpiBase, 2, [this](uint32_t, unsigned, uint64_t) { Remap(); });
  OnWrite(kControl, 2, [this](uint32_t, unsigned, uint64_t) { Remap(); });
  OnWrite(kMemoryBase, 4, [this](uint32_t, unsigned, uint64_t) { Remap(); });
}

uint16_t PmcFunction::acpi_decode_base() const {
  if ((Get8(kControl) & kAcpiEnable) == 0) return 0;
  return Get16(kAcpiBase) & 0xFF00;
}

uint32_t PmcFunction::memory_decode_base() const {
  if ((Get16(kControl) & kMemoryEnable) == 0) return 0;
  return Get32(kMemoryBase) & 0xFFFF0000;
}

void PmcFunction::Remap() {
  const uint16_t base = acpi_decode_base();
  MapIoWindow(machine_, acpi_block_, base != 0, base, 0x100);
  // The memory window is optional; without one only the I/O block follows the registers.
  if (memory_window_ == nullptr) return;
  machine_.Unmap(memory_window_);
  if (const uint32_t window = memory_decode_base())
    machine_.MapMmio(window, kMemoryWindowSize, memory_window_);
}

// ---- 0:31.4 ----

SmbusFunction::SmbusFunction(Machine& machine, uint16_t vendor_id, uint16_t device_id,
                             Device* timer_block)
    : PciConfigSpace("smbus 0:31.4", vendor_id, device_id),
      machine_(machine),
      timer_block_(timer_block) {
  SetWritable(kHostBase, 4, 0x0000FFE0);
  Set(kHostBase, 4, 0x00000001);
  SetWritable(kBlockBase, 4, 0x0000FFE0);
  Set(kBlockBase, 4, 0x00000001);
  SetWritable(kBlockControl, 4, kBlockEnable | kBlockLock);
}

void SmbusFunction::Write(uint32_t offset, unsigned width, uint64_t value) {
  // The lock freezes the block base and its control until reset.
  const bool touches_block = offset < kBlockControl + 2 && kBlockBase < offset + width;
  // The overlap test covers 0x50..0x55 at any width: one byte at 0x55 counts, one at 0x56 does
  // not. The lock is checked before storing, so the write that sets it still takes effect.
  if (touches_block && block_locked()) {
    uint64_t keep = Get(offset, width);
    PciConfigSpace::Write(offset, width, keep);
  } else {
    PciConfigSpace::Write(offset, width, value);
  }
  // Remapping after each write covers the command register, both bases and the block control
  // without separate hooks.
  Remap();
}

void SmbusFunction::AttachIoBlock(Device* host_block, uint32_t size) {
  // Remap() knows only the current block, so the previous one has to be unmapped before the
  // pointer changes.
  if (host_block_ != nullptr) machine_.Unmap(host_block_);
  host_block_ = host_block;
  host_block_size_ = size;
  Remap();
}

uint16_t SmbusFunction::host_decode_base() const {
  if ((Get16(kCommand) & kCommandIoSpace) == 0) return 0;
  return Get16(kHostBase) & 0xFFE0;
}

uint16_t SmbusFunction::timer_decode_base() const {
  if ((Get16(kBlockControl) & kBlockEnable) == 0) return 0;
  return Get16(kBlockBase) & 0xFFE0;
}

void SmbusFunction::Remap() {
  if (host_block_ != nullptr) {
    const uint16_t base = host_decode_base();
    MapIoWindow(machine_, host_block_, base != 0, base, host_block_size_);
  }
  if (timer_block_ != nullptr) {
    const uint16_t base = timer_decode_base();
    MapIoWindow(machine_, timer_block_, base != 0, base, kTimerBlockSize);
  }
}

// ---- device 22 ----

Dev22Control::Dev22Control(std::string_view name, const Clock& clock, uint32_t reset_value,
                           uint64_t initial_busy_ns, uint64_t busy_ns, bool busy_forever)
    : name_(name),
      clock_(clock),
      value_(reset_value & ~kBusy),
      busy_until_ns_(initial_busy_ns),
      busy_ns_(busy_ns),
      busy_forever_(busy_forever) {}

// The end time itself is already ready: with 5000, the function is busy at 4999 ns and idle at
// 5000.
bool Dev22Control::busy() const { return busy_forever_ || clock_.now_ns() < busy_until_ns_; }

uint64_t Dev22Control::Read(uint32_t offset, unsigned width) {
  const uint32_t word = value_ | (busy() ? kBusy : 0);
  return word >> (8 * (offset - kOffset));
}

void Dev22Control::Write(uint32_t offset, unsigned width, uint64_t value) {
  ++writes_;
  const unsigned shift = 8 * (offset - kOffset);
  // Moves the written bytes to their place in the word: two bytes at 0x802 give shift 16 and lanes
  // 0xFFFF0000. Width 4 is handled apart because shifting a 32-bit value by 32 is undefined.
  const uint32_t lanes = (width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1) << shift;
  const uint32_t bits = static_cast<uint32_t>(value << shift) & lanes & ~kBusy;
  const uint32_t next = (value_ & ~(lanes & ~kBusy)) | bits;
  // Only a change of bit 2 starts a busy period; rewriting the same value leaves the end time
  // alone.
  if ((next ^ value_) & kIdleRequest) busy_until_ns_ = clock_.now_ns() + busy_ns_;
  value_ = next;
}

Dev22Function::Dev22Function(Machine& machine, uint8_t function, uint16_t vendor_id,
                             uint16_t device_id, Dev22Control* control)
    : PciConfigSpace((DeviceName() << "device 22 function " << Dec{function}).view(), vendor_id,
                     device_id),
      machine_(machine),
      control_(control) {
  SetWritable(kBarLow, 4, ~(kWindowSize - 1));
  Set(kBarLow, 4, kBar64Type);
  SetWritable(kBarHigh, 4, 0xFFFFFFFF);
  OnWrite(kCommand, 2, [this](uint32_t, unsigned, uint64_t) { Remap(); });
  OnWrite(kBarLow, 8, [this](uint32_t, unsigned, uint64_t) { Remap(); });
}

uint64_t Dev22Function::window_base() const {
  if ((Get16(kCommand) & kCommandMemorySpace) == 0) return 0;
  // The type bits must be masked off, or an unassigned BAR, which reads 0x4, would count as a
  // nonzero base.
  return (uint64_t{Get32(kBarHigh)} << 32) | (Get32(kBarLow) & 0xFFFFFFF0);
}

void Dev22Function::Remap() {
  machine_.Unmap(control_);
  const uint64_t base = window_base();
  if (base == 0 || base + kWindowSize > 0x100000000ull) return;
  // Inside the ECAM or sideband windows the bus would never reach it.
  machine_.MapMmio(static_cast<uint32_t>(base), kWindowSize, control_);
}

}  // namespace sim
