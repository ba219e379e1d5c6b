// The count-down timer block at I/O 0x400 (32 ports, decoded while the SMBus
// function's block base register enables it):
//   +0x00 reload (16-bit): a write loads the timer with the value of +0x12;
//   +0x04 status 1 (16-bit, write one to clear): bit 3 sets when the timer
//         runs out;
//   +0x06 status 2 (16-bit, write one to clear): bits a scenario sets (bit 1
//         is read before the boot clears it);
//   +0x08 control (16-bit): bit 11 halts the timer;
//   +0x12 timer value (16-bit, bits 0..9).
// While not halted the timer runs out `value` ticks after the later of the
// last reload and the last release of the halt bit. A tick of kNever keeps
// it from ever running out (a scenario's stuck timer).
#pragma once

#include <stdint.h>

#include "sim/machine/chipset/register_block.h"
#include "sim/machine/machine.h"

namespace sim {

class TimerBlock : public RegisterBlock {
 public:
  static constexpr uint32_t kSize = 0x20;
  static constexpr uint32_t kReload = 0x00;
  static constexpr uint32_t kStatus1 = 0x04;
  static constexpr uint32_t kStatus2 = 0x06;
  static constexpr uint32_t kControl = 0x08;
  static constexpr uint32_t kTimerValue = 0x12;
  static constexpr uint16_t kTimeout = 1u << 3;
  static constexpr uint16_t kHalt = 1u << 11;
  static constexpr uint64_t kNever = UINT64_MAX;
  static constexpr uint64_t kDefaultTickNs = 600000000;  // 0.6 s

  TimerBlock(const Clock& clock, uint64_t tick_ns);

  void set_tick_ns(uint64_t ns) { tick_ns_ = ns; }
  void set_status2(uint16_t value) { Set(kStatus2, value); }
  uint16_t status1() const { return static_cast<uint16_t>(Get(kStatus1)); }
  uint16_t status2() const { return static_cast<uint16_t>(Get(kStatus2)); }
  uint16_t control() const { return static_cast<uint16_t>(Get(kControl)); }
  bool running() const { return running_; }

 protected:
  void Sync(uint32_t offset, unsigned width) override;

 private:
  void Start();

  const Clock& clock_;
  uint64_t tick_ns_;
  bool running_ = false;
  uint64_t started_ns_ = 0;
  uint32_t ticks_ = 0;
};

}  // namespace sim
