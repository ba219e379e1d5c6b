// SPD EEPROMs of memory modules: 512 bytes in two pages of 256. A write to
// page-select address 0x36 or 0x37 (address bytes 0x6C and 0x6E) selects page
// 0 or 1 for every SPD device on the bus; byte reads then address the
// selected page with a one-byte offset.
#pragma once

#include <stdint.h>

#include <vector>

#include "sim/machine/smbus/smbus_host.h"

namespace sim {

inline constexpr uint8_t kSpdPageSelect0 = 0x36;
inline constexpr uint8_t kSpdPageSelect1 = 0x37;

// The page state shared by the SPD devices of one bus.
struct SpdPage {
  uint8_t page = 0;
  uint32_t selections = 0;  // page-select writes seen
};

// Acknowledges a write to its address by selecting its page.
class SpdPageSelect : public SmbusTarget {
 public:
  // `shared` null: this target holds the bus's page state.
  explicit SpdPageSelect(uint8_t page, SpdPage* shared = nullptr)
      : page_(page), state_(shared != nullptr ? shared : &own_) {}
  void SetOffset(uint8_t) override {}
  uint8_t ReadByte() override { return 0; }
  bool Write(uint8_t, const uint8_t*, unsigned) override;
  SpdPage* state() { return state_; }

 private:
  uint8_t page_;
  SpdPage own_;
  SpdPage* state_;
};

class SpdEeprom : public SmbusTarget {
 public:
  static constexpr uint32_t kSize = 512;
  // Shorter images are padded with 0xFF, longer ones cut.
  SpdEeprom(const SpdPage* state, std::vector<uint8_t> image);

  void SetOffset(uint8_t offset) override { offset_ = offset; }
  uint8_t ReadByte() override;
  bool ReadFails() override;

  std::vector<uint8_t>& image() { return image_; }
  const std::vector<uint8_t>& image() const { return image_; }
  // A module that answers with errors: byte and word reads of SPD bytes at
  // or above `first` (0 to 511) end with a device error; kSize turns it off.
  void FailReadsFrom(uint32_t first) { fail_from_ = first; }
  // Reads of each SPD byte.
  uint32_t reads(uint32_t offset) const { return reads_.at(offset); }

 private:
  const SpdPage* state_;
  std::vector<uint8_t> image_;
  std::vector<uint32_t> reads_;
  uint8_t offset_ = 0;
  uint32_t fail_from_ = kSize;
};

// The page-select targets of a bus; SPD devices are then attached with
// AddTarget<SpdEeprom>(address, page, image).
SpdPage* AddSpdPageSelect(SmbusHost* host);

}  // namespace sim
