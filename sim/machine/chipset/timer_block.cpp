/*
 * Counts down lazily: no event is scheduled, and expiry is noticed when Read or Write calls Sync,
 * which compares the clock with the time Start recorded.
 */
#include "sim/machine/chipset/timer_block.h"

namespace sim {

TimerBlock::TimerBlock(const Clock& clock, uint64_t tick_ns)
    : RegisterBlock("timer block"), clock_(clock), tick_ns_(tick_ns) {
  Define(kReload, 2, 0);
  Define(kStatus1, 2, 0, 0xFFFF, 0xFFFF);
  Define(kStatus2, 2, 0, 0xFFFF, 0xFFFF);
  Define(kControl, 2, kHalt);
  Define(kTimerValue, 2, 0x0004, 0x03FF);
  OnWrite(kReload, [this](uint32_t, uint32_t) {
    if ((Get(kControl) & kHalt) == 0) Start();
  });
  OnWrite(kControl, [this](uint32_t before, uint32_t after) {
    if ((after & kHalt) != 0) {
      running_ = false;
    } else if ((before & kHalt) != 0) {
      Start();
    }
  });
}

void TimerBlock::Start() {
  running_ = true;
  started_ns_ = clock_.now_ns();
  // Captured here, so a later write to the timer value waits for the next start.
  ticks_ = Get(kTimerValue) & 0x3FF;
}

void TimerBlock::Sync(uint32_t, unsigned) {
  // kNever is tested before the product below, which could wrap with it. With 4 ticks of 0.6 s,
  // span is 2.4 s.
  if (!running_ || tick_ns_ == kNever) return;
  const uint64_t span = uint64_t{ticks_} * tick_ns_;
  if (clock_.now_ns() - started_ns_ < span) return;
  // The timer ran out: latch the status and stop until the next reload.
  Set(kStatus1, Get(kStatus1) | kTimeout);
  running_ = false;
}

}  // namespace sim
