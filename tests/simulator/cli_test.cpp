// The premem-boot program: its JSON output carries every installed PPI with
// its complete record, its trace file, and its errors and exit codes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/testing/temp_dir.h"

namespace {

struct Result {
  int exit_code;
  std::string out;  // stdout and stderr
};

Result RunTool(const std::string& args) {
  std::string command = std::string(PREMEM_BOOT_TOOL) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  Result r{-1, ""};
  if (pipe == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) r.out.append(buffer, n);
  int status = pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Scenario(const std::string& name) {
  return std::string(PREMEM_SCENARIO_DIR) + "/" + name;
}

// The interface sizes of the PPIs a cold boot has: none for the PPIs that are
// only signals, the reset and variable function tables, the capsule PPI, the
// PCD PPI, the policy records.
size_t ExpectedRecordSize(const std::string& name) {
  if (name == "EarlyResourcePolicyPpi") return 20;
  if (name == "PchPolicyPpi") return 5160;
  if (name == "CpuPolicyPpi") return 36;
  if (name == "FlagsPolicyPpi") return 4;
  if (name == "SaPolicyPpi") return 1305;  // the table with its ten blocks
  if (name == "MePolicyPpi") return 8;
  if (name == "EFI_PEI_RESET_PPI") return 4;
  if (name == "EFI_PEI_READ_ONLY_VARIABLE2_PPI") return 8;
  if (name == "CapsulePpi") return 12;
  if (name == "PcdPpi") return 192;  // 48 service pointers
  if (name == "CachePpi") return 12;
  return 0;
}

TEST(PremBootCli, Json_EveryInstalledPpiWithItsCompleteRecord) {
  Result r = RunTool("--json --scenario " + Scenario("default.json"));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["boot_mode"]["final"], 2);
  const auto& ppis = j["ppis"];
  ASSERT_GE(ppis.size(), 6u);
  for (size_t i = 0; i < ppis.size(); ++i) {
    const auto& p = ppis[i];
    SCOPED_TRACE(p["name"].get<std::string>());
    EXPECT_EQ(p["order"], i);
    ASSERT_FALSE(p["record"].is_null());
    size_t size = p["record"]["size"];
    EXPECT_EQ(size, ExpectedRecordSize(p["name"]));
    EXPECT_EQ(p["record"]["bytes"].get<std::string>().size(), 2 * size);
    EXPECT_EQ(p["record"]["address"], p["interface"]);
  }
  // Every HOB as complete bytes: its length in bytes.
  for (const auto& h : j["hobs"])
    EXPECT_EQ(h["bytes"].get<std::string>().size(), 2 * h["length"].get<size_t>());
}

TEST(PremBootCli, Trace_WritesAChromeTraceFile) {
  sim::ScopedTempDir dir;
  std::string path = dir.File("boot-trace.json");
  Result r = RunTool("--trace " + path);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::ifstream in(path);
  nlohmann::json trace = nlohmann::json::parse(in);
  bool dispatch = false;
  for (const auto& e : trace["traceEvents"])
    dispatch = dispatch || (e.value("name", "") == "dispatch");
  EXPECT_TRUE(dispatch);
}

// The never-idle SMBus host polls a million times; folded, the poll is one
// event, and --every-access gives one event per access.
TEST(PremBootCli, Trace_FoldsPollsUnlessEveryAccessIsAsked) {
  sim::ScopedTempDir dir;
  std::string path = dir.File("poll-trace.json");
  const std::string scenario =
      std::string("--scenario ") + PREMEM_SCENARIO_DIR + "/smbus-never-idle.json";
  Result r = RunTool(scenario + " --trace " + path);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  nlohmann::json trace = nlohmann::json::parse(std::ifstream(path));
  uint64_t longest = 0;
  for (const auto& e : trace["traceEvents"]) {
    if (e.value("cat", "") == "access" && e["ph"] == "X")
      longest = std::max<uint64_t>(longest, e["args"]["count"]);
  }
  EXPECT_GE(longest, 999999u);
  EXPECT_LT(trace["traceEvents"].size(), 10000u);

  r = RunTool("--every-access --trace " + path);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  trace = nlohmann::json::parse(std::ifstream(path));
  for (const auto& e : trace["traceEvents"]) {
    if (e.value("cat", "") == "access") {
      EXPECT_EQ(e["ph"], "i") << e.dump();
    }
  }
}

TEST(PremBootCli, Errors_NonZeroExitNamingTheKeyOrFile) {
  sim::ScopedTempDir dir;
  std::string bad = dir.File("bad-scenario.json");
  std::ofstream(bad) << R"({"processor": {"msrs": [{"index": "0xCE", "value": "many"}]}})";
  // Every file a scenario names can be a directory by mistake: a message and
  // exit 1, never an abort.
  const std::string& d = dir.path();
  const struct {
    std::string name, json;
  } directories[] = {
      {"fru-dir.json", R"({"board": {"fru_image": ")" + d + R"("}})"},
      {"store-dir.json", R"({"variable_store": ")" + d + R"("})"},
      {"volume-dir.json", R"({"firmware_volumes": [")" + d + R"("]})"},
  };
  for (const auto& f : directories) std::ofstream(dir.File(f.name)) << f.json;
  std::string group = dir.File("option-group.json");
  std::ofstream(group) << R"({"options": {"me": {"1": 1}}})";
  std::string index = dir.File("option-index.json");
  std::ofstream(index) << R"({"options": {"sa": {"472": 1}}})";
  std::string table = dir.File("gpio-table.json");
  std::ofstream(table) << R"({"gpio_tables": {"b": {"entries": [[1, 2, 3]]}}})";
  const struct {
    std::string args;
    int exit_code;
    const char* message;
  } cases[] = {
      {"--scenario " + bad, 1, "$.processor.msrs[0].value"},
      {"--scenario " + group, 1, "$.options.me: unknown option group"},
      {"--scenario " + index, 1, "$.options.sa.472: option index past the group"},
      {"--scenario " + table, 1, "$.gpio_tables.b.entries: 1 entries; a board GPIO table has 192"},
      {"--scenario /nonexistent/scenario.json", 1, "/nonexistent/scenario.json"},
      {"--trace /nonexistent/dir/trace.json", 1, "/nonexistent/dir/trace.json"},
      {"--trace /dev/full", 1, "cannot write trace file /dev/full: No space left on device"},
      {"--scenario", 2, "--scenario needs a file name"},
      {"--frobnicate", 2, "unknown argument"},
      {"--scenario " + d, 1, "Is a directory"},
      {"--scenario " + dir.File("fru-dir.json"), 1, "$.board.fru_image: cannot read file"},
      {"--scenario " + dir.File("store-dir.json"), 1, "$.variable_store: cannot read file"},
      {"--scenario " + dir.File("volume-dir.json"), 1, "$.firmware_volumes[0]: cannot read file"},
  };
  for (const auto& c : cases) {
    Result r = RunTool(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
  }
}

// The report goes to standard output; one that cannot be written whole is a
// failed run with a message, for the report and for --json alike.
TEST(PremBootCli, AReportThatCannotBeWrittenFailsTheRun) {
  for (const char* args : {"", "--json"}) {
    const std::string command = std::string(PREMEM_BOOT_TOOL) + " " + args + " 2>&1 >/dev/full";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string err;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) err.append(buffer, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << args;
    EXPECT_EQ(WEXITSTATUS(status), 1) << args << "\n" << err;
    EXPECT_NE(err.find("cannot write the report: No space left on device"), std::string::npos)
        << args << "\n"
        << err;
  }
}

TEST(PremBootCli, Help_ExitsZero) {
  Result r = RunTool("--help");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("--scenario FILE"), std::string::npos);
}

}  // namespace
