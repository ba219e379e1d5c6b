// What a boot published, judged as a whole: whether every record is whole or
// absent, which Foundation calls failed and which callbacks did not succeed,
// and what a boot with an injected fault lacks against a fault-free boot of the
// same scenario.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "pi/pi_types.h"
#include "sim/scenario/boot_runner.h"

namespace sim {

// One failed service call: the service ("AllocatePool", "CreateHob",
// "InstallPpi", ...), its 1-based number among the calls of that service in
// the boot (the number the scenario's fault keys take), its status and the
// boot phase it was made in. Lookups that only found nothing (LocatePpi, the
// volume and file searches answering EFI_NOT_FOUND) are answers, not failures.
struct FailedCall {
  std::string service;
  uint32_t number = 0;
  pi::Status status = pi::EFI_SUCCESS;
  std::string phase;
};
std::vector<FailedCall> FailedServiceCalls(const BootRun& run);

// A notification callback that returned something other than EFI_SUCCESS.
struct CallbackStatus {
  pi::Guid guid = {};     // the PPI it was notified of
  uint32_t callback = 0;  // its address
  pi::Status status = pi::EFI_SUCCESS;
  std::string phase;
};
std::vector<CallbackStatus> FailedCallbacks(const BootRun& run);

// The records of a boot, each named so that the same record of two boots has
// the same name: "PPI <name>" for each PPI the module installed, "HOB <type>
// <name>" for each HOB (GUID-extension HOBs by their GUID's name, resource and
// allocation HOBs with their range), in list order. The handoff, pool, unused
// and end-of-list HOBs are not records.
std::vector<std::string> PublishedRecords(const BootRun& run);

// The names `expected` has and `actual` lacks (counting repeats), in the
// order of `expected`.
std::vector<std::string> MissingRecords(const std::vector<std::string>& expected,
                                        const std::vector<std::string>& actual);

// Whether the scenario injects a fault.
bool InjectsFault(const Scenario& scenario);
// Boots the same scenario without its faults and returns the records `run`
// lacks against it; empty when the scenario injects no fault.
std::vector<std::string> RecordsMissingAgainstFaultFree(const BootRun& run);

// What is inconsistent in the published set, one line per fault: a record
// that carries pointers published with one of them null (the system-agent
// service table, the CPU policy's linked records), a reserved range's resource
// HOB without its allocation HOB right behind it or the reverse, a HOB list
// that does not reach its end. Empty when every record is whole.
std::vector<std::string> InconsistentRecords(const BootRun& run);

}  // namespace sim
