/*
 * Holds 32-bit registers in a map keyed by aligned offset and splits each bus access into pieces
 * that stay within one register. Read gathers its pieces through ReadRegister and Write hands them
 * to WriteBytes, and both run the hook of the register touched. Hooks sit in maps of their own, so
 * they can be installed before a register is defined and survive its redefinition.
 */
#include "sim/machine/sideband_registers.h"

namespace sim {

SidebandRegisters::SidebandRegisters(std::string name, uint8_t port_id)
    : name_(std::move(name)), port_id_(port_id) {}

void SidebandRegisters::Define(uint16_t offset, uint32_t reset_value, uint32_t writable) {
  registers_[Align(offset)] = {reset_value, writable};
}

void SidebandRegisters::Set(uint16_t offset, uint32_t value) {
  auto it = registers_.find(Align(offset));
  if (it == registers_.end()) {
    // A register created here is fully writable; an existing one keeps its writable mask.
    Define(offset, value);
    return;
  }
  it->second.value = value;
}

uint32_t SidebandRegisters::Get(uint16_t offset) const {
  auto it = registers_.find(Align(offset));
  return it == registers_.end() ? 0 : it->second.value;
}

bool SidebandRegisters::Claims(uint32_t offset, unsigned width) const {
  if (!strict_) return true;
  const uint32_t last = offset + width - 1;
  for (uint32_t reg = offset & ~3u; reg <= last; reg += 4) {
    // The range check comes before the cast, which would otherwise wrap 0x10000 to register 0.
    if (reg > 0xFFFF || registers_.count(static_cast<uint16_t>(reg)) == 0) return false;
  }
  return true;
}

uint32_t SidebandRegisters::ReadRegister(uint16_t offset) {
  const uint32_t stored = Get(offset);
  auto hook = read_hooks_.find(offset);
  if (hook == read_hooks_.end()) return stored;
  ReadHook copy = hook->second;  // a hook may add hooks
  return copy(offset, stored);
}

uint64_t SidebandRegisters::Read(uint32_t offset, unsigned width) {
  uint64_t value = 0;
  for (unsigned done = 0; done < width;) {
    const uint16_t reg = Align(offset + done);
    const unsigned first = (offset + done) & 3;
    // Takes what is left of the access or of the register, whichever is smaller. Four bytes at
    // 0x22 become two from 0x20 and two from 0x24.
    const unsigned count = width - done < 4 - first ? width - done : 4 - first;
    const uint64_t bytes = ReadRegister(reg) >> (8 * first);
    const uint64_t mask = count == 4 ? 0xFFFFFFFFull : (1ull << (8 * count)) - 1;
    value |= (bytes & mask) << (8 * done);
    done += count;
  }
  return value;
}

void SidebandRegisters::WriteBytes(uint16_t offset, unsigned first_byte, unsigned count,
                                   uint32_t bytes) {
  auto it = registers_.find(offset);
  if (it == registers_.end()) it = registers_.emplace(offset, Register{0, 0xFFFFFFFF}).first;
  // A full register is a separate case because shifting a 32-bit one by 32 is undefined. Two bytes
  // from byte 2 give 0xFFFF0000.
  const uint32_t lane = (count == 4 ? 0xFFFFFFFFu : (1u << (8 * count)) - 1) << (8 * first_byte);
  const uint32_t mask = lane & it->second.writable;
  it->second.value = (it->second.value & ~mask) | ((bytes << (8 * first_byte)) & mask);
  const uint32_t now = it->second.value;
  auto hook = write_hooks_.find(offset);
  if (hook == write_hooks_.end()) return;
  // The copy keeps the callable alive if the hook replaces itself through OnWrite.
  WriteHook copy = hook->second;
  copy(offset, now);
}

void SidebandRegisters::Write(uint32_t offset, unsigned width, uint64_t value) {
  for (unsigned done = 0; done < width;) {
    const uint16_t reg = Align(offset + done);
    const unsigned first = (offset + done) & 3;
    const unsigned count = width - done < 4 - first ? width - done : 4 - first;
    // In an 8-byte write, the first register's hook runs before the second register is stored.
    WriteBytes(reg, first, count, static_cast<uint32_t>(value >> (8 * done)));
    done += count;
  }
}

void SidebandRegisters::OnWrite(uint16_t offset, WriteHook hook) {
  // One hook per register: a second call replaces the first.
  write_hooks_[Align(offset)] = std::move(hook);
}

void SidebandRegisters::OnRead(uint16_t offset, ReadHook hook) {
  read_hooks_[Align(offset)] = std::move(hook);
}

}  // namespace sim
