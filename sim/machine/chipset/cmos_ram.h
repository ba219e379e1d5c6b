// The RTC and its battery-backed RAM: 256 bytes in two banks of 128.
//   0x70/0x71  index and data of the lower bank; bit 7 of the index is the
//              NMI mask and is not part of the index;
//   0x72/0x73  index and data of the upper bank (bytes 0x80-0xFF; the
//              index's bit 7 is ignored);
//   0x74/0x75, 0x76/0x77  the same two banks again.
// All ports are one byte wide. Lower-bank bytes 0x00-0x0D are the clock:
// seconds, minutes, hours (0, 2, 4), day of month, month, year (7, 8, 9), all
// BCD, and status registers A to D. Time does not advance them. Register A
// bit 7 (update in progress) is the model's, not storage: it reads set while
// updates are pending (set_updating). Register C clears when read; register D
// reads with bit 7 set (the RAM is valid).
#pragma once

#include <stdint.h>

#include <vector>

#include "sim/machine/bounded_log.h"
#include "sim/machine/machine.h"

namespace sim {

class CmosRam : public Device {
 public:
  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint32_t kPorts = 8;  // 0x70-0x77
  static constexpr uint32_t kBytes = 256;
  static constexpr uint8_t kRegisterA = 0x0A;
  static constexpr uint8_t kRegisterC = 0x0C;
  static constexpr uint8_t kRegisterD = 0x0D;
  static constexpr uint8_t kUpdateInProgress = 0x80;
  static constexpr uint64_t kForever = UINT64_MAX;

  const char* name() const override { return "cmos"; }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool Claims(uint32_t offset, unsigned width) const override {
    return width == 1 && offset < kPorts;
  }

  // Raw contents (0x80-0xFF: the upper bank), no port access.
  uint8_t Get(uint8_t index) const { return bytes_[index]; }
  void Set(uint8_t index, uint8_t value) { bytes_[index] = value; }
  // The clock registers, from BCD values.
  void SetTime(uint8_t second, uint8_t minute, uint8_t hour, uint8_t day, uint8_t month,
               uint8_t year);
  // The next `reads` reads of register A show an update in progress;
  // kForever: every read does.
  void set_updating(uint64_t reads) { updating_reads_ = reads; }

  // Indexes (0x80 and up for the upper bank) of the data-port writes and
  // reads, in order (the test's view of what a boot changed): the first
  // kDeviceLogKept writes and kReadsKept reads, later ones counted. The
  // module gives a clock stuck in its update 2^20 reads of register A: 2 MiB
  // of one-byte entries keep them.
  static constexpr size_t kReadsKept = size_t{1} << 21;
  const std::vector<uint8_t>& writes() const { return writes_.entries(); }
  const std::vector<uint8_t>& reads() const { return reads_.entries(); }
  uint64_t writes_dropped() const { return writes_.dropped(); }
  uint64_t reads_dropped() const { return reads_.dropped(); }

 private:
  uint8_t* Selected(uint32_t data_port, uint8_t* index);
  uint8_t ReadRegister(uint8_t index);

  uint8_t bytes_[kBytes] = {};
  uint8_t lower_index_ = 0;  // as written, NMI mask bit included
  uint8_t upper_index_ = 0;
  uint64_t updating_reads_ = 0;
  BoundedLog<uint8_t> writes_{kDeviceLogKept};
  BoundedLog<uint8_t> reads_{kReadsKept};
};

}  // namespace sim
