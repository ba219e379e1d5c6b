// What the module saw of its inputs: the PCH series and stepping, the
// processor, the board and how it was found, the wake and boot-mode inputs
// and the variables read. The series and stepping tables are the
// simulator's own, from the chipset's identification: the module's are not
// visible from here, and a scenario the module would not know is named so.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim {

struct PchIdentity {
  const char* series = "unknown";  // "H", "LP" or "unknown"
  bool device_known = false;       // the device id is one of a known series
  bool revision_known = false;     // the revision is one of that series' steppings
  uint8_t stepping_code = 39;      // the series' stepping code; 39: unknown
};

// The LPC bridge's device id and revision as the module reads them.
PchIdentity IdentifyPch(uint16_t device_id, uint8_t revision);

struct DetectedInputs {
  bool chipset = true;  // false: the scenario's machine has no chipset of the module's
  uint16_t pch_device_id = 0;
  uint8_t pch_revision = 0;
  PchIdentity pch;
  uint32_t cpu_signature = 0;  // CPUID leaf 1 EAX
  std::string cpu;             // its family, model and stepping
  std::string board;           // the board id and how it was found
  std::string wake;            // the PM1 and PMC inputs the boot mode comes from
  std::vector<std::string> variables_read;
  std::vector<std::string> variables_missing;  // read and not found
  std::vector<std::string> warnings;           // inputs the module does not know
};

}  // namespace sim
