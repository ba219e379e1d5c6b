// The RTC's battery-backed RAM behind the index and data ports 0x70/0x71:
// 128 bytes. A write of the index port selects a byte (bit 7 is the NMI mask
// and is not part of the index); the data port reads and writes the selected
// byte. Both ports are one byte wide. The clock registers at 0x00..0x0D are
// plain bytes here: time does not advance them.
#pragma once

#include <stdint.h>

#include <vector>

#include "sim/machine/machine.h"

namespace sim {

class CmosRam : public Device {
 public:
  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint32_t kBytes = 128;

  const char* name() const override { return "cmos"; }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool Claims(uint32_t offset, unsigned width) const override { return width == 1 && offset < 2; }

  // Raw contents, no port access.
  uint8_t Get(uint8_t index) const { return bytes_[index & 0x7F]; }
  void Set(uint8_t index, uint8_t value) { bytes_[index & 0x7F] = value; }

  // Indexes of the data-port writes, in order (the test's view of what a boot
  // changed).
  const std::vector<uint8_t>& writes() const { return writes_; }
  // Indexes of the data-port reads, in order.
  const std::vector<uint8_t>& reads() const { return reads_; }

 private:
  uint8_t bytes_[kBytes] = {};
  uint8_t index_ = 0;
  std::vector<uint8_t> writes_;
  std::vector<uint8_t> reads_;
};

}  // namespace sim
