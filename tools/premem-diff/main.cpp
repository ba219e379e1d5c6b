// premem-diff: compares two simulated boots and prints what differs. Thin:
// loading, booting and comparing are sim/report's boot_diff.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <string>
#include <vector>

#include "sim/report/boot_diff.h"
#include "sim/scenario/scenario_catalog.h"
#include "tools/cli/command_line.h"

namespace {

// The exit statuses, as diff and cmp give them.
enum Exit {
  kSame = 0,       // the boots do not differ
  kDifferent = 1,  // they do
  // Kept apart from 1 so that a script can't take a failed run for one that found differences.
  kTrouble = 2,    // a file that cannot be read or booted, a usage error
};

// The positional arguments, in command-line order. kTool carries this vector's address and main
// reads it after cli::Parse, so it must be declared ahead of kTool.
std::vector<std::string> boots;

const cli::Tool kTool = {
    "premem-diff", "premem-diff [--json] BOOT_A BOOT_B",
    "Compares two boots of the module and prints what differs from A to B:\n"
    "boot mode, board, reset, the virtual time of each phase, every record of\n"
    "the module field by field (pointers by region), the other PPIs and HOBs,\n"
    "POST codes, variable reads, PCD sets, cache calls and the register\n"
    "writes as a sequence difference (added, removed, changed).\n"
    "\n"
    "Each BOOT is a shipped scenario by name (\"s3-resume\", as premem-boot\n"
    "--list-scenarios gives them) or a scenario file, booted here on the host\n"
    "build, or a report saved by premem-boot --json: a boot on --image, or one\n"
    "before a change.",
    "exit status:\n"
    "  0  the boots do not differ\n"
    "  1  they differ\n"
    "  2  an error: a file that cannot be read or booted, a usage error",
    &boots};

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  const cli::Option options[] = {
      {"--json", nullptr, "print the differences as JSON", cli::Store(&json)},
  };
  const int parsed = cli::Parse(kTool, options, argc, argv);
  // Any result other than kContinue is already the exit status, so nothing is loaded or booted.
  if (parsed != cli::kContinue) return parsed;
  // The count is checked before indexing: with one name given, boots[1] below would be out of
  // range, and the message ends in "1 given".
  if (boots.size() != 2) {
    return cli::UsageError(kTool,
                           "two boots are needed, " + std::to_string(boots.size()) + " given");
  }
  try {
    const std::vector<std::string> dirs =
        sim::ScenarioDirectories(argv[0], PREMEM_INSTALLED_SCENARIOS, PREMEM_SOURCE_SCENARIOS);
    // The first argument is A and the second B. Swapping them would reverse the direction of the
    // printed differences.
    const nlohmann::json a = sim::BootReportFromFile(sim::FindScenario(boots[0], dirs));
    const nlohmann::json b = sim::BootReportFromFile(sim::FindScenario(boots[1], dirs));
    const std::vector<sim::BootDifference> differences = sim::CompareBoots(a, b);
    // Only the JSON text gets a newline added here, since dump() ends without one.
    const std::string out =
        json ? sim::DifferencesJson(differences).dump(2) + "\n" : sim::DifferencesText(differences);
    // fwrite may only fill the stdio buffer, so a full disk can first show up at fflush. Without
    // that check the run could return 0 or 1 with its output cut short.
    if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0) {
      fprintf(stderr, "premem-diff: cannot write the differences: %s\n", strerror(errno));
      return kTrouble;
    }
    // Reached only once the output is flushed, so 0 and 1 both mean a completed comparison.
    return differences.empty() ? kSame : kDifferent;
  } catch (const std::exception& e) {
    fprintf(stderr, "premem-diff: %s\n", e.what());
    return kTrouble;
  }
}
