/*
 * Keeps registers in a vector sorted by start offset and applies masked accesses to them. Read and
 * Write call Sync first, then find the register enclosing the access; Set, Get and OnWrite need
 * its exact start offset and skip Sync and the writable masks. A register must be defined before
 * Set or OnWrite names it, since both abort otherwise, while Get returns 0.
 */
#include "sim/machine/chipset/register_block.h"

#include <stdio.h>
#include <stdlib.h>

namespace sim {

namespace {

// Width 4 is handled apart because shifting a 32-bit value by 32 is undefined; Lanes(2) is 0xFFFF.
uint32_t Lanes(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

}  // namespace

void RegisterBlock::Define(uint32_t offset, unsigned width, uint32_t reset_value, uint32_t writable,
                           uint32_t write_one_to_clear) {
  if (width != 1 && width != 2 && width != 4) {
    fprintf(stderr, "RegisterBlock %s: register width %u\n", name_, width);
    abort();
  }
  Register r = {offset,
                width,
                reset_value & Lanes(width),
                writable & Lanes(width),
                write_one_to_clear & Lanes(width),
                nullptr};
  last_ = 0;  // indices move
  auto it = registers_.begin();
  while (it != registers_.end() && it->start < offset) ++it;
  // The replacement carries an empty hook, so a redefined register runs none until OnWrite is
  // called again.
  if (it != registers_.end() && it->start == offset) {
    *it = std::move(r);  // redefined
  } else {
    registers_.insert(it, std::move(r));
  }
}

size_t RegisterBlock::Scan(uint32_t offset) const {
  const size_t count = registers_.size();
  size_t i = 0;
  while (i < count && registers_[i].start <= offset) ++i;
  if (i == 0) return count;
  last_ = i - 1;
  return last_;
}

RegisterBlock::Register* RegisterBlock::At(uint32_t offset) const {
  for (const Register& r : registers_) {
    if (r.start == offset) return const_cast<Register*>(&r);
  }
  return nullptr;
}

bool RegisterBlock::Claims(uint32_t offset, unsigned width) const {
  return Containing(offset, width) != nullptr;
}

void RegisterBlock::Set(uint32_t offset, uint32_t value) {
  Register* r = At(offset);
  if (r == nullptr) {
    fprintf(stderr, "RegisterBlock %s: no register at 0x%x\n", name_, offset);
    abort();
  }
  r->value = value & Lanes(r->width);
}

uint32_t RegisterBlock::Get(uint32_t offset) const {
  const Register* r = At(offset);
  return r == nullptr ? 0 : r->value;
}

void RegisterBlock::OnWrite(uint32_t offset, WriteHook hook) {
  Register* r = At(offset);
  if (r == nullptr) {
    fprintf(stderr, "RegisterBlock %s: hook on no register at 0x%x\n", name_, offset);
    abort();
  }
  r->hook = std::move(hook);
}

uint64_t RegisterBlock::Read(uint32_t offset, unsigned width) {
  Sync(offset, width);
  const Register* reg = Containing(offset, width);
  if (reg == nullptr) return ~0ull;
  return (reg->value >> (8 * (offset - reg->start))) & Lanes(width);
}

void RegisterBlock::Write(uint32_t offset, unsigned width, uint64_t value) {
  Sync(offset, width);
  Register* reg = Containing(offset, width);
  if (reg == nullptr) return;
  // A one-byte write at offset 5 to a two-byte register starting at 4 gives shift 8 and lanes
  // 0xFF00, so the low byte is kept.
  const unsigned shift = 8 * (offset - reg->start);
  const uint32_t lanes = Lanes(width) << shift;
  const uint32_t bits = (static_cast<uint32_t>(value) << shift) & lanes;
  // Write-one-to-clear wins over writable: a write can clear a bit in both masks but not set it.
  // If such a register holds 0x0008, writing 0x0008 leaves 0 and writing 0 leaves 0x0008.
  const uint32_t plain = reg->writable & ~reg->write_one_to_clear & lanes;
  const uint32_t before = reg->value;
  uint32_t next = (before & ~plain) | (bits & plain);
  next &= ~(bits & reg->write_one_to_clear);
  reg->value = next;
  if (reg->hook) {
    WriteHook hook = reg->hook;  // a hook may redefine registers
    hook(before, next);
  }
}

}  // namespace sim
