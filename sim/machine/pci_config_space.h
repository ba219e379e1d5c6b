// A PCI function's 4 KiB configuration space as a byte array: little-endian
// accesses of 1, 2, 4 or 8 bytes, a per-bit writable mask (identification
// registers are read-only), optional write-one-to-clear bits and per-register
// hooks. The PCH function models are built on it.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

class PciConfigSpace : public Device {
 public:
  static constexpr uint32_t kSize = 4096;
  // Standard header registers.
  static constexpr uint32_t kVendorId = 0x00;
  static constexpr uint32_t kDeviceId = 0x02;
  static constexpr uint32_t kCommand = 0x04;
  static constexpr uint32_t kStatus = 0x06;
  static constexpr uint32_t kRevisionId = 0x08;
  static constexpr uint32_t kClassCode = 0x09;  // prog-if, sub-class, base class
  static constexpr uint32_t kHeaderType = 0x0E;
  static constexpr uint32_t kBar0 = 0x10;
  static constexpr uint16_t kCommandIoSpace = 1u << 0;
  static constexpr uint16_t kCommandMemorySpace = 1u << 1;
  static constexpr uint16_t kCommandBusMaster = 1u << 2;

  // Every byte writable except vendor/device id, status, revision, class and
  // header type.
  PciConfigSpace(std::string name, uint16_t vendor_id, uint16_t device_id);

  const char* name() const override { return name_.c_str(); }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;

  void SetIds(uint16_t vendor_id, uint16_t device_id);
  void SetRevision(uint8_t revision);
  void SetClass(uint8_t base_class, uint8_t sub_class, uint8_t prog_if);

  // Raw state, bypassing masks and hooks: what a harness presets and checks.
  void Set(uint32_t offset, unsigned width, uint64_t value);
  uint64_t Get(uint32_t offset, unsigned width) const;
  // Counts the raw changes (Set): a read held on the bus is held only while
  // this stays what it was (Machine::HoldRead).
  const uint32_t* changes() const { return &changes_; }
  uint8_t Get8(uint32_t offset) const { return static_cast<uint8_t>(Get(offset, 1)); }
  uint16_t Get16(uint32_t offset) const { return static_cast<uint16_t>(Get(offset, 2)); }
  uint32_t Get32(uint32_t offset) const { return static_cast<uint32_t>(Get(offset, 4)); }

  // Bits software may change (1 = writable) for `width` bytes from `offset`.
  void SetWritable(uint32_t offset, unsigned width, uint64_t mask);
  // Bits that software clears by writing 1 (writing 0 keeps them).
  void SetWriteOneToClear(uint32_t offset, unsigned width, uint64_t mask);

  // Called after a write touching any byte of [offset, offset + size) has
  // been stored, with the access as issued.
  using WriteHook = std::function<void(uint32_t offset, unsigned width, uint64_t value)>;
  void OnWrite(uint32_t offset, unsigned size, WriteHook hook);
  // Replaces the value of a read overlapping [offset, offset + size); gets the
  // stored value of the access.
  using ReadHook = std::function<uint64_t(uint32_t offset, unsigned width, uint64_t stored)>;
  void OnRead(uint32_t offset, unsigned size, ReadHook hook);

 private:
  template <typename Hook>
  struct Hooked {
    uint32_t offset;
    unsigned size;
    Hook hook;
    bool Overlaps(uint32_t o, unsigned w) const { return o < offset + size && offset < o + w; }
  };
  void ForBytes(uint32_t offset, unsigned width, uint64_t bits,
                const std::function<void(uint32_t, uint8_t)>& each);

  std::string name_;
  uint8_t bytes_[kSize] = {};
  uint8_t writable_[kSize];
  uint8_t write_one_to_clear_[kSize] = {};
  uint32_t changes_ = 0;
  // A deque keeps a hook where it is while the hook adds others.
  std::deque<Hooked<WriteHook>> write_hooks_;
  std::deque<Hooked<ReadHook>> read_hooks_;
};

}  // namespace sim
