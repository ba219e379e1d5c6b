// The board's own I/O: the paged I/O window at 0x900..0x9FF (page select at
// 0x9FF), the board registers at 0xA00..0xA3F, the super-I/O configuration
// ports 0x2E/0x2F.
#pragma once

#include <stdint.h>

#include <map>
#include <vector>

#include "sim/machine/bounded_log.h"
#include "sim/machine/machine.h"

namespace sim {

// 255 registers per page behind a page-select register at offset 0xFF. Only
// registers that were defined answer; page 0 register 0x04 carries the
// window's ready bit (bit 2).
class PagedIoWindow : public Device {
 public:
  static constexpr uint16_t kBasePort = 0x900;
  static constexpr uint32_t kSize = 0x100;
  static constexpr uint32_t kPageSelect = 0xFF;
  static constexpr uint8_t kStatusPage = 0x00;
  static constexpr uint32_t kStatus = 0x04;
  static constexpr uint8_t kReady = 1u << 2;
  static constexpr uint8_t kPlatformTypePage = 0x0C;
  static constexpr uint32_t kPlatformType = 0x82;

  PagedIoWindow();

  const char* name() const override { return "board paged i/o window"; }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool Claims(uint32_t offset, unsigned width) const override;

  // Defines (or sets) a register of a page.
  void Set(uint8_t page, uint8_t offset, uint8_t value) { registers_[Key(page, offset)] = value; }
  uint8_t Get(uint8_t page, uint8_t offset) const;
  void set_platform_type(uint8_t type) { Set(kPlatformTypePage, kPlatformType, type); }
  // The ready bit reads clear for this many reads of the status register,
  // then set; a negative count keeps it clear.
  void set_ready_after(int reads) { ready_after_ = reads; }

  uint8_t page() const { return page_; }
  uint64_t status_reads() const { return status_reads_; }
  // Pages written to the select register, in order (the first
  // kDeviceLogKept).
  const std::vector<uint8_t>& page_writes() const { return page_writes_.entries(); }

 private:
  static uint32_t Key(uint8_t page, uint32_t offset) { return uint32_t(page) << 8 | offset; }

  uint8_t page_ = 0;
  int ready_after_ = 0;
  uint64_t status_reads_ = 0;
  std::map<uint32_t, uint8_t> registers_;
  BoundedLog<uint8_t> page_writes_{kDeviceLogKept};
};

// Board registers at 0xA00..0xA3F: 0xA03 holds the window's home page in its
// low 4 bits (read-only), 0xA22 and 0xA2E are read/write.
class BoardRegisters : public Device {
 public:
  static constexpr uint16_t kBasePort = 0xA00;
  static constexpr uint32_t kSize = 0x40;
  static constexpr uint32_t kHomePage = 0x03;
  static constexpr uint32_t kControlA22 = 0x22;
  static constexpr uint32_t kControlA2E = 0x2E;

  const char* name() const override { return "board registers"; }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool Claims(uint32_t offset, unsigned width) const override;

  // Raw state, bypassing access rules.
  void Set(uint32_t offset, uint8_t value) { bytes_[offset] = value; }
  uint8_t Get(uint32_t offset) const { return bytes_.at(offset); }
  // Writes per register (value, in order; the first kDeviceLogKept).
  const std::vector<uint8_t>& writes(uint32_t offset) const;

 private:
  std::map<uint32_t, uint8_t> bytes_ = {{kHomePage, 0}, {kControlA22, 0}, {kControlA2E, 0}};
  std::map<uint32_t, BoundedLog<uint8_t>> writes_;
};

// A super-I/O's index/data configuration pair: register 0x07 selects the
// logical device; registers 0x00..0x2F are global, 0x30..0xFF belong to the
// selected device. No entry key is needed.
class SuperIo : public Device {
 public:
  static constexpr uint16_t kIndexPort = 0x2E;
  static constexpr uint32_t kSize = 2;
  static constexpr uint8_t kLogicalDeviceSelect = 0x07;

  const char* name() const override { return "super-i/o"; }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool Claims(uint32_t offset, unsigned width) const override {
    return width == 1 && offset < kSize;
  }

  // A register of a logical device (global registers ignore the device).
  uint8_t Get(uint8_t device, uint8_t reg) const;
  void Set(uint8_t device, uint8_t reg, uint8_t value);
  struct Write8 {
    uint8_t device;
    uint8_t reg;
    uint8_t value;
  };
  // The first kDeviceLogKept writes, in order.
  const std::vector<Write8>& writes() const { return writes_.entries(); }

 private:
  static uint32_t Key(uint8_t device, uint8_t reg) {
    return reg < 0x30 ? reg : uint32_t(device) << 8 | reg;
  }
  uint8_t device() const { return Get(0, kLogicalDeviceSelect); }

  uint8_t index_ = 0;
  std::map<uint32_t, uint8_t> registers_;
  BoundedLog<Write8> writes_{kDeviceLogKept};
};

struct BoardIo {
  PagedIoWindow* window;
  BoardRegisters* registers;
  SuperIo* super_io;
};
// All of them at their ports; the window starts ready with platform type 0.
BoardIo AddBoardIo(Machine& machine);

}  // namespace sim
