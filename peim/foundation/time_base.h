// Time base: the TSC, calibrated once per boot against the ACPI PM timer and
// kept in TscFrequencyHob, the module's only cache of a computed value.
#pragma once

#include <stdint.h>

#include "foundation/registers/acpi_io.h"

namespace peim {

inline constexpr uint16_t kPmTimerPort = acpi::kPmTimer.port;  // 24-bit, 3.579545 MHz
// Above the TSC rate of every processor the module runs on: the frequency a
// calibration reports at most when the PM timer never covered the interval.
inline constexpr uint64_t kTscHzCeiling = 5000000000ull;

uint64_t ReadTsc();
void SpinPause();
// TSC ticks per second, measured over 3580 PM timer ticks (about 1 ms); at
// most kTscHzCeiling when the timer does not count.
uint64_t CalibrateTscFrequency();
// The frequency from TscFrequencyHob, or newly calibrated and recorded.
uint64_t TscFrequency();
// Busy-waits until the TSC has passed now + ticks; returns the last TSC read.
uint64_t TscWaitTicks(uint64_t ticks);
// TSC ticks of `microseconds` at TscFrequency().
uint64_t MicrosecondsToTscTicks(uint32_t microseconds);
// Busy-waits; returns the argument.
uint32_t DelayMicroseconds(uint32_t microseconds);

}  // namespace peim
