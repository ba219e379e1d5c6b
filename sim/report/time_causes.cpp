/*
 * Sorts a phase's device times into causes by matching device names, then books time no device
 * accounts for as unclaimed, so the causes sum to no less than the phase's length.
 */
#include "sim/report/time_causes.h"

namespace sim {

const char* const kTimeCauseNames[kTimeCauses] = {"calibration", "SMBus polls", "handshakes",
                                                  "plain accesses", "unclaimed"};

TimeCause TimeCauseOf(std::string_view device) {
  if (device == "unclaimed") return kUnclaimed;
  if (device == "acpi pm block") return kCalibration;
  if (device.substr(0, 5) == "smbus") return kSmbusPolls;
  if (device.substr(0, 9) == "device 22") return kHandshakes;
  return kPlainAccesses;
}

void PhaseTimeByCause(const PhaseRecord& phase, uint64_t ns[kTimeCauses]) {
  for (int c = 0; c < kTimeCauses; ++c) ns[c] = 0;
  for (const auto& [device, device_ns] : phase.device_ns) ns[TimeCauseOf(device)] += device_ns;
  const uint64_t phase_ns = phase.end_ns - phase.start_ns;
  uint64_t caused = 0;
  for (int c = 0; c < kTimeCauses; ++c) caused += ns[c];
  // With 100 ns elapsed and 70 ns on devices, 30 go here; the test keeps the unsigned subtraction
  // from wrapping.
  if (phase_ns > caused) ns[kUnclaimed] += phase_ns - caused;  // before the boot's first access
}

}  // namespace sim
