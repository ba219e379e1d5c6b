/*
 * Serves 256 bytes through two index/data port pairs, each with its own stored index. An index
 * write is kept whole, and the next data access masks it, finds the byte through Selected and logs
 * the resulting index. Reads then pass through ReadRegister, which applies the special behaviour
 * of registers A, C and D, while data writes store the byte as given.
 */
#include "sim/machine/chipset/cmos_ram.h"

namespace sim {

namespace {

// Offsets from 0x70; 0x74-0x77 repeat 0x70-0x73.
constexpr uint32_t kLowerIndex = 0;
constexpr uint32_t kLowerData = 1;
constexpr uint32_t kUpperIndex = 2;
constexpr uint32_t kAliasStride = 4;
constexpr uint8_t kIndexMask = 0x7F;
constexpr uint8_t kUpperBank = 0x80;
constexpr uint8_t kValidRam = 0x80;

}  // namespace

// Values are stored unconverted, so 59 seconds must arrive as 0x59.
void CmosRam::SetTime(uint8_t second, uint8_t minute, uint8_t hour, uint8_t day, uint8_t month,
                      uint8_t year) {
  bytes_[0x00] = second;
  bytes_[0x02] = minute;
  bytes_[0x04] = hour;
  bytes_[0x07] = day;
  bytes_[0x08] = month;
  bytes_[0x09] = year;
}

// A lower index of 0x8A selects byte 0x0A, and an upper index of 0x05 selects byte 0x85.
uint8_t* CmosRam::Selected(uint32_t data_port, uint8_t* index) {
  *index = data_port == kLowerData ? static_cast<uint8_t>(lower_index_ & kIndexMask)
                                   : static_cast<uint8_t>(kUpperBank | (upper_index_ & kIndexMask));
  return &bytes_[*index];
}

uint8_t CmosRam::ReadRegister(uint8_t index) {
  uint8_t& byte = bytes_[index];
  switch (index) {
    case kRegisterA: {
      uint8_t value = static_cast<uint8_t>(byte & ~kUpdateInProgress);
      // After set_updating(2), two reads show the bit set and the third shows it clear. kForever
      // is not counted down.
      if (updating_reads_ == 0) return value;
      if (updating_reads_ != kForever) --updating_reads_;
      return value | kUpdateInProgress;
    }
    case kRegisterC: {
      const uint8_t value = byte;
      byte = 0;
      return value;
    }
    case kRegisterD:
      return byte | kValidRam;
    default:
      return byte;
  }
}

uint64_t CmosRam::Read(uint32_t offset, unsigned width) {
  // Port 0x75 is offset 5, which reduces to 1, the lower data port.
  const uint32_t port = offset % kAliasStride;
  if (port == kLowerIndex) return lower_index_;
  if (port == kUpperIndex) return upper_index_;
  uint8_t index = 0;
  Selected(port, &index);
  reads_.Add(index);
  return ReadRegister(index);
}

void CmosRam::Write(uint32_t offset, unsigned width, uint64_t value) {
  const uint8_t v = static_cast<uint8_t>(value);
  const uint32_t port = offset % kAliasStride;
  if (port == kLowerIndex) {
    lower_index_ = v;
    return;
  }
  if (port == kUpperIndex) {
    upper_index_ = v;
    return;
  }
  uint8_t index = 0;
  *Selected(port, &index) = v;
  writes_.Add(index);
}

}  // namespace sim
