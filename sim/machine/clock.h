// One virtual time base, in nanoseconds, drives the TSC and the ACPI PM timer.
//
// A TSC read costs nothing: the clock keeps the tick count and its fractional
// part up to date as time advances, so a read is a load. An advance by a step
// it has seen before (the machine's per-access costs) is a few additions; a
// new step size is divided once and remembered. The PM timer, read far less
// often, is divided out of the time when it is read.
#pragma once

#include <stdint.h>

namespace sim {

class Clock {
 public:
  static constexpr uint64_t kPmTimerHz = 3579545;
  static constexpr uint32_t kPmTimerMask = 0xFFFFFF;     // 24-bit counter
  static constexpr uint64_t kMaxTscHz = 10000000000ull;  // keeps Tsc() exact in 64 bits
  static constexpr uint64_t kNsPerSecond = 1000000000ull;

  // ticks * 10^9 + fraction == ns * hz, fraction < 10^9: floor(ns * hz / 10^9)
  // is `ticks`, kept exact by carrying the fraction.
  struct Count {
    uint64_t ticks = 0;
    uint32_t fraction = 0;
    void Add(const Count& d) {
      ticks += d.ticks;
      if (__builtin_expect(d.fraction == 0, 1)) return;  // a step of whole ticks, the usual case
      fraction += d.fraction;
      if (fraction >= kNsPerSecond) {
        fraction -= static_cast<uint32_t>(kNsPerSecond);
        ++ticks;
      }
    }
  };
  // An advance by `ns`, divided into both counters' ticks once. Valid while
  // the clock's epoch (its TSC frequency) is the one it was made in.
  struct Step {
    uint32_t ns = ~0u;
    uint32_t epoch = 0;
    Count tsc;
  };

  // The machine's kinds of cost, each with its step kept valid (for the
  // current TSC frequency) by the clock itself.
  enum class Cost : uint8_t { kPort, kMmio, kMsr, kInstruction, kPause };
  static constexpr unsigned kCostKinds = 5;

  Clock() {
    for (Step& s : by_cost_) s = MakeStep(s.ns);
  }

  uint64_t now_ns() const { return now_ns_; }
  // An advance by `ns`, the cost of one `kind` of operation: while the cost
  // stays what it was, a compare and a few additions (a busy wait's TSC read
  // and PAUSE are two of these).
  void AdvanceBy(Cost kind, uint32_t ns) {
    Step& s = by_cost_[static_cast<unsigned>(kind)];
    if (__builtin_expect(s.ns != ns, 0)) Refresh(&s, ns);
    Advance(s);
  }
  void Advance(uint64_t ns) {
    if (ns > UINT32_MAX) {
      AdvanceFar(ns);
      return;
    }
    Advance(StepOf(static_cast<uint32_t>(ns)));
  }
  void Advance(const Step& step) {
    now_ns_ += step.ns;
    tsc_.Add(step.tsc);
  }
  // `cached` made valid for `ns` (the machine keeps one per kind of cost).
  const Step& StepFor(Step* cached, uint32_t ns) const {
    if (__builtin_expect(cached->ns != ns || cached->epoch != epoch_, 0)) Refresh(cached, ns);
    return *cached;
  }
  // Out of line, so that the common path keeps its registers.
  __attribute__((noinline, cold)) void Refresh(Step* cached, uint32_t ns) const;
  Step MakeStep(uint32_t ns) const;
  // Aborts above kMaxTscHz or at 0.
  void set_tsc_hz(uint64_t hz);
  uint64_t tsc_hz() const { return tsc_hz_; }
  uint64_t Tsc() const { return tsc_.ticks; }  // ticks since time 0
  uint32_t PmTimer() const {                   // 24-bit counter, wraps
    return (static_cast<uint32_t>(TicksAt(now_ns_, kPmTimerHz)) + pm_offset_) & kPmTimerMask;
  }
  // Added to the PM timer's tick count (modulo 2^24).
  void set_pm_timer_offset(uint32_t ticks) { pm_offset_ = ticks & kPmTimerMask; }
  // Makes the PM timer read `value` now (e.g. just below 2^24 to force a wrap).
  void SetPmTimerValue(uint32_t value);

  // floor(ns * hz / 10^9) without a 128-bit intermediate; hz <= kMaxTscHz.
  static uint64_t TicksAt(uint64_t ns, uint64_t hz);

 private:
  static Count CountAt(uint64_t ns, uint64_t hz);
  void AdvanceFar(uint64_t ns);
  const Step& StepOf(uint32_t ns) {
    for (const Step& s : steps_) {
      if (s.ns == ns && s.epoch == epoch_) return s;
    }
    Step& s = steps_[next_step_];
    next_step_ = (next_step_ + 1) % kSteps;
    return s = MakeStep(ns);
  }

  static constexpr unsigned kSteps = 8;
  uint64_t now_ns_ = 0;
  uint64_t tsc_hz_ = 2400000000ull;
  uint32_t pm_offset_ = 0;
  uint32_t epoch_ = 1;
  Count tsc_;
  Step steps_[kSteps];
  unsigned next_step_ = 0;
  Step by_cost_[kCostKinds];  // valid for their ns at the current frequency
};

}  // namespace sim
