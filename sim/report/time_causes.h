// What a boot's virtual time went to. An access and the time until the
// module's next access (a poll's delay, a calibration's pauses) go to the
// device it went to, and the device names the cause: the ACPI PM block holds
// the timer the TSC is calibrated against, the SMBus host and its function
// are polled through every SMBus transfer, device 22's functions answer the
// handshakes; anything else is a plain access. Accesses nobody answered
// (e.g. a poll of an absent controller) and the time before the boot's
// first access are unclaimed.
#pragma once

#include <stdint.h>

#include <string_view>

#include "sim/scenario/boot_runner.h"

namespace sim {

enum TimeCause { kCalibration, kSmbusPolls, kHandshakes, kPlainAccesses, kUnclaimed, kTimeCauses };
extern const char* const kTimeCauseNames[kTimeCauses];  // "calibration", "SMBus polls", ...

// The cause of the time that goes to `device` (a device's name as the bus
// gives it, or "unclaimed").
TimeCause TimeCauseOf(std::string_view device);

// A phase's virtual time by cause (nanoseconds, at ns[cause]): its devices'
// time, and the rest of the phase (the time before the boot's first access)
// unclaimed.
void PhaseTimeByCause(const PhaseRecord& phase, uint64_t ns[kTimeCauses]);

}  // namespace sim
