/*
 * Keeps registers in a map keyed by start offset and routes each bus access to the one register
 * that wholly contains it. Bus reads and writes bring time-dependent state up to date first; a
 * write then applies the writable and write-one-to-clear masks and ends with the register's hook.
 * Set and Get reach the stored value without sync or hook, so Sync and hooks can use them without
 * recursing. A register must be defined before it is set or hooked.
 */
#include "sim/machine/chipset/register_block.h"

#include <stdio.h>
#include <stdlib.h>

namespace sim {

namespace {

// Shifting a 32-bit value by 32 is undefined, so width 4 is handled apart; width 2 gives 0xFFFF.
uint32_t Lanes(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

}  // namespace

void RegisterBlock::Define(uint32_t offset, unsigned width, uint32_t reset_value, uint32_t writable,
                           uint32_t write_one_to_clear) {
  if (width != 1 && width != 2 && width != 4) {
    fprintf(stderr, "RegisterBlock %s: register width %u\n", name_.c_str(), width);
    abort();
  }
  // Defining an offset again replaces its register and drops any hook it had.
  registers_[offset] = {width, reset_value & Lanes(width), writable & Lanes(width),
                        write_one_to_clear & Lanes(width), nullptr};
}

const RegisterBlock::Register* RegisterBlock::Find(uint32_t offset, unsigned width) const {
  auto it = registers_.upper_bound(offset);
  if (it == registers_.begin()) return nullptr;
  --it;
  // In a 2-byte register at 4, one byte at 5 fits (6 <= 6) but two bytes do not (7 > 6).
  if (offset + width > it->first + it->second.width) return nullptr;
  return &it->second;
}

RegisterBlock::Register* RegisterBlock::Find(uint32_t offset, unsigned width, uint32_t* start) {
  auto it = registers_.upper_bound(offset);
  if (it == registers_.begin()) return nullptr;
  --it;
  if (offset + width > it->first + it->second.width) return nullptr;
  *start = it->first;
  return &it->second;
}

bool RegisterBlock::Claims(uint32_t offset, unsigned width) const {
  return Find(offset, width) != nullptr;
}

void RegisterBlock::Set(uint32_t offset, uint32_t value) {
  auto it = registers_.find(offset);
  if (it == registers_.end()) {
    fprintf(stderr, "RegisterBlock %s: no register at 0x%x\n", name_.c_str(), offset);
    abort();
  }
  it->second.value = value & Lanes(it->second.width);
}

uint32_t RegisterBlock::Get(uint32_t offset) const {
  auto it = registers_.find(offset);
  return it == registers_.end() ? 0 : it->second.value;
}

void RegisterBlock::OnWrite(uint32_t offset, WriteHook hook) {
  auto it = registers_.find(offset);
  if (it == registers_.end()) {
    fprintf(stderr, "RegisterBlock %s: hook on no register at 0x%x\n", name_.c_str(), offset);
    abort();
  }
  it->second.hook = std::move(hook);
}

uint64_t RegisterBlock::Read(uint32_t offset, unsigned width) {
  Sync();
  uint32_t start = 0;
  Register* reg = Find(offset, width, &start);
  if (reg == nullptr) return ~0ull;
  return (reg->value >> (8 * (offset - start))) & Lanes(width);
}

void RegisterBlock::Write(uint32_t offset, unsigned width, uint64_t value) {
  Sync();
  uint32_t start = 0;
  Register* reg = Find(offset, width, &start);
  if (reg == nullptr) return;
  const unsigned shift = 8 * (offset - start);
  const uint32_t lanes = Lanes(width) << shift;
  const uint32_t bits = (static_cast<uint32_t>(value) << shift) & lanes;
  const uint32_t plain = reg->writable & ~reg->write_one_to_clear & lanes;
  const uint32_t before = reg->value;
  uint32_t next = (before & ~plain) | (bits & plain);
  // A one clears its bit and a zero keeps it: writing 0x8000 over 0x8001 leaves 0x0001 where both
  // bits clear this way.
  next &= ~(bits & reg->write_one_to_clear);
  reg->value = next;
  if (reg->hook) {
    WriteHook hook = reg->hook;  // a hook may redefine registers
    hook(before, next);
  }
}

}  // namespace sim
