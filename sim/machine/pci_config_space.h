// A PCI function's 4 KiB configuration space as a byte array: little-endian
// accesses of 1, 2, 4 or 8 bytes, a per-bit writable mask (identification
// registers are read-only), optional write-one-to-clear bits and per-register
// hooks. The PCH function models are built on it.
//
// The first 256 bytes (the header and the device-specific registers every
// model uses) live in the object; the extended space (0x100..0xFFF) is made
// the first time anything there is set, written or given a mask, and reads
// as zeros until then. A machine has dozens of functions and most never see
// an extended access, so building one clears 768 bytes instead of 12 KiB.
#pragma once

#include <stdint.h>
#include <string.h>

#include <functional>
#include <list>
#include <memory>
#include <string_view>

#include "sim/machine/device_name.h"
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
  // header type. The name is copied (DeviceName's length at most).
  PciConfigSpace(std::string_view name, uint16_t vendor_id, uint16_t device_id);

  const char* name() const override { return name_.c_str(); }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;

  void SetIds(uint16_t vendor_id, uint16_t device_id);
  void SetRevision(uint8_t revision);
  void SetClass(uint8_t base_class, uint8_t sub_class, uint8_t prog_if);

  // Raw state, bypassing masks and hooks: what a harness presets and checks.
  void Set(uint32_t offset, unsigned width, uint64_t value);
  uint64_t Get(uint32_t offset, unsigned width) const {
    // The usual access: inside the header, one load.
    if (offset < kHeaderSize && width <= kHeaderSize - offset) {
      return Load(header_.value + offset, width);
    }
    return GetAnywhere(offset, width);
  }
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
  static constexpr uint32_t kHeaderSize = 0x100;
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                "the stored bytes are loaded as the host's little-endian integers");

  // The bytes of a part of the space with their masks.
  template <uint32_t N>
  struct Bytes {
    Bytes() { memset(writable, 0xFF, sizeof writable); }
    uint8_t value[N] = {};
    uint8_t writable[N];
    uint8_t write_one_to_clear[N] = {};
  };
  // One byte of the space: where its value and masks are.
  struct Byte {
    uint8_t& value;
    uint8_t& writable;
    uint8_t& write_one_to_clear;
  };

  template <typename Hook>
  struct Hooked {
    uint32_t offset;
    unsigned size;
    Hook hook;
    bool Overlaps(uint32_t o, unsigned w) const { return o < offset + size && offset < o + w; }
  };

  static uint64_t Load(const uint8_t* bytes, unsigned width) {
    switch (width) {
      case 1:
        return *bytes;
      case 2: {
        uint16_t v;
        memcpy(&v, bytes, sizeof v);
        return v;
      }
      case 4: {
        uint32_t v;
        memcpy(&v, bytes, sizeof v);
        return v;
      }
      case 8: {
        uint64_t v;
        memcpy(&v, bytes, sizeof v);
        return v;
      }
      default: {
        uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= uint64_t{bytes[i]} << (8 * i);
        return v;
      }
    }
  }
  uint64_t GetAnywhere(uint32_t offset, unsigned width) const;
  // The byte at `offset` (< kSize), making the extended space when needed.
  Byte At(uint32_t offset);
  // Calls `each` with every byte of the access inside the space and its
  // bits of `bits`.
  template <typename Each>
  void ForBytes(uint32_t offset, unsigned width, uint64_t bits, Each each) {
    for (unsigned i = 0; i < width && offset + i < kSize; ++i) {
      each(At(offset + i), static_cast<uint8_t>(bits >> (8 * i)));
    }
  }

  DeviceName name_;
  uint32_t changes_ = 0;
  Bytes<kHeaderSize> header_;
  std::unique_ptr<Bytes<kSize - kHeaderSize>> extended_;
  // A list keeps a hook where it is while the hook adds others.
  std::list<Hooked<WriteHook>> write_hooks_;
  std::list<Hooked<ReadHook>> read_hooks_;
};

}  // namespace sim
