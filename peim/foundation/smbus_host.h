// The PCH SMBus host's one bounded wait, shared by every transaction the
// module runs on it (the FRU read at identification, the memory-init SMBus
// services): a poll of the host's registers every 10 microseconds.
#pragma once

#include <stdint.h>

#include "foundation/time_base.h"

namespace peim::smbus {

inline constexpr uint32_t kPollRoundMicroseconds = 10;

// Runs `round` (which reads the host and says whether the wait is over) until
// it returns true, at most `rounds` times, waiting kPollRoundMicroseconds
// after each round that returns false. False when the bound ran out. The
// round's TSC ticks are found before the first wait and kept: a boot that
// could not record the calibrated frequency calibrates once per wait, not
// once per round (a million calibrations would make the bound endless). A
// host that answers at once costs no wait.
template <typename Round>
bool PollHost(uint32_t rounds, Round round) {
  uint64_t round_ticks = 0;
  for (uint32_t i = 0; i < rounds; ++i) {
    if (round()) return true;
    if (round_ticks == 0) round_ticks = MicrosecondsToTscTicks(kPollRoundMicroseconds);
    TscWaitTicks(round_ticks);
  }
  return false;
}

}  // namespace peim::smbus
