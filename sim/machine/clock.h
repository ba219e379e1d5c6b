// One virtual time base, in nanoseconds, drives the TSC and the ACPI PM timer.
//
// A TSC read costs nothing: the clock keeps the tick count and its fractional
// part up to date as time advances, so a read is a load. The machine's
// operations (a port or MMIO access, an instruction, a PAUSE) each advance it
// by their kind's cost, whose tick count the clock divides out once, when the
// cost or the TSC frequency is first seen, and keeps: an advance is then a
// compare and a few additions. The PM timer, read far less often, is divided
// out of the time when it is read.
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
  };

  // The machine's kinds of cost, each with its step (the cost divided into
  // TSC ticks at the current frequency) kept by the clock.
  enum class Cost : uint8_t { kPort, kMmio, kMsr, kInstruction, kPause };
  static constexpr unsigned kCostKinds = 5;

  Clock() {
    for (Step& s : by_cost_)
      s = MakeStep(UINT32_MAX);  // placeholders, made again for the first costs
  }

  uint64_t now_ns() const { return now_ns_.value(); }
  // An advance by `ns`, the cost of one `kind` of operation (a busy wait's
  // TSC read and PAUSE are two of these). While the cost is the one the
  // kind's step was made for and that step is whole ticks (any cost at the
  // usual frequencies), a compare and four 32-bit additions; else the step is
  // made again or the fraction carried, out of line.
  void AdvanceBy(Cost kind, uint32_t ns) {
    const Step& s = by_cost_[static_cast<unsigned>(kind)];
    if (__builtin_expect(s.whole_ns != ns, 0)) {
      AdvanceByOther(kind, ns);
      return;
    }
    now_ns_.Add(ns);
    tsc_.Add(s.whole_ticks);
  }
  // The TSC, then an advance by `ns` as AdvanceBy makes it (an RDTSC).
  uint64_t ReadTscThenAdvanceBy(Cost kind, uint32_t ns) {
    const Step& s = by_cost_[static_cast<unsigned>(kind)];
    if (__builtin_expect(s.whole_ns != ns, 0)) return ReadTscThenAdvanceByOther(kind, ns);
    now_ns_.Add(ns);
    tsc_.Add(s.whole_ticks);
    return tsc_.Less(s.whole_ticks);
  }
  // An advance by any amount (divided out at each call: for tests and
  // harnesses, not for the machine's operations).
  void Advance(uint64_t ns);
  // Aborts above kMaxTscHz or at 0.
  void set_tsc_hz(uint64_t hz);
  uint64_t tsc_hz() const { return tsc_hz_; }
  uint64_t Tsc() const { return tsc_.value(); }  // ticks since time 0
  uint32_t PmTimer() const {                     // 24-bit counter, wraps
    return (static_cast<uint32_t>(PmTicks()) + pm_offset_) & kPmTimerMask;
  }
  // Added to the PM timer's tick count (modulo 2^24).
  void set_pm_timer_offset(uint32_t ticks) { pm_offset_ = ticks & kPmTimerMask; }
  // Makes the PM timer read `value` now (e.g. just below 2^24 to force a wrap).
  void SetPmTimerValue(uint32_t value);

  // floor(ns * hz / 10^9) without a 128-bit intermediate; hz <= kMaxTscHz.
  static uint64_t TicksAt(uint64_t ns, uint64_t hz);

 private:
  // A 64-bit count in two 32-bit halves: adding a 32-bit step is an add and
  // an add-with-carry on this 32-bit host (a uint64_t sum costs gcc a few
  // more instructions, at every TSC read and PAUSE of a busy wait).
  struct Halves {
    uint32_t lo = 0;
    uint32_t hi = 0;
    uint64_t value() const { return uint64_t{hi} << 32 | lo; }
    void set(uint64_t v) {
      lo = static_cast<uint32_t>(v);
      hi = static_cast<uint32_t>(v >> 32);
    }
    void Add(uint32_t d) {
      lo += d;
      hi += lo < d;
    }
    uint64_t Less(uint32_t d) const {  // value() - d, without touching the count
      return uint64_t{hi - (lo < d)} << 32 | (lo - d);
    }
  };

  // A kind's cost `ns` divided into ticks at the current frequency. When
  // that is a whole number of ticks below 2^32, `whole_ns` is the cost and
  // `whole_ticks` the ticks: AdvanceBy's fast path. Otherwise both are 0 (a
  // cost of 0 adds nothing, so whatever the step it may take the fast path)
  // and any other cost goes to AdvanceByOther, which adds `tsc` with its
  // fraction.
  struct Step {
    uint32_t whole_ns;
    uint32_t whole_ticks;
    uint32_t ns;
    Count tsc;
  };

  static Count CountAt(uint64_t ns, uint64_t hz);
  Step MakeStep(uint32_t ns) const;
  // Out of line and taking their arguments in registers, so that the fast
  // paths need no stack frame (the slow ones are a jump away).
  __attribute__((noinline, cold, regparm(3))) void AdvanceByOther(Cost kind, uint32_t ns);
  __attribute__((noinline, cold, regparm(3))) uint64_t ReadTscThenAdvanceByOther(Cost kind,
                                                                                 uint32_t ns);
  void Add(uint64_t ns, const Count& d);
  // floor(now * kPmTimerHz / 10^9), carried from the last call.
  uint64_t PmTicks() const;
  void SetCounts(uint64_t now_ns);

  Halves now_ns_;
  Halves tsc_;  // Count::ticks of the time now
  uint32_t tsc_fraction_ = 0;
  Step by_cost_[kCostKinds];
  uint64_t tsc_hz_ = 2400000000ull;
  uint32_t pm_offset_ = 0;
  // The PM timer's count at its last read: a poll reads it again within
  // microseconds, and the ticks since then are a 32-bit division.
  static constexpr uint32_t kPmCarryNs = 500000;
  mutable uint64_t pm_read_ns_ = 0;
  mutable Count pm_read_;  // CountAt(pm_read_ns_, kPmTimerHz)
};

}  // namespace sim
