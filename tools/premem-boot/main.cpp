// premem-boot: boots PreMemBoardPeim on the simulated machine and shows what
// it did. Thin: the scenario, the boot runner and the outputs are libraries.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "sim/engine/child_process.h"
#include "sim/engine/image_engine.h"
#include "sim/engine/memory_init_bridge.h"
#include "sim/report/boot_plot.h"
#include "sim/report/chrome_trace.h"
#include "sim/report/output_file.h"
#include "sim/report/reports.h"
#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_catalog.h"
#include "tools/cli/command_line.h"

namespace {

// The exit statuses, for scripts.
enum Exit {
  kClean = 0,     // the boot ran and the report lists no failures
  kError = 1,     // the tool, the scenario or the image failed
  kUsage = 2,     // the command line is wrong
  kFailures = 3,  // the boot ran and the report lists failures
};

const cli::Tool kTool = {
    "premem-boot", "premem-boot [OPTION]...",
    "Boots the module on the simulated machine: the Foundation dispatches its\n"
    "entry, the read-only variable PPI is installed (the main sequence runs),\n"
    "then the cache PPI, and the memory-initialization client reads the\n"
    "SPDs through the module's services, publishes the memory map and\n"
    "installs permanent memory (the memory-discovered notification runs).\n"
    "Prints what the module did.",
    "Exit status:\n"
    "  0  the boot ran and the report lists no failures\n"
    "  3  the boot ran and the report lists failures: failed service calls,\n"
    "     callbacks that did not succeed, inconsistent or missing records,\n"
    "     or a log the report is made from ran full (the report is not whole)\n"
    "  1  an error of the tool, the scenario or the image\n"
    "  2  a usage error\n"};

constexpr uint32_t kDefaultImageAddress = 0xFFF81000;

struct Settings {
  std::string scenario, trace_file, image_file, record, plot_file;
  uint32_t image_address = kDefaultImageAddress;
  bool json = false, list_scenarios = false, list_keys = false;
  sim::ChromeTraceOptions trace_options;
};

// FILE[@ADDRESS] of --image.
cli::Problem SetImage(const std::string& arg, Settings* s) {
  const size_t at = arg.rfind('@');
  s->image_file = arg.substr(0, at);
  if (s->image_file.empty()) return "no file name";
  if (at == std::string::npos) return cli::kAccepted;
  char* end = nullptr;
  const unsigned long long value = strtoull(arg.c_str() + at + 1, &end, 0);
  if (end == arg.c_str() + at + 1 || *end != 0 || value > 0xFFFFFFFFull)
    return "not an address after @";
  s->image_address = uint32_t(value);
  return cli::kAccepted;
}

// One row per option: its spelling, its value, its text, what it sets.
std::vector<cli::Option> Options(Settings& s) {
  return {
      {"--scenario", "NAME|FILE",
       "the machine and boot to simulate: a shipped scenario\n"
       "by name (--list-scenarios) or a JSON file (see\n"
       "scenarios/README.md); default: a cold boot",
       cli::Store(&s.scenario)},
      {"--image", "FILE[@ADDRESS]",
       "boot the PE32 image FILE (the target build) on the\n"
       "emulated processor instead of the host build, rebased\n"
       "to ADDRESS (default 0xFFF81000, the first copy's); the\n"
       "engine's figures go to standard error",
       [&s](const std::string& v) { return SetImage(v, &s); }},
      {"--json", nullptr, "print the facts as JSON instead of the report", cli::Store(&s.json)},
      {"--trace", "FILE",
       "write the accesses, the module's steps and the phases as\n"
       "a Chrome trace file, while the boot runs; runs of\n"
       "identical accesses (polls) are folded into one event\n"
       "with their count and time span",
       cli::Store(&s.trace_file)},
      {"--every-access", nullptr, "with --trace: one event per access, nothing folded",
       cli::Store(&s.trace_options.every_access)},
      {"--plot", "FILE.svg",
       "draw the phases and the module's steps on the virtual-\n"
       "time axis, with the long waits by cause, as an SVG file",
       cli::Store(&s.plot_file)},
      {"--record", "NAME",
       "print the record NAME (e.g. PchPolicyPpi, PlatformInfoHob)\n"
       "whole instead of the report: every field with its\n"
       "offset and width",
       cli::Store(&s.record)},
      {"--list-scenarios", nullptr, "print the shipped scenarios with their descriptions",
       cli::Store(&s.list_scenarios)},
      {"--list-keys", nullptr, "print the scenario keys with their type, default and meaning",
       cli::Store(&s.list_keys)},
  };
}

// The --trace file: opened before the boot, written while it runs and given
// its name when complete (sim::OutputFile): a trace that cannot be written
// completely, or a run killed midway, leaves no cut file under that name.
struct TraceFile {
  sim::OutputFile file;
  std::unique_ptr<sim::ChromeTraceWriter> writer;

  bool Open(const std::string& name, const sim::ChromeTraceOptions& options) {
    if (!file.Open(name)) {
      fprintf(stderr, "premem-boot: cannot write trace file %s: %s\n", name.c_str(),
              file.error().c_str());
      return false;
    }
    writer = std::make_unique<sim::ChromeTraceWriter>(file.stream(), options);
    return true;
  }
  bool Close(const sim::BootRun& run) {
    const bool written = writer->Finish(run);
    if (file.Commit(written)) return true;
    fprintf(stderr, "premem-boot: cannot write trace file %s: %s\n", file.path().c_str(),
            (written ? file.error() : writer->error()).c_str());
    return false;
  }
};

// The report to standard output in one write(2) where it can: stdio would
// copy it through its buffer first. False, with errno set, when it cannot all
// be written (a full disk, a closed pipe with SIGPIPE ignored).
bool WriteOut(const std::string& text) {
  fflush(stdout);
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// The image, on the emulated processor, in place of the host build's module.
std::unique_ptr<sim::engine::ImageEngine> AttachImage(const Settings& s, sim::BootRun& run) {
  const std::vector<uint8_t> image = sim::ReadInputFile(s.image_file, "--image");
  auto engine = std::make_unique<sim::engine::ImageEngine>(image, s.image_address, run.world());
  sim::engine::ImageEngine* e = engine.get();
  run.set_entry(e->entry());
  run.set_memory_init_runner([e, &run](const void* const* services,
                                       const MemInitClientConfig* config,
                                       MemInitClientResult* result) {
    return sim::engine::RunMemoryInitClient(*e, run.foundation(), services, config, result);
  });
  return engine;
}

// The engine's figures to standard error; false, with a message, when the
// image failed.
bool ReportImage(const sim::engine::ImageEngine& engine) {
  if (!engine.fault().empty()) {
    fprintf(stderr, "premem-boot: the image failed: %s\n", engine.fault().c_str());
    return false;
  }
  const sim::engine::EngineFigures f = engine.figures();
  fprintf(stderr,
          "premem-boot: image at 0x%08x: %llu instructions, deepest stack %u bytes, %llu calls of "
          "services and PPIs\n",
          engine.base(), static_cast<unsigned long long>(f.instructions), f.deepest_stack(),
          static_cast<unsigned long long>(f.host_calls));
  return true;
}

// Boots the scenario and writes the report; returns the exit status.
int Boot(const Settings& s, const std::vector<std::string>& scenario_dirs) {
  // The trace file is opened before the boot and written while it runs.
  TraceFile trace;
  if (!s.trace_file.empty() && !trace.Open(s.trace_file, s.trace_options)) return kError;
  // The plot's recorder takes the accesses (and hands them on to the trace):
  // a boot with a sink records the module's steps. It is drawn after the boot.
  sim::OutputFile plot_file;
  std::unique_ptr<sim::BootPlotRecorder> plot;
  if (!s.plot_file.empty()) {
    if (!plot_file.Open(s.plot_file)) {
      fprintf(stderr, "premem-boot: cannot write plot file %s: %s\n", s.plot_file.c_str(),
              plot_file.error().c_str());
      return kError;
    }
    plot = std::make_unique<sim::BootPlotRecorder>(trace.writer.get());
  }
  sim::BootRun run(s.scenario.empty()
                       ? sim::Scenario()
                       : sim::LoadScenarioFile(sim::FindScenario(s.scenario, scenario_dirs)));
  std::unique_ptr<sim::engine::ImageEngine> engine;
  if (!s.image_file.empty()) engine = AttachImage(s, run);
  // Only --json reads the kept accesses (its register writes): the report
  // counts them as they happen and the trace file streams them.
  run.machine().trace().set_enabled(s.json);
  if (plot) {
    run.machine().trace().set_sink(plot.get());
  } else if (trace.writer) {
    run.machine().trace().set_sink(trace.writer.get());
  }
  run.Run();
  run.machine().trace().set_sink(nullptr);
  if (trace.writer && !trace.Close(run)) return kError;
  if (engine && !ReportImage(*engine)) return kError;
  sim::BootFacts facts = sim::CollectFacts(run);
  if (plot) {
    const std::string svg = sim::BootPlotSvg(facts, *plot);
    const bool written = fwrite(svg.data(), 1, svg.size(), plot_file.stream()) == svg.size();
    if (!plot_file.Commit(written)) {
      fprintf(stderr, "premem-boot: cannot write plot file %s: %s\n", plot_file.path().c_str(),
              written ? plot_file.error().c_str() : strerror(errno));
      return kError;
    }
  }
  std::string out;
  if (s.record.empty()) {
    if (s.json) {
      // The tree it is written from is left to the operating system with
      // the rest (see below): taking it apart costs a tenth of the run.
      out = sim::JsonReportText(facts, 2, new nlohmann::json);
      out.push_back('\n');
    } else {
      out = sim::HumanReport(facts);
    }
  } else if (!sim::RecordReport(facts, s.record, &out)) {
    std::string names;
    for (const std::string& name : sim::RecordNames(facts)) names += " \"" + name + "\"";
    fprintf(stderr, "premem-boot: this boot published no record \"%s\"; its records:%s\n",
            s.record.c_str(), names.c_str());
    return kError;
  }
  if (!WriteOut(out)) {
    // A report cut short is not a successful run: whoever reads it must
    // not take a truncated report for a whole one.
    fprintf(stderr, "premem-boot: cannot write the report: %s\n", strerror(errno));
    _exit(kError);
  }
  // Done: the output is written and the process ends here, leaving the
  // machine, the boot's records and the facts to the operating system
  // rather than freeing them one by one (BootRun's destructor still frees
  // everything where boots run as library calls: the tests, the bench).
  _exit(sim::ListsFailures(facts) ? kFailures : kClean);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  const int parsed = cli::Parse(kTool, Options(s), argc, argv);
  if (parsed != cli::kContinue) return parsed;
  const std::vector<std::string> scenario_dirs =
      sim::ScenarioDirectories(argv[0], PREMEM_INSTALLED_SCENARIOS, PREMEM_SOURCE_SCENARIOS);
  if (s.list_scenarios) return WriteOut(sim::ShippedScenariosText(scenario_dirs)) ? kClean : kError;
  if (s.list_keys) return WriteOut(sim::ScenarioKeysText()) ? kClean : kError;
  if (!s.image_file.empty()) {
    sim::engine::RelaunchUnlessFlashWindowFree(argv);
    // Whatever the emulator does, this process reports how the boot ended.
    sim::engine::ContinueInChildProcess("premem-boot");
  }
  try {
    return Boot(s, scenario_dirs);
  } catch (const sim::ScenarioError& e) {
    fprintf(stderr, "premem-boot: %s\n", e.what());
  } catch (const sim::engine::EngineFault& e) {
    fprintf(stderr, "premem-boot: the image failed: %s\n", e.what());
  } catch (const std::exception& e) {
    fprintf(stderr, "premem-boot: %s\n", e.what());
  }
  return kError;
}
