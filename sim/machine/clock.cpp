#include "sim/machine/clock.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

namespace sim {

uint64_t Clock::TicksAt(uint64_t ns, uint64_t hz) { return CountAt(ns, hz).ticks; }

Clock::Count Clock::CountAt(uint64_t ns, uint64_t hz) {
  // ns = s * 10^9 + r with r < 10^9, so ns * hz = s * hz * 10^9 + r * hz
  // exactly; r * hz < 10^9 * 10^10 < 2^64.
  const uint64_t seconds = ns / kNsPerSecond;
  const uint64_t rest = ns % kNsPerSecond * hz;
  Count c;
  c.ticks = seconds * hz + rest / kNsPerSecond;
  c.fraction = static_cast<uint32_t>(rest % kNsPerSecond);
  return c;
}

Clock::Step Clock::MakeStep(uint32_t ns) const {
  Step s;
  s.ns = ns;
  s.epoch = epoch_;
  s.tsc = CountAt(ns, tsc_hz_);
  return s;
}

void Clock::Refresh(Step* cached, uint32_t ns) const { *cached = MakeStep(ns); }

// An advance of 4.3 s or more is rare: the counts are divided out again.
void Clock::AdvanceFar(uint64_t ns) {
  now_ns_ += ns;
  tsc_ = CountAt(now_ns_, tsc_hz_);
}

void Clock::set_tsc_hz(uint64_t hz) {
  if (hz == 0 || hz > kMaxTscHz) {
    fprintf(stderr, "sim::Clock: TSC frequency out of range (%" PRIu64 " Hz)\n", hz);
    abort();
  }
  tsc_hz_ = hz;
  tsc_ = CountAt(now_ns_, hz);
  ++epoch_;
  for (Step& s : by_cost_) s = MakeStep(s.ns);
}

void Clock::SetPmTimerValue(uint32_t value) {
  pm_offset_ = (value - static_cast<uint32_t>(TicksAt(now_ns_, kPmTimerHz))) & kPmTimerMask;
}

}  // namespace sim
