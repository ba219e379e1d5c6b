// Every UEFI variable the module reads, with any size and content: a whole
// boot ends (a reset counts as an end) with every record it publishes whole.
// The variables are the ones a default boot reads, found by booting once.
// Input: records of [variable index][size low][size high][data], the index
// taken modulo the number of variables; a later record for the same variable
// replaces the earlier one.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "sim/foundation/guid.h"
#include "sim/report/published_set.h"
#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"

namespace {

struct Name {
  std::u16string name;
  pi::Guid vendor;
};

const std::vector<Name>& ReadByTheModule() {
  static const std::vector<Name> names = [] {
    sim::BootRun run{sim::Scenario()};
    run.Run();
    std::vector<Name> out;
    for (const auto& call : run.variables().calls()) {
      bool seen = false;
      const std::u16string name = sim::ToUtf16(call.name);
      for (const Name& n : out)
        seen = seen || (n.name == name && sim::SameGuid(n.vendor, call.vendor));
      if (!seen) out.push_back({name, call.vendor});
    }
    return out;
  }();
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Name>& names = ReadByTheModule();
  sim::Scenario scenario;
  for (size_t at = 0; at + 3 <= size;) {
    const Name& n = names[data[at] % names.size()];
    const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
    sim::Variable v;
    v.name = n.name;
    v.vendor = n.vendor;
    v.attributes = sim::kVariableNvBsRt;
    v.data.assign(data + at + 3, data + at + 3 + length);
    scenario.variables.push_back(std::move(v));
    at += 3 + length;
  }
  sim::BootRun run(scenario);
  run.machine().costs().pause_ns = 100000;  // the module's waits, quickly
  run.machine().trace().set_enabled(false);
  run.Run();
  if (!sim::InconsistentRecords(run).empty()) __builtin_trap();
  return 0;
}
