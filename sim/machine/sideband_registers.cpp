/*
 * Keeps a sparse set of 32-bit registers in pages allocated on demand and splits bus accesses into
 * per-register pieces. Read passes each piece to ReadRegister and Write to WriteBytes, where masks
 * and hooks apply. Hook functions live in maps by aligned offset, while flags in the register slot
 * tell whether a map lookup is needed at all.
 */
#include "sim/machine/sideband_registers.h"

namespace sim {

SidebandRegisters::SidebandRegisters(std::string_view name, uint8_t port_id)
    : name_(name), port_id_(port_id) {}

SidebandRegisters::Register& SidebandRegisters::Make(uint16_t offset) {
  std::unique_ptr<Page>& page = pages_[offset >> kPageShift];
  if (page == nullptr) page = std::make_unique<Page>();
  // Offset 0x1404 is page 5, slot 1. Only the defined flag is set here; value and mask are left
  // for the caller to fill in.
  Register& r = page->registers[(offset & ((1u << kPageShift) - 1)) >> 2];
  r.defined = true;
  return r;
}

void SidebandRegisters::Define(uint16_t offset, uint32_t reset_value, uint32_t writable) {
  // Redefining a register replaces its value and mask but keeps its tag and hooks.
  Register& r = Make(Align(offset));
  r.value = reset_value;
  r.writable = writable;
}

void SidebandRegisters::Set(uint16_t offset, uint32_t value) {
  Register* r = Find(Align(offset));
  if (r == nullptr) {
    Define(offset, value);
    return;
  }
  r->value = value;
}

bool SidebandRegisters::Claims(uint32_t offset, unsigned width) const {
  if (!strict_) return true;
  // The usual access: one whole register.
  if (width == 4 && (offset & 3) == 0 && offset <= 0xFFFF) {
    return Find(static_cast<uint16_t>(offset)) != nullptr;
  }
  const uint32_t last = offset + width - 1;
  // Every register touched must be defined: 4 bytes at offset 2 need both register 0 and register
  // 4.
  for (uint32_t reg = offset & ~3u; reg <= last; reg += 4) {
    if (reg > 0xFFFF || Find(static_cast<uint16_t>(reg)) == nullptr) return false;
  }
  return true;
}

uint32_t SidebandRegisters::ReadRegister(uint16_t offset) {
  // Slot is used instead of Find because a read hook may sit on an undefined register, which then
  // supplies 0 as the stored value.
  const Register* r = Slot(offset);
  if (r == nullptr) return 0;
  const uint32_t stored = r->defined ? r->value : 0;
  if (!r->read_hook) return stored;
  auto hook = read_hooks_.find(offset);
  if (hook == read_hooks_.end()) return stored;
  // Attaching a new hook at this offset assigns over the map entry, which would destroy the
  // function while it runs; the copy survives that.
  ReadHook copy = hook->second;  // a hook may add hooks
  return copy(offset, stored);
}

uint64_t SidebandRegisters::Read(uint32_t offset, unsigned width) {
  if (width == 4 && (offset & 3) == 0) return ReadRegister(Align(offset));  // one whole register
  uint64_t value = 0;
  for (unsigned done = 0; done < width;) {
    const uint16_t reg = Align(offset + done);
    const unsigned first = (offset + done) & 3;
    // A piece ends at the register boundary. Four bytes at offset 6 become the upper two of
    // register 4, then the lower two of register 8.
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
  Register* r = Find(offset);
  if (r == nullptr) {
    // An undefined register springs into being at 0 with all bits writable, so the bytes outside
    // this write read 0.
    r = &Make(offset);
    r->value = 0;
    r->writable = 0xFFFFFFFF;
  }
  // Two bytes from byte 1 give the lane 0x00FFFF00. A count of 4 is handled apart because shifting
  // a 32-bit value by 32 is undefined.
  const uint32_t lane = (count == 4 ? 0xFFFFFFFFu : (1u << (8 * count)) - 1) << (8 * first_byte);
  const uint32_t mask = lane & r->writable;
  r->value = (r->value & ~mask) | ((bytes << (8 * first_byte)) & mask);
  const uint32_t now = r->value;
  if (!r->write_hook) return;
  auto hook = write_hooks_.find(offset);
  if (hook == write_hooks_.end()) return;
  WriteHook copy = hook->second;
  copy(offset, now);
}

void SidebandRegisters::Write(uint32_t offset, unsigned width, uint64_t value) {
  if (width == 4 && (offset & 3) == 0) {  // one whole register
    WriteBytes(Align(offset), 0, 4, static_cast<uint32_t>(value));
    return;
  }
  for (unsigned done = 0; done < width;) {
    const uint16_t reg = Align(offset + done);
    const unsigned first = (offset + done) & 3;
    const unsigned count = width - done < 4 - first ? width - done : 4 - first;
    // Pieces go in ascending order, and a register's hook runs before the next register is stored.
    WriteBytes(reg, first, count, static_cast<uint32_t>(value >> (8 * done)));
    done += count;
  }
}

void SidebandRegisters::OnWrite(uint16_t offset, WriteHook hook) {
  // There is one write hook per register, so a later one replaces the earlier. The slot's flag
  // must be set too, or WriteBytes returns without looking in the map.
  write_hooks_[Align(offset)] = std::move(hook);
  Hooked(Align(offset)).write_hook = true;
}

void SidebandRegisters::OnRead(uint16_t offset, ReadHook hook) {
  read_hooks_[Align(offset)] = std::move(hook);
  Hooked(Align(offset)).read_hook = true;
}

// A hook may be attached before its register is defined; the slot is made
// then, still undefined.
SidebandRegisters::Register& SidebandRegisters::Hooked(uint16_t offset) {
  std::unique_ptr<Page>& page = pages_[offset >> kPageShift];
  if (page == nullptr) page = std::make_unique<Page>();
  return page->registers[(offset & ((1u << kPageShift) - 1)) >> 2];
}

}  // namespace sim
