/*
 * Port access to the RTC RAM: the index port keeps 7 bits, so the data port's array access stays
 * within 128 bytes.
 */
#include "sim/machine/chipset/cmos_ram.h"

namespace sim {

uint64_t CmosRam::Read(uint32_t offset, unsigned width) {
  if (offset == 0) return index_;
  reads_.push_back(index_);
  return bytes_[index_];
}

void CmosRam::Write(uint32_t offset, unsigned width, uint64_t value) {
  if (offset == 0) {
    index_ = static_cast<uint8_t>(value & 0x7F);
    return;
  }
  writes_.push_back(index_);
  bytes_[index_] = static_cast<uint8_t>(value);
}

}  // namespace sim
