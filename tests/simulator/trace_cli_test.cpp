// premem-boot's trace file as a user meets it: named only once complete (a
// run killed midway leaves nothing under the name asked for), and naming the
// module's PPIs as --json does; the plot beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "sim/testing/temp_dir.h"

namespace {

// The size of `path`, or -1 when there is no such file.
long long SizeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// The never-idle SMBus host's boot with every access traced writes some
// 280 MB over a second: the run is killed once its temporary file holds a
// megabyte of it.
TEST(PremBootTrace, ARunKilledMidwayLeavesNoFileUnderTheTracesName) {
  sim::ScopedTempDir dir;
  const std::string path = dir.File("killed-trace.json");
  const std::string scenario = std::string(PREMEM_SCENARIO_DIR) + "/smbus-never-idle.json";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    freopen("/dev/null", "w", stdout);
    execl(PREMEM_BOOT_TOOL, PREMEM_BOOT_TOOL, "--scenario", scenario.c_str(), "--every-access",
          "--trace", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string temporary = path + ".tmp-" + std::to_string(child);
  int status = 0;
  bool exited = false;
  // Polled every millisecond, for at most 20 s of a loaded machine.
  for (int i = 0; i < 20000 && SizeOf(temporary) < (1 << 20); ++i) {
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    usleep(1000);
  }
  if (!exited) {
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed, status " << status;
  EXPECT_EQ(SizeOf(path), -1) << "a cut trace under the name asked for";
  EXPECT_GE(SizeOf(temporary), 1 << 20) << "the trace was being written under its temporary name";
}

TEST(PremBootTrace, TheFoundationsEventsNameTheModulesPpis) {
  sim::ScopedTempDir dir;
  const std::string path = dir.File("trace.json");
  const std::string command = std::string(PREMEM_BOOT_TOOL) + " --trace " + path + " >/dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  nlohmann::json trace = nlohmann::json::parse(std::ifstream(path));
  std::set<std::string> guids;
  for (const auto& e : trace["traceEvents"]) {
    if (e.value("cat", "") == "foundation" && e["args"].contains("guid"))
      guids.insert(e["args"]["guid"].get<std::string>());
  }
  for (const char* name : {"SaPolicyPpi", "PchPolicyPpi", "CpuPolicyPpi", "FlagsPolicyPpi",
                           "MePolicyPpi", "EarlyResourcePolicyPpi", "NotS3ResumePpi"}) {
    EXPECT_EQ(guids.count(name), 1u) << name;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "the temporary file is renamed, not copied";
}

// The plot and the trace of one run, each under its name and nothing else;
// a plot that cannot be written is an error naming the file.
TEST(PremBootTrace, APlotBesideTheTraceAndAPlotThatCannotBeWritten) {
  sim::ScopedTempDir dir;
  const std::string plot = dir.File("boot.svg"), trace = dir.File("boot.json");
  std::string command =
      std::string(PREMEM_BOOT_TOOL) + " --plot " + plot + " --trace " + trace + " >/dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  std::ifstream svg(plot);
  std::string first;
  std::getline(svg, first);
  EXPECT_EQ(first, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_NO_THROW(nlohmann::json::parse(std::ifstream(trace)));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);

  command = std::string(PREMEM_BOOT_TOOL) + " --plot " + dir.File("no/such/dir.svg") + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_NE(out.find("cannot write plot file " + dir.File("no/such/dir.svg") +
                     ": No such file or directory"),
            std::string::npos)
      << out;
}

}  // namespace
