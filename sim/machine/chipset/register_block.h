// A block of fixed-width registers at byte offsets (an I/O block or a small
// memory window): each register has its reset value, its writable bits and
// its write-one-to-clear bits. An access must lie inside one register (a byte
// of a 16-bit register is fine); any other offset is declined, so the bus
// reports it as unclaimed.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

class RegisterBlock : public Device {
 public:
  // `name` is a string that outlives the block (a literal): it is kept, not
  // copied.
  explicit RegisterBlock(const char* name) : name_(name) {}

  const char* name() const override { return name_; }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool Claims(uint32_t offset, unsigned width) const override;

  // `width` bytes (1, 2 or 4) at `offset`.
  void Define(uint32_t offset, unsigned width, uint32_t reset_value, uint32_t writable = 0xFFFFFFFF,
              uint32_t write_one_to_clear = 0);
  // Raw state of the register starting at `offset`, bypassing masks.
  void Set(uint32_t offset, uint32_t value);
  uint32_t Get(uint32_t offset) const;

  // Called after a write to the register at `offset` has been stored, with
  // the register's value before and after.
  using WriteHook = std::function<void(uint32_t before, uint32_t after)>;
  void OnWrite(uint32_t offset, WriteHook hook);

 protected:
  // Brings time-dependent state up to date before an access of `width`
  // bytes at `offset`.
  virtual void Sync(uint32_t offset, unsigned width) {}

 private:
  struct Register {
    uint32_t start;
    unsigned width;
    uint32_t value;
    uint32_t writable;
    uint32_t write_one_to_clear;
    WriteHook hook;
  };
  // The register an access of `width` bytes at `offset` lies in, or null.
  // The one the previous access found (a poll, or the bus asking Claims
  // before Read) is checked first.
  Register* Containing(uint32_t offset, unsigned width) const {
    const size_t i = last_;
    const size_t count = registers_.size();
    const bool still = i < count && registers_[i].start <= offset &&
                       (i + 1 == count || registers_[i + 1].start > offset);
    return Inside(still ? i : Scan(offset), offset, width);
  }
  // The index of the last register starting at or below `offset` (remembered
  // in last_), or registers_.size() when there is none.
  size_t Scan(uint32_t offset) const;
  Register* Inside(size_t i, uint32_t offset, unsigned width) const {
    if (i == registers_.size()) return nullptr;
    const Register& r = registers_[i];
    if (offset + width > r.start + r.width) return nullptr;
    return const_cast<Register*>(&r);
  }
  // The register starting at `offset`, or null.
  Register* At(uint32_t offset) const;

  const char* name_;
  // By start offset. A block has a handful of registers, defined when it is
  // built: a scan of a short array beats a tree.
  std::vector<Register> registers_;
  mutable size_t last_ = 0;  // the register the last access was in
};

}  // namespace sim
