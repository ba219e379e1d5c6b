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
  s.tsc = CountAt(ns, tsc_hz_);
  const bool whole = s.tsc.fraction == 0 && s.tsc.ticks <= UINT32_MAX;
  s.whole_ns = whole ? ns : 0;
  s.whole_ticks = whole ? static_cast<uint32_t>(s.tsc.ticks) : 0;
  return s;
}

// A cost not seen before (its step made once) or one with a fraction of a
// tick.
void Clock::AdvanceByOther(Cost kind, uint32_t ns) {
  Step& s = by_cost_[static_cast<unsigned>(kind)];
  if (s.ns != ns) s = MakeStep(ns);
  Add(ns, s.tsc);
}

uint64_t Clock::ReadTscThenAdvanceByOther(Cost kind, uint32_t ns) {
  const uint64_t tsc = Tsc();
  AdvanceByOther(kind, ns);
  return tsc;
}

void Clock::Advance(uint64_t ns) {
  if (ns > UINT32_MAX) {  // 4.3 s or more, rare: the counts are divided out again
    SetCounts(now_ns() + ns);
    return;
  }
  Add(ns, CountAt(ns, tsc_hz_));
}

void Clock::Add(uint64_t ns, const Count& d) {
  now_ns_.set(now_ns() + ns);
  uint64_t ticks = Tsc() + d.ticks;
  tsc_fraction_ += d.fraction;
  if (tsc_fraction_ >= kNsPerSecond) {
    tsc_fraction_ -= static_cast<uint32_t>(kNsPerSecond);
    ++ticks;
  }
  tsc_.set(ticks);
}

void Clock::SetCounts(uint64_t now_ns) {
  now_ns_.set(now_ns);
  const Count c = CountAt(now_ns, tsc_hz_);
  tsc_.set(c.ticks);
  tsc_fraction_ = c.fraction;
}

void Clock::set_tsc_hz(uint64_t hz) {
  if (hz == 0 || hz > kMaxTscHz) {
    fprintf(stderr, "sim::Clock: TSC frequency out of range (%" PRIu64 " Hz)\n", hz);
    abort();
  }
  tsc_hz_ = hz;
  SetCounts(now_ns());
  for (Step& s : by_cost_) s = MakeStep(s.ns);
}

void Clock::SetPmTimerValue(uint32_t value) {
  pm_offset_ = (value - static_cast<uint32_t>(PmTicks())) & kPmTimerMask;
}

uint64_t Clock::PmTicks() const {
  const uint64_t now = now_ns();
  const uint64_t since = now - pm_read_ns_;  // huge if time was set back: divided out again
  if (since < kPmCarryNs) {
    // x < 2^41, and 10^9 = 2^9 * 1953125: floor(x / 10^9) is
    // floor(floor(x / 2^9) / 1953125), a 32-bit division.
    static_assert(uint64_t{kPmCarryNs} * kPmTimerHz + kNsPerSecond < (uint64_t{1} << 41), "");
    const uint64_t x = uint64_t{static_cast<uint32_t>(since)} * kPmTimerHz + pm_read_.fraction;
    const uint32_t ticks = static_cast<uint32_t>(x >> 9) / 1953125u;
    pm_read_.ticks += ticks;
    pm_read_.fraction = static_cast<uint32_t>(x - uint64_t{ticks} * kNsPerSecond);
  } else {
    pm_read_ = CountAt(now, kPmTimerHz);
  }
  pm_read_ns_ = now;
  return pm_read_.ticks;
}

}  // namespace sim
