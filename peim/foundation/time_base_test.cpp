// The TSC time base, calibrated against the simulated ACPI PM timer.
#include "foundation/time_base.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "foundation/hob.h"
#include "premem/guids.h"
#include "sim/testing/module_world.h"

namespace peim {
namespace {

constexpr uint64_t kTscHz = 2400000000ull;

// The PM timer values the module read, in order.
std::vector<uint32_t> TimerReads(const sim::Machine& m) {
  std::vector<uint32_t> reads;
  for (const sim::TraceEntry& e : const_cast<sim::Machine&>(m).trace().entries()) {
    if (e.kind == sim::AccessKind::kPortRead && e.address == kPmTimerPort) {
      EXPECT_EQ(e.width, 4u);
      reads.push_back(uint32_t(e.value));
    }
  }
  return reads;
}

uint32_t TicksBetween(uint32_t from, uint32_t to) { return (to - from) & 0xFFFFFF; }

void ExpectNear(uint64_t measured, uint64_t expected, double tolerance) {
  EXPECT_GE(double(measured), double(expected) * (1 - tolerance)) << measured;
  EXPECT_LE(double(measured), double(expected) * (1 + tolerance)) << measured;
}

TEST(CalibrateTscFrequency, MeasuresOver3580TimerTicksAcrossAWrap) {
  // {timer value at the start}: far from a wrap, and just below 2^24 so the
  // counter wraps from 0xFFFFFF to 0 during the interval.
  for (uint32_t start : {0x000100u, 0xFFFFFFu - 1000u, 0xFFFFFFu - 3579u, 0xFFFFFFu}) {
    SCOPED_TRACE(::testing::Message() << "start 0x" << std::hex << start);
    sim::ModuleWorld world;
    world.machine.clock().set_tsc_hz(kTscHz);
    world.machine.clock().SetPmTimerValue(start);
    const uint64_t hz = CalibrateTscFrequency();
    const std::vector<uint32_t> reads = TimerReads(world.machine);
    ASSERT_GE(reads.size(), 3u);
    // The last read is the first at least 3580 ticks on; the one before fell short.
    EXPECT_GE(TicksBetween(reads.front(), reads.back()), 3580u);
    EXPECT_LT(TicksBetween(reads.front(), reads[reads.size() - 2]), 3580u);
    // 3580 ticks are 1000.1 us; one poll adds at most a few ticks more.
    ExpectNear(hz, kTscHz, 0.003);
  }
}

// A timer that does not count (a decode not yet placed, a dead device).
class StuckTimer : public sim::Device {
 public:
  const char* name() const override { return "stuck timer"; }
  uint64_t Read(uint32_t, unsigned) override { return 0x123456; }
  void Write(uint32_t, unsigned, uint64_t) override {}
};

TEST(CalibrateTscFrequency, StuckTimerEndsAtThePollBound) {
  sim::ModuleWorld world;
  StuckTimer stuck;
  world.machine.MapIo(kPmTimerPort, 4, &stuck);
  const uint64_t hz = CalibrateTscFrequency();
  EXPECT_EQ(TimerReads(world.machine).size(), 1u + 0x10000u);
  EXPECT_GT(hz, kTscHz);  // the interval ran long: delays only get longer
  // ... by a bounded factor, not by the 65 times the polls took.
  EXPECT_EQ(hz, kTscHzCeiling);
}

TEST(CalibrateTscFrequency, CeilingLeavesACountingTimerAlone) {
  // A TSC above the ceiling, measured against a working timer.
  sim::ModuleWorld world;
  world.machine.clock().set_tsc_hz(6000000000ull);
  ExpectNear(CalibrateTscFrequency(), 6000000000ull, 0.003);
}

TEST(TscFrequency, RecordsTheMeasurementOnceAndReusesIt) {
  sim::ModuleWorld world;
  const uint64_t first = TscFrequency();
  auto hobs = world.foundation.GuidHobs(premem::kTscFrequencyHobGuid);
  ASSERT_EQ(hobs.size(), 1u);
  EXPECT_EQ(hobs[0]->header.length, 32u);
  uint64_t stored;
  memcpy(&stored, reinterpret_cast<const uint8_t*>(hobs[0]) + 24, 8);
  EXPECT_EQ(stored, first);

  world.machine.trace().Clear();
  EXPECT_EQ(TscFrequency(), first);
  EXPECT_TRUE(TimerReads(world.machine).empty());
  EXPECT_EQ(world.foundation.GuidHobs(premem::kTscFrequencyHobGuid).size(), 1u);
}

TEST(TscFrequency, TheFirstRecordInTheListIsAuthoritative) {
  sim::ModuleWorld world;
  const uint64_t earlier = 1234567890123ull, later = 42;
  ASSERT_NE(HobAddGuidData(&premem::kTscFrequencyHobGuid, &earlier, 8), nullptr);
  ASSERT_NE(HobAddGuidData(&premem::kTscFrequencyHobGuid, &later, 8), nullptr);
  world.machine.trace().Clear();
  EXPECT_EQ(TscFrequency(), earlier);
  EXPECT_TRUE(TimerReads(world.machine).empty());
}

TEST(TscFrequency, WhenTheRecordCannotBeCreatedEachCallMeasuresAgain) {
  sim::ModuleWorld world;
  world.foundation.FailNthCreateHob(1);
  const uint64_t first = TscFrequency();
  ExpectNear(first, world.machine.clock().tsc_hz(), 0.003);
  EXPECT_TRUE(world.foundation.GuidHobs(premem::kTscFrequencyHobGuid).empty());
  world.machine.trace().Clear();
  TscFrequency();
  EXPECT_FALSE(TimerReads(world.machine).empty());
  EXPECT_EQ(world.foundation.GuidHobs(premem::kTscFrequencyHobGuid).size(), 1u);
}

TEST(TscWaitTicks, EndsStrictlyAfterTheTarget) {
  sim::ModuleWorld world;
  world.machine.clock().set_tsc_hz(1000000000ull);  // one tick per ns
  const sim::Costs& c = world.machine.costs();
  const uint64_t start = world.machine.clock().Tsc();  // what the first read sees
  const uint64_t now = TscWaitTicks(1000);
  EXPECT_GT(now, start + 1000);
  EXPECT_LE(now, start + 1000 + c.pause_ns + c.instruction_ns);
}

TEST(DelayMicroseconds, WaitsTheVirtualTimeAsked) {
  sim::ModuleWorld world;
  world.machine.clock().set_tsc_hz(kTscHz);
  TscFrequency();  // calibrated beforehand, as the first delay of a boot does
  sim::Clock& clock = world.machine.clock();
  for (uint32_t us : {1u, 250u, 10000u}) {
    const uint64_t before = clock.now_ns();
    EXPECT_EQ(DelayMicroseconds(us), us);
    const uint64_t elapsed = clock.now_ns() - before;
    EXPECT_GE(elapsed, uint64_t(us) * 1000 * 0.997) << us;
    EXPECT_LE(elapsed, uint64_t(us) * 1000 * 1.003 + 200) << us;
  }
}

TEST(DelayMicroseconds, ZeroReadsTheTscTwiceAndReturns) {
  sim::ModuleWorld world;
  TscFrequency();
  const uint64_t before = world.machine.clock().now_ns();
  EXPECT_EQ(DelayMicroseconds(0), 0u);
  // SIDT to find the services for the HOB lookup, then the two TSC reads:
  // no PAUSE, no port access.
  EXPECT_EQ(world.machine.clock().now_ns() - before, 3 * world.machine.costs().instruction_ns);
}

}  // namespace
}  // namespace peim
