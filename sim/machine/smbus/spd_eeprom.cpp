/*
 * Models SPD devices that combine their own offset with a page number shared through one SpdPage,
 * held by the first selector AddSpdPageSelect adds.
 */
#include "sim/machine/smbus/spd_eeprom.h"

namespace sim {

bool SpdPageSelect::Write(uint8_t, const uint8_t*, unsigned) {
  state_->page = page_;
  ++state_->selections;
  return true;
}

SpdEeprom::SpdEeprom(const SpdPage* state, std::vector<uint8_t> image)
    : state_(state), image_(std::move(image)), reads_(kSize, 0) {
  image_.resize(kSize, 0xFF);
}

uint8_t SpdEeprom::ReadByte() {
  // The 8-bit offset wraps within its page: after byte 511 (page 1, offset 255) comes 256.
  const uint32_t at = uint32_t{state_->page} * 256 + offset_++;
  ++reads_[at];
  return image_[at];
}

bool SpdEeprom::ReadFails() { return uint32_t{state_->page} * 256 + offset_ >= fail_from_; }

SpdPage* AddSpdPageSelect(SmbusHost* host) {
  SpdPageSelect* first = host->AddTarget<SpdPageSelect>(kSpdPageSelect0, 0);
  host->AddTarget<SpdPageSelect>(kSpdPageSelect1, 1, first->state());
  return first->state();
}

}  // namespace sim
