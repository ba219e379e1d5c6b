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

#include "sim/engine/image_engine.h"
#include "sim/engine/memory_init_bridge.h"
#include "sim/report/chrome_trace.h"
#include "sim/report/output_file.h"
#include "sim/report/reports.h"
#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"

namespace {

const char kUsage[] =
    "usage: premem-boot [--scenario FILE] [--image FILE[@ADDRESS]] [--json] [--trace FILE]\n"
    "                   [--every-access] [--help]\n"
    "\n"
    "Boots the module on the simulated machine: the Foundation dispatches its\n"
    "entry, the read-only variable PPI is installed (the main sequence runs),\n"
    "then the cache PPI, and the memory-initialization client reads the\n"
    "SPDs through the module's services, publishes the memory map and\n"
    "installs permanent memory (the memory-discovered notification runs).\n"
    "Prints what the module did.\n"
    "\n"
    "  --scenario FILE  the machine and boot to simulate (JSON; see\n"
    "                   scenarios/README.md); default: a cold boot\n"
    "  --image FILE[@ADDRESS]\n"
    "                   boot the PE32 image FILE (the target build) on the\n"
    "                   emulated processor instead of the host build, rebased\n"
    "                   to ADDRESS (default 0xFFF81000, the first copy's); the\n"
    "                   engine's figures go to standard error\n"
    "  --json           print the facts as JSON instead of the report\n"
    "  --trace FILE     write the accesses, the module's steps and the phases as\n"
    "                   a Chrome trace file, while the boot runs; runs of\n"
    "                   identical accesses (polls) are folded into one event\n"
    "                   with their count and time span\n"
    "  --every-access   with --trace: one event per access, nothing folded\n"
    "  --help           print this text\n";

int Usage(const std::string& error) {
  fprintf(stderr, "premem-boot: %s\n\n%s", error.c_str(), kUsage);
  return 2;
}

// FILE[@ADDRESS] of --image; false for an address that is not a number.
bool ParseImage(const std::string& arg, std::string* file, uint32_t* address) {
  *address = 0xFFF81000;
  const size_t at = arg.rfind('@');
  *file = arg.substr(0, at);
  if (at == std::string::npos) return true;
  char* end = nullptr;
  const unsigned long long value = strtoull(arg.c_str() + at + 1, &end, 0);
  if (end == arg.c_str() + at + 1 || *end != 0 || value > 0xFFFFFFFFull) return false;
  *address = uint32_t(value);
  return true;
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

}  // namespace

int main(int argc, char** argv) {
  std::string scenario_file, trace_file, image_file;
  uint32_t image_address = 0;
  bool json = false;
  sim::ChromeTraceOptions trace_options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--every-access") {
      trace_options.every_access = true;
    } else if (arg == "--image") {
      if (i + 1 >= argc) return Usage("--image needs a file name");
      if (!ParseImage(argv[++i], &image_file, &image_address))
        return Usage("--image: not an address after @");
    } else if (arg == "--scenario" || arg == "--trace") {
      if (i + 1 >= argc) return Usage(arg + " needs a file name");
      (arg == "--scenario" ? scenario_file : trace_file) = argv[++i];
    } else {
      return Usage("unknown argument \"" + arg + "\"");
    }
  }

  std::vector<uint8_t> image;
  if (!image_file.empty()) {
    sim::engine::RelaunchUnlessFlashWindowFree(argv);
  }

  // The trace file is opened before the boot and written while it runs.
  TraceFile trace;
  if (!trace_file.empty() && !trace.Open(trace_file, trace_options)) return 1;

  try {
    if (!image_file.empty()) image = sim::ReadInputFile(image_file, "--image");
    sim::Scenario scenario =
        scenario_file.empty() ? sim::Scenario() : sim::LoadScenarioFile(scenario_file);
    sim::BootRun run(scenario);
    std::unique_ptr<sim::engine::ImageEngine> engine;
    if (!image.empty()) {
      engine = std::make_unique<sim::engine::ImageEngine>(image, image_address, run.world());
      run.set_entry(engine->entry());
      run.set_memory_init_runner([&](const void* const* services, const MemInitClientConfig* config,
                                     MemInitClientResult* result) {
        return sim::engine::RunMemoryInitClient(*engine, run.foundation(), services, config,
                                                result);
      });
    }
    // Nothing here reads the kept accesses: the report counts them as they
    // happen and the trace file streams them.
    run.machine().trace().set_enabled(false);
    if (trace.writer) run.machine().trace().set_sink(trace.writer.get());
    run.Run();
    run.machine().trace().set_sink(nullptr);
    if (trace.writer && !trace.Close(run)) return 1;
    if (engine) {
      const sim::engine::EngineFigures f = engine->figures();
      if (!engine->fault().empty()) {
        fprintf(stderr, "premem-boot: the image failed: %s\n", engine->fault().c_str());
        return 1;
      }
      fprintf(
          stderr,
          "premem-boot: image at 0x%08x: %llu instructions, deepest stack %u bytes, %llu calls of "
          "services and PPIs\n",
          engine->base(), static_cast<unsigned long long>(f.instructions), f.deepest_stack(),
          static_cast<unsigned long long>(f.host_calls));
    }
    sim::BootFacts facts = sim::CollectFacts(run);
    const std::string out =
        json ? sim::JsonText(sim::JsonReport(facts), 2) + "\n" : sim::HumanReport(facts);
    if (!WriteOut(out)) {
      // A report cut short is not a successful run: whoever reads it must
      // not take a truncated report for a whole one.
      fprintf(stderr, "premem-boot: cannot write the report: %s\n", strerror(errno));
      _exit(1);
    }
    // Done: the output is written and the process ends here, leaving the
    // machine, the boot's records and the facts to the operating system
    // rather than freeing them one by one (BootRun's destructor still frees
    // everything where boots run as library calls: the tests, the bench).
    _exit(0);
  } catch (const sim::ScenarioError& e) {
    fprintf(stderr, "premem-boot: %s\n", e.what());
    return 1;
  } catch (const sim::engine::EngineFault& e) {
    fprintf(stderr, "premem-boot: the image failed: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    fprintf(stderr, "premem-boot: %s\n", e.what());
    return 1;
  }
  return 0;
}
