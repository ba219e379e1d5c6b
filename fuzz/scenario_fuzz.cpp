// A scenario file, whatever its text: it is read into a scenario or refused
// with a ScenarioError naming the key; a scenario it yields sets up a machine
// without a fault (files it names do not exist here, which is refused too).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    sim::Scenario scenario = sim::ParseScenario(text, "/nonexistent", "fuzz");
    sim::BootRun run(scenario);
  } catch (const sim::ScenarioError&) {
  }
  return 0;
}
