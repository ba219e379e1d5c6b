// The registers of one sideband port id: a sparse file of 32-bit registers,
// each with its reset value, its writable bits and optional hooks. Accesses of
// 1 or 2 bytes reach the bytes of the containing register; an 8-byte access
// covers two registers. Strict by default: an offset with no defined register
// is declined, so the bus reports it as unclaimed.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>

#include "sim/machine/machine.h"

namespace sim {

class SidebandRegisters : public Device {
 public:
  SidebandRegisters(std::string name, uint8_t port_id);

  const char* name() const override { return name_.c_str(); }
  uint8_t port_id() const { return port_id_; }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool Claims(uint32_t offset, unsigned width) const override;

  // Defines (or redefines) the register at a 4-byte aligned offset.
  void Define(uint16_t offset, uint32_t reset_value, uint32_t writable = 0xFFFFFFFF);
  bool Defined(uint16_t offset) const { return registers_.count(Align(offset)) != 0; }
  // Raw state, bypassing masks and hooks; Set defines the register if needed.
  void Set(uint16_t offset, uint32_t value);
  uint32_t Get(uint16_t offset) const;
  // Not strict: undefined registers read 0 and a write defines them.
  void set_strict(bool strict) { strict_ = strict; }

  // Called after a write has been stored, with the register's new value.
  using WriteHook = std::function<void(uint16_t offset, uint32_t value)>;
  void OnWrite(uint16_t offset, WriteHook hook);
  // Replaces the value a read sees; gets the stored value.
  using ReadHook = std::function<uint32_t(uint16_t offset, uint32_t stored)>;
  void OnRead(uint16_t offset, ReadHook hook);

 private:
  struct Register {
    uint32_t value;
    uint32_t writable;
  };
  static uint16_t Align(uint32_t offset) { return static_cast<uint16_t>(offset & ~3u); }
  uint32_t ReadRegister(uint16_t offset);
  void WriteBytes(uint16_t offset, unsigned first_byte, unsigned count, uint32_t bytes);

  std::string name_;
  uint8_t port_id_;
  bool strict_ = true;
  std::map<uint16_t, Register> registers_;
  std::map<uint16_t, WriteHook> write_hooks_;
  std::map<uint16_t, ReadHook> read_hooks_;
};

}  // namespace sim
