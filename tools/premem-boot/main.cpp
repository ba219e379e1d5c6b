// premem-boot: boots PreMemBoardPeim on the simulated machine and shows what
// it did. Thin: the scenario, the boot runner and the outputs are libraries.
#include <stdio.h>
#include <string.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/report/reports.h"
#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"

namespace {

const char kUsage[] =
    "usage: premem-boot [--scenario FILE] [--json] [--trace FILE] [--help]\n"
    "\n"
    "Boots the module on the simulated machine: the Foundation dispatches its\n"
    "entry, the read-only variable PPI is installed (the main sequence runs),\n"
    "then permanent memory is installed (the memory-discovered notification\n"
    "runs). Prints what the module did.\n"
    "\n"
    "  --scenario FILE  the machine and boot to simulate (JSON; see\n"
    "                   scenarios/README.md); default: a cold boot\n"
    "  --json           print the facts as JSON instead of the report\n"
    "  --trace FILE     write the accesses and phases as a Chrome trace file\n"
    "  --help           print this text\n";

// Returns 2 for a bad command line, so callers can tell it from the 1 that main returns for a
// scenario or trace file failure. The text goes to stderr, keeping stdout for the report.
int Usage(const std::string& error) {
  fprintf(stderr, "premem-boot: %s\n\n%s", error.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario_file, trace_file;
  bool json = false;
  // Arguments take effect left to right: --help ends the program at once, but an unknown argument
  // before it is reported first. A repeated option keeps its last value.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--scenario" || arg == "--trace") {
      // The bound check must precede argv[++i]. The next argument is taken as the name whatever it
      // looks like, so "--trace --json" writes to a file called "--json" and leaves JSON output
      // off.
      if (i + 1 >= argc) return Usage(arg + " needs a file name");
      (arg == "--scenario" ? scenario_file : trace_file) = argv[++i];
    } else {
      return Usage("unknown argument \"" + arg + "\"");
    }
  }

  try {
    sim::Scenario scenario = scenario_file.empty() ? sim::Scenario() : sim::LoadScenarioFile(scenario_file);
    sim::BootRun run(scenario);
    run.Run();
    sim::BootFacts facts = sim::CollectFacts(run);
    // The trace is written before the report, so a failure here exits with 1 and prints nothing on
    // stdout.
    if (!trace_file.empty()) {
      std::ofstream out(trace_file);
      if (!out) {
        fprintf(stderr, "premem-boot: cannot write trace file %s\n", trace_file.c_str());
        return 1;
      }
      out << sim::ChromeTrace(run, facts).dump() << "\n";
      // Flushing explicitly brings out errors on buffered data, such as a full disk, which the
      // stream's destructor would drop silently.
      if (!out.flush()) {
        fprintf(stderr, "premem-boot: cannot write trace file %s\n", trace_file.c_str());
        return 1;
      }
    }
    if (json) {
      std::cout << sim::JsonReport(facts).dump(2) << "\n";
    } else {
      std::cout << sim::HumanReport(facts);
    }
  } catch (const sim::ScenarioError& e) {
    fprintf(stderr, "premem-boot: %s\n", e.what());
    return 1;
  }
  return 0;
}
