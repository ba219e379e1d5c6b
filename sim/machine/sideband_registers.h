// The registers of one sideband port id: a sparse file of 32-bit registers,
// each with its reset value, its writable bits and optional hooks. Accesses of
// 1 or 2 bytes reach the bytes of the containing register; an 8-byte access
// covers two registers. Strict by default: an offset with no defined register
// is declined, so the bus reports it as unclaimed.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "sim/machine/device_name.h"
#include "sim/machine/machine.h"

namespace sim {

class SidebandRegisters : public Device {
 public:
  // The name is copied (DeviceName's length at most).
  SidebandRegisters(std::string_view name, uint8_t port_id);

  const char* name() const override { return name_.c_str(); }
  uint8_t port_id() const { return port_id_; }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool Claims(uint32_t offset, unsigned width) const override;

  // Defines (or redefines) the register at a 4-byte aligned offset.
  void Define(uint16_t offset, uint32_t reset_value, uint32_t writable = 0xFFFFFFFF);
  bool Defined(uint16_t offset) const { return Find(offset) != nullptr; }
  // Raw state, bypassing masks and hooks; Set defines the register if needed.
  void Set(uint16_t offset, uint32_t value);
  uint32_t Get(uint16_t offset) const {
    const Register* r = Find(Align(offset));
    return r == nullptr ? 0 : r->value;
  }
  // Not strict: undefined registers read 0 and a write defines them.
  void set_strict(bool strict) { strict_ = strict; }

  // Called after a write has been stored, with the register's new value.
  using WriteHook = std::function<void(uint16_t offset, uint32_t value)>;
  void OnWrite(uint16_t offset, WriteHook hook);
  // Replaces the value a read sees; gets the stored value.
  using ReadHook = std::function<uint32_t(uint16_t offset, uint32_t stored)>;
  void OnRead(uint16_t offset, ReadHook hook);

 protected:
  // A subclass's own one-byte note on a defined register (its kind), kept
  // with the register so that an access finds it without another lookup.
  uint8_t Tag(uint16_t offset) const {
    const Register* r = Find(Align(offset));
    return r == nullptr ? 0 : r->tag;
  }
  void SetTag(uint16_t offset, uint8_t tag) {
    if (Register* r = Find(Align(offset))) r->tag = tag;
  }
  // Define with the register's tag in one step (all bits writable).
  void DefineTagged(uint16_t offset, uint32_t reset_value, uint8_t tag) {
    Register& r = Make(Align(offset));
    r.value = reset_value;
    r.writable = 0xFFFFFFFF;
    r.tag = tag;
  }
  // Whether the whole register at a 4-byte aligned offset is defined, and
  // its value and tag when it is: a subclass's access of one register looks
  // it up once.
  struct View {
    uint32_t value;
    uint8_t tag;
    bool read_hook;  // a read sees what the hook makes of the value
  };
  bool Look(uint32_t offset, View* view) const {
    const Register* r = offset <= 0xFFFF ? Find(static_cast<uint16_t>(offset)) : nullptr;
    if (r == nullptr) return false;
    *view = {r->value, r->tag, r->read_hook};
    return true;
  }
  // Where the value of the defined register at an aligned offset is kept
  // (null when it is not defined): a register, once defined, stays where it
  // is as long as this object lives.
  const uint32_t* ValueOf(uint16_t offset) const {
    const Register* r = Find(Align(offset));
    return r == nullptr ? nullptr : &r->value;
  }
  // A write of `bytes` to the whole register at an aligned offset, as Write
  // makes it (writable bits, hooks).
  void WriteRegister(uint16_t offset, uint32_t bytes) {
    Register* r = Find(Align(offset));
    if (r == nullptr || r->write_hook) {  // to be made, or hooked: the whole way
      WriteBytes(Align(offset), 0, 4, bytes);
      return;
    }
    r->value = (r->value & ~r->writable) | (bytes & r->writable);
  }

 private:
  struct Register {
    uint32_t value;
    uint32_t writable;
    bool defined;
    bool read_hook;
    bool write_hook;
    uint8_t tag;  // a subclass's note on the register (0 until set)
  };
  // The registers in pages of 256 (1 KiB of offsets), a page made when its
  // first register is defined: a lookup is two loads.
  static constexpr unsigned kPageShift = 10;
  static constexpr unsigned kPages = 0x10000 >> kPageShift;
  struct Page {
    Register registers[1u << (kPageShift - 2)] = {};
  };
  static uint16_t Align(uint32_t offset) { return static_cast<uint16_t>(offset & ~3u); }
  // The slot of the register at an aligned offset (defined or not, hooks
  // may be attached to an undefined one); null when its page was never made.
  Register* Slot(uint16_t offset) const {
    const Page* page = pages_[offset >> kPageShift].get();
    if (page == nullptr) return nullptr;
    return const_cast<Register*>(&page->registers[(offset & ((1u << kPageShift) - 1)) >> 2]);
  }
  Register* Find(uint16_t offset) const {
    Register* r = Slot(offset);
    return r != nullptr && r->defined ? r : nullptr;
  }
  Register& Make(uint16_t offset);
  Register& Hooked(uint16_t offset);
  uint32_t ReadRegister(uint16_t offset);
  void WriteBytes(uint16_t offset, unsigned first_byte, unsigned count, uint32_t bytes);

  DeviceName name_;
  uint8_t port_id_;
  bool strict_ = true;
  std::unique_ptr<Page> pages_[kPages];
  std::map<uint16_t, WriteHook> write_hooks_;
  std::map<uint16_t, ReadHook> read_hooks_;
};

}  // namespace sim
