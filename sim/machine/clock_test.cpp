// One virtual time drives the TSC and the ACPI PM timer.
#include <gtest/gtest.h>

#include "sim/machine/machine.h"
#include "sim/machine/pm_timer.h"

namespace sim {
namespace {

constexpr uint64_t kSecond = 1000000000ull;

TEST(Clock, TscAndPmTimerCountFromTheSameTime) {
  Clock clock;
  clock.set_tsc_hz(2400000000ull);
  struct Case {
    uint64_t ns;
    uint64_t tsc;
    uint32_t pm;
  } cases[] = {
      {0, 0, 0},
      {1, 2, 0},      // 2.4 ticks: floor
      {280, 672, 1},  // the first PM tick is at 279.4 ns
      {kSecond, 2400000000ull, 3579545},
      {5 * kSecond, 12000000000ull, 5 * 3579545 - (1u << 24)},  // the 24-bit counter wrapped
      // Hours of virtual time stay exact (no 128-bit intermediate needed).
      {3600 * kSecond + 1, 3600 * 2400000000ull + 2, uint32_t((3600ull * 3579545) & 0xFFFFFF)},
  };
  for (const Case& c : cases) {
    Clock at = clock;
    at.Advance(c.ns);
    EXPECT_EQ(at.Tsc(), c.tsc) << c.ns;
    EXPECT_EQ(at.PmTimer(), c.pm) << c.ns;
  }
}

TEST(Clock, TicksAtIsExactAtTheLargestFrequency) {
  // floor(ns * hz / 1e9) for values whose plain product overflows 64 bits.
  EXPECT_EQ(Clock::TicksAt(1999999999, Clock::kMaxTscHz), 19999999990ull);
  EXPECT_EQ(Clock::TicksAt(123456789012345ull, 3579545), 441919131825ull);
}

// The TSC is carried forward step by step; after any mix of step sizes and a
// change of frequency it still reads floor(now * hz / 10^9).
TEST(Clock, TscCarriedStepByStepEqualsTheDivision) {
  Clock clock;
  const uint64_t steps[] = {20, 40, 100, 1000, 1, 7, 999999999, 3, 1000000001, 40, 20};
  for (uint64_t hz : {2400000000ull, 1000000007ull, Clock::kMaxTscHz, 3ull}) {
    clock.set_tsc_hz(hz);
    EXPECT_EQ(clock.Tsc(), Clock::TicksAt(clock.now_ns(), hz)) << hz << " Hz, at the change";
    for (int round = 0; round < 300; ++round) {
      for (uint64_t ns : steps) {
        clock.Advance(ns);
        ASSERT_EQ(clock.Tsc(), Clock::TicksAt(clock.now_ns(), hz))
            << hz << " Hz at " << clock.now_ns() << " ns";
      }
    }
  }
}

// The machine's advances by kind keep one step per kind: whole-tick steps
// take the fast path, others carry their fraction, and a step goes stale
// when its cost or the frequency changes. Whichever path each advance takes,
// the TSC is floor(now * hz / 10^9), and a TSC read sees it before its own
// advance.
TEST(Clock, AdvancesByKindEqualTheDivisionWhateverTheCostAndFrequency) {
  using Cost = Clock::Cost;
  struct Op {
    Cost kind;
    uint32_t ns;
  } ops[] = {
      {Cost::kInstruction, 20}, {Cost::kPause, 40},       {Cost::kPort, 1000},
      {Cost::kPause, 41},       {Cost::kInstruction, 7},  {Cost::kMmio, 999999999},
      {Cost::kPause, 40},       {Cost::kMsr, UINT32_MAX}, {Cost::kInstruction, 20},
      {Cost::kMmio, 100},       {Cost::kPause, 0},
  };
  Clock clock;
  for (uint64_t hz : {2400000000ull, 1000000007ull, Clock::kMaxTscHz, 3ull, 2400000000ull}) {
    clock.set_tsc_hz(hz);
    for (int round = 0; round < 3; ++round) {
      for (const Op& op : ops) {
        const uint64_t before = clock.Tsc();
        if (op.kind == Cost::kInstruction) {
          ASSERT_EQ(clock.ReadTscThenAdvanceBy(op.kind, op.ns), before);
        } else {
          clock.AdvanceBy(op.kind, op.ns);
        }
        ASSERT_EQ(clock.Tsc(), Clock::TicksAt(clock.now_ns(), hz))
            << hz << " Hz after " << op.ns << " ns of kind " << int(op.kind);
      }
    }
  }
}

// The PM timer is carried from its last read when read again soon (a poll);
// whatever the gaps between reads it reads floor(now * 3579545 / 10^9).
TEST(Clock, PmTimerReadAfterAnyGapEqualsTheDivision) {
  Clock clock;
  const uint64_t gaps[] = {1, 279, 280, 1080, 499999, 500000, 500001, 7, 999999999, 3, 1000};
  for (int round = 0; round < 200; ++round) {
    for (uint64_t ns : gaps) {
      clock.Advance(ns);
      ASSERT_EQ(clock.PmTimer(), Clock::TicksAt(clock.now_ns(), Clock::kPmTimerHz) & 0xFFFFFF)
          << "at " << clock.now_ns() << " ns";
    }
  }
}

TEST(Clock, PmTimerWrapsFrom0xFFFFFFTo0) {
  Clock clock;
  clock.SetPmTimerValue(0xFFFFFF);
  EXPECT_EQ(clock.PmTimer(), 0xFFFFFFu);
  clock.Advance(280);  // one tick
  EXPECT_EQ(clock.PmTimer(), 0u);
  clock.Advance(1000000);  // 1 ms: 3579.545 more ticks
  EXPECT_EQ(clock.PmTimer(), 3579u);
}

TEST(PmTimer, PortReadGivesTheCounterWithAZeroTopByte) {
  Machine m;
  AddPmTimer(m);
  m.clock().SetPmTimerValue(0xABCDEF);
  EXPECT_EQ(m.PortRead(PmTimer::kDefaultPort, 4), 0xABCDEFu);
  // The read itself took 1000 ns: 3.58 timer ticks.
  EXPECT_EQ(m.PortRead(PmTimer::kDefaultPort, 4), 0xABCDEFu + 3);
  EXPECT_EQ(m.PortRead(PmTimer::kDefaultPort + 3, 1), 0u);
  EXPECT_EQ(m.PortRead(PmTimer::kDefaultPort + 4, 1), 0xFFu);  // past the timer
  EXPECT_EQ(m.unclaimed().size(), 1u);
}

TEST(MachineClock, TscReadsAdvanceVirtualTime) {
  Machine m;
  m.clock().set_tsc_hz(1000000000ull);  // one tick per ns
  const uint64_t first = m.ReadTsc();
  const uint64_t second = m.ReadTsc();
  EXPECT_EQ(second - first, m.costs().instruction_ns);
}

TEST(ClockDeath, RefusesAFrequencyItCannotKeepExact) {
  Clock clock;
  EXPECT_DEATH(clock.set_tsc_hz(0), "TSC frequency");
  EXPECT_DEATH(clock.set_tsc_hz(Clock::kMaxTscHz + 1), "TSC frequency");
}

}  // namespace
}  // namespace sim
