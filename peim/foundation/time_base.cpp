// The TSC's calibration against the PM timer, its HOB and the busy waits.
#include "foundation/time_base.h"

#include "foundation/arith64.h"
#include "foundation/hob.h"
#include "foundation/memory_ops.h"
#include "foundation/register_access.h"
#include "foundation/registers/acpi_io.h"
#include "hw.h"
#include "premem/guids.h"

namespace peim {

namespace {

// 3580 ticks of the 3.579545 MHz timer: just over one millisecond.
constexpr uint32_t kCalibrationTicks = 3579;
// A timer read takes well over half a microsecond, so 65536 polls span more
// than 30 times the interval: the bound is reached only when the timer does
// not count (absent or stuck), never on a working one.
constexpr uint32_t kCalibrationPollLimit = 0x10000;

}  // namespace

uint64_t ReadTsc() { return hw::ReadTsc(); }

void SpinPause() { hw::Pause(); }

uint64_t CalibrateTscFrequency() {
  uint32_t t0 = Read(acpi::kPmTimer);
  uint64_t s0 = ReadTsc();
  // The difference is taken modulo 2^24 through bit 23, so a wrap of the
  // counter during the interval does not shorten it. When the timer does not
  // count, the poll bound ends the loop; the interval measured is then longer
  // than 1 ms and the frequency comes out too high, by as many times as the
  // polls took longer than 1 ms (some 65 on an absent timer). Every bounded
  // wait of the boot would grow by that factor (the 10 s SMBus wait to over
  // ten minutes), so the result is held at kTscHzCeiling: delays still only
  // get longer, by a bounded factor.
  bool interval_seen = false;
  for (uint32_t poll = 0; poll < kCalibrationPollLimit; ++poll) {
    uint32_t t = Read(acpi::kPmTimer);
    if (acpi::kPmTimerCountTop.In(t0 + kCalibrationTicks - t)) {
      interval_seen = true;
      break;
    }
    SpinPause();
  }
  uint64_t s1 = ReadTsc();
  uint64_t frequency = Mul64x32(s1 - s0, 1000);
  if (!interval_seen && frequency > kTscHzCeiling) frequency = kTscHzCeiling;
  return frequency;
}

uint64_t TscFrequency() {
  const pi::GuidHob* hob = HobFindGuid(&premem::kTscFrequencyHobGuid);
  uint64_t frequency;
  if (hob != nullptr) {
    MemCopy(&frequency, GuidHobData(hob), sizeof(frequency));
    return frequency;
  }
  frequency = CalibrateTscFrequency();
  // Without the HOB the next caller calibrates again.
  (void)HobAddGuidData(&premem::kTscFrequencyHobGuid, &frequency, sizeof(frequency));
  return frequency;
}

uint64_t TscWaitTicks(uint64_t ticks) {
  uint64_t end = ReadTsc() + ticks;
  uint64_t now = ReadTsc();
  while (now <= end) {
    SpinPause();
    now = ReadTsc();
  }
  return now;
}

uint64_t MicrosecondsToTscTicks(uint32_t microseconds) {
  return Div64x32(Mul64x64(TscFrequency(), microseconds), 1000000);
}

uint32_t DelayMicroseconds(uint32_t microseconds) {
  TscWaitTicks(MicrosecondsToTscTicks(microseconds));
  return microseconds;
}

}  // namespace peim
