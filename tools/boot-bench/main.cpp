// premem-boot-bench: boots the module many times in one process, one boot
// after another on one core, and prints how many boots a second that is.
// The boots are what a fuzz harness or a sweep makes: BootRun built, run and
// destroyed, no report, no trace kept.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <exception>
#include <string>

#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"

namespace {

const char kUsage[] =
    "usage: premem-boot-bench [--scenario FILE] [--seconds S] [--json]\n"
    "\n"
    "Boots the scenario (default: the built-in one) in this process again and\n"
    "again for S seconds of host time (default 2) and prints the boots per\n"
    "second, the host time per boot and the virtual time of one boot. Each\n"
    "boot runs as premem-boot runs it: its accesses are counted, not kept.\n";

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario_file;
  double seconds = 2;
  bool json = false;
  uint64_t max_boots = 0;  // 0: as many as fit in the time
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--scenario" && i + 1 < argc) {
      scenario_file = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = atof(argv[++i]);
    } else if (arg == "--boots" && i + 1 < argc) {
      max_boots = strtoull(argv[++i], nullptr, 0);
    } else if (arg == "--json") {
      json = true;
    } else {
      fprintf(stderr, "%s", kUsage);
      return arg == "--help" ? 0 : 2;
    }
  }
  try {
    const sim::Scenario scenario =
        scenario_file.empty() ? sim::Scenario() : sim::LoadScenarioFile(scenario_file);
    uint64_t virtual_ns = 0;
    {
      sim::BootRun warm(scenario);  // the first boot pays for lazy set-up
      warm.Run();
      virtual_ns = warm.machine().clock().now_ns();
    }
    uint64_t boots = 0;
    const double start = Now();
    double elapsed = 0;
    do {
      for (int i = 0; i < 16; ++i) {
        sim::BootRun run(scenario);
        run.machine().trace().set_enabled(
            false);  // as premem-boot runs it: accesses counted, not kept
        run.Run();
      }
      boots += 16;
      elapsed = Now() - start;
    } while (max_boots ? boots < max_boots : elapsed < seconds);
    const double per_second = double(boots) / elapsed;
    if (json) {
      printf(
          "{\"boots\": %llu, \"seconds\": %.3f, \"boots_per_second\": %.0f, \"us_per_boot\": %.1f, "
          "\"virtual_us\": %.1f}\n",
          static_cast<unsigned long long>(boots), elapsed, per_second, 1e6 / per_second,
          virtual_ns / 1e3);
    } else {
      printf(
          "%llu boots in %.2f s: %.0f boots/s, %.1f us per boot (virtual time of one boot %.1f "
          "us)\n",
          static_cast<unsigned long long>(boots), elapsed, per_second, 1e6 / per_second,
          virtual_ns / 1e3);
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "premem-boot-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
