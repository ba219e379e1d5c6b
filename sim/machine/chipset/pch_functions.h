// Configuration-space models of the PCH functions whose registers decode
// I/O blocks or memory windows; the bus mapping follows what software
// programs into them.
#pragma once

#include <stdint.h>

#include "sim/machine/machine.h"
#include "sim/machine/pci_config_space.h"

namespace sim {

// Maps `device` at `base` for `size` ports while `open`; unmaps it otherwise.
// A base of 0 or one whose block would pass the end of the port space
// decodes nothing.
void MapIoWindow(Machine& machine, Device* device, bool open, uint32_t base, uint32_t size);

// 0:31.2, power management: 0x40 the ACPI I/O base (256-port block, bit 0
// reads 1: an I/O base), 0x44 control (bit 7 decodes the ACPI block, bit 8
// the memory window), 0x48 the memory window base (bits 16..31, 64 KiB),
// 0xA4 a byte of status bits a scenario presets.
class PmcFunction : public PciConfigSpace {
 public:
  static constexpr uint32_t kAcpiBase = 0x40;
  static constexpr uint32_t kControl = 0x44;
  static constexpr uint32_t kMemoryBase = 0x48;
  static constexpr uint32_t kA4 = 0xA4;
  static constexpr uint8_t kAcpiEnable = 1u << 7;
  static constexpr uint16_t kMemoryEnable = 1u << 8;

  static constexpr uint32_t kMemoryWindowSize = 0x10000;

  PmcFunction(Machine& machine, uint16_t vendor_id, uint16_t device_id, Device* acpi_block,
              Device* memory_window = nullptr);
  // The I/O base the ACPI block decodes at, 0 when it does not decode.
  uint16_t acpi_decode_base() const;
  // The memory window's base, 0 when it does not decode.
  uint32_t memory_decode_base() const;
  // Reprograms the mapping after a harness changed registers with Set().
  void Remap();

 private:
  Machine& machine_;
  Device* acpi_block_;
  Device* memory_window_;
};

// 0:31.4, SMBus: the host controller's I/O base at 0x20 (32 ports, decoded
// while the command register's I/O enable is set) and its host configuration
// at 0x40; the timer block's base at 0x50 (32 ports) with its control at
// 0x54: bit 8 decodes the block, bit 0 locks 0x50..0x55 until reset.
class SmbusFunction : public PciConfigSpace {
 public:
  static constexpr uint32_t kHostBase = 0x20;
  static constexpr uint32_t kHostConfig = 0x40;
  static constexpr uint32_t kBlockBase = 0x50;
  static constexpr uint32_t kBlockControl = 0x54;
  static constexpr uint16_t kBlockLock = 1u << 0;
  static constexpr uint16_t kBlockEnable = 1u << 8;
  static constexpr uint32_t kHostBlockSize = 32;
  static constexpr uint32_t kTimerBlockSize = 32;

  SmbusFunction(Machine& machine, uint16_t vendor_id, uint16_t device_id, Device* timer_block);

  void Write(uint32_t offset, unsigned width, uint64_t value) override;

  // The host controller's registers, mapped at the programmed base while I/O
  // decoding is on.
  void AttachIoBlock(Device* host_block, uint32_t size);
  bool block_locked() const { return (Get16(kBlockControl) & kBlockLock) != 0; }
  uint16_t host_decode_base() const;   // 0 when not decoding
  uint16_t timer_decode_base() const;  // 0 when not decoding
  // Reprograms the mapping after a harness changed registers with Set().
  void Remap();

 private:
  Machine& machine_;
  Device* host_block_ = nullptr;
  uint32_t host_block_size_ = kHostBlockSize;
  Device* timer_block_;
};

// The busy/ready control word of a device 22 function, at +0x800 of its
// memory window. Bit 2 is the function's idle request; bit 0 reads 1 while
// the function is busy: from reset until `initial_busy_ns` and for `busy_ns`
// after each write that changes bit 2. Held busy forever, bit 0 never clears.
class Dev22Control : public Device {
 public:
  static constexpr uint32_t kOffset = 0x800;
  static constexpr uint32_t kBusy = 1u << 0;
  static constexpr uint32_t kIdleRequest = 1u << 2;

  Dev22Control(std::string_view name, const Clock& clock, uint32_t reset_value,
               uint64_t initial_busy_ns, uint64_t busy_ns, bool busy_forever);

  const char* name() const override { return name_.c_str(); }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool Claims(uint32_t offset, unsigned width) const override {
    return offset >= kOffset && offset + width <= kOffset + 4;
  }

  uint32_t value() const { return value_; }  // stored bits, without the busy bit
  bool busy() const;
  void set_busy_forever(bool forever) { busy_forever_ = forever; }
  unsigned writes() const { return writes_; }

 private:
  DeviceName name_;
  const Clock& clock_;
  uint32_t value_;
  uint64_t busy_until_ns_;
  uint64_t busy_ns_;
  bool busy_forever_;
  unsigned writes_ = 0;
};

// A device 22 function: a 64-bit memory BAR at 0x10/0x14 whose low bits
// answer sizing (a 4 KiB window: bits 4..11 read 0, bits 1..2 read 0b10),
// registers 0x54 and 0xA0, and the control word, decoded while memory space
// is enabled and the base lies below 4 GiB.
class Dev22Function : public PciConfigSpace {
 public:
  static constexpr uint32_t kBarLow = 0x10;
  static constexpr uint32_t kBarHigh = 0x14;
  static constexpr uint32_t kWindowSize = 0x1000;
  static constexpr uint32_t kBar64Type = 0x4;  // bits 1..2 = 0b10
  static constexpr uint32_t kReg54 = 0x54;
  static constexpr uint32_t kRegA0 = 0xA0;

  Dev22Function(Machine& machine, uint8_t function, uint16_t vendor_id, uint16_t device_id,
                Dev22Control* control);

  Dev22Control* control() const { return control_; }
  uint64_t window_base() const;  // 0 when not decoding
  void Remap();

 private:
  Machine& machine_;
  Dev22Control* control_;
};

}  // namespace sim
