// The PCH real-time clock and its CMOS RAM: 256 bytes in two banks of 128.
//   0x70/0x71  index (bits 6:0) and data of the lower bank; bit 7 of the
//              index is the NMI mask, kept but not part of the index;
//   0x72/0x73  index (bits 6:0) and data of the upper bank (bytes 0x80-0xFF);
//   0x74/0x75, 0x76/0x77  the same two banks through readable index ports.
// Lower-bank bytes 0x00-0x0D are the clock: seconds, minutes, hours (BCD at
// 0, 2, 4), day of month, month, year (7, 8, 9), status registers A to D
// (0x0A-0x0D). Register A bit 7 (update in progress) is the model's, not
// storage: it reads set while updates are pending (see set_updating). Register
// C reads clear; register D reads with bit 7 set (the RAM is valid).
#pragma once

#include <stdint.h>

#include "sim/machine/machine.h"

namespace sim {

class Cmos : public Device {
 public:
  static constexpr uint16_t kFirstPort = 0x70;
  static constexpr uint32_t kPorts = 8;
  static constexpr uint8_t kRegisterA = 0x0A;
  static constexpr uint8_t kRegisterB = 0x0B;
  static constexpr uint8_t kRegisterC = 0x0C;
  static constexpr uint8_t kRegisterD = 0x0D;
  static constexpr uint8_t kUpdateInProgress = 0x80;

  const char* name() const override { return "rtc and cmos"; }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool Claims(uint32_t offset, unsigned width) const override { return width == 1 && offset < kPorts; }

  // Byte `index` of the 256 (0x80-0xFF: the upper bank), without an access.
  uint8_t Get(uint8_t index) const { return ram_[index]; }
  void Set(uint8_t index, uint8_t value) { ram_[index] = value; }
  // Sets the clock registers from BCD values.
  void SetTime(uint8_t second, uint8_t minute, uint8_t hour, uint8_t day, uint8_t month,
               uint8_t year);
  // The next `reads` reads of register A show an update in progress;
  // kForever: every read does.
  static constexpr uint64_t kForever = UINT64_MAX;
  void set_updating(uint64_t reads) { updating_reads_ = reads; }
  uint64_t register_a_reads() const { return register_a_reads_; }
  // Writes to each of the 256 bytes.
  uint32_t writes(uint8_t index) const { return writes_[index]; }

 private:
  uint8_t* Selected(uint32_t data_offset);

  uint8_t ram_[256] = {};
  uint32_t writes_[256] = {};
  uint8_t lower_index_ = 0;  // as written to 0x70/0x74, NMI mask bit included
  uint8_t upper_index_ = 0;
  uint64_t updating_reads_ = 0;
  uint64_t register_a_reads_ = 0;
};

// A CMOS at ports 0x70-0x77 of the machine.
Cmos* AddCmos(Machine& machine);

}  // namespace sim
