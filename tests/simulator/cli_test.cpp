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

// Runs command-line tools as child processes through the shell and compares their exit status and
// text with literal expectations. A test builds an argument string, RunTool or RunCommand starts
// the child and drains its output, and the returned Result is checked as text or parsed as JSON.
// Trace files are read back only after the child has ended, since the run helpers wait for it. The
// tests share no state; those that write files make their own ScopedTempDir. The report-failure
// test opens its own pipe, because it needs standard output and standard error apart.
struct Result {
  // Stays -1 when the pipe could not be opened or the child did not exit normally, a value that no
  // expected status here equals.
  int exit_code;
  std::string out;  // stdout and stderr
};

Result RunCommand(const std::string& command_line) {
  // Both streams arrive in one string, so error messages can be searched in it, and a test that
  // parses the output as JSON also requires standard error to stay empty.
  const std::string command = command_line + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  Result r{-1, ""};
  if (pipe == nullptr) return r;
  char buffer[4096];
  // Reading goes on until fread returns 0 at end of file. Closing earlier could cut off a child
  // that is still writing.
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) r.out.append(buffer, n);
  int status = pclose(pipe);
  // pclose gives a wait status, not an exit code. A tool that aborts shows up as -1, or as 128 + 6
  // = 134 when the shell survives to report the signal; neither can pass for the expected exit 1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

Result RunTool(const std::string& args) {
  // The shell splits args into words, so one string can carry several options.
  return RunCommand(std::string(PREMEM_BOOT_TOOL) + " " + args);
}

// With no newline, find returns npos and substr yields the whole text; empty output yields an
// empty string.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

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
  // 48 * 4 = 192: the pointers in the record are 32-bit ones, whatever the host's pointer size.
  if (name == "PcdPpi") return 192;  // 48 service pointers
  if (name == "CachePpi") return 12;
  // A name without a line above is expected to have an empty record, so a newly installed PPI with
  // data fails the test until its size is added here.
  return 0;
}

TEST(PremBootCli, Json_EveryInstalledPpiWithItsCompleteRecord) {
  Result r = RunTool("--json --scenario " + Scenario("default.json"));
  // Stops here on failure, because parsing an error message as JSON would throw and hide the
  // tool's own output.
  ASSERT_EQ(r.exit_code, 0) << r.out;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["boot_mode"]["final"], 2);
  const auto& ppis = j["ppis"];
  // Keeps the loop below from passing on an empty or nearly empty list.
  ASSERT_GE(ppis.size(), 6u);
  for (size_t i = 0; i < ppis.size(); ++i) {
    const auto& p = ppis[i];
    SCOPED_TRACE(p["name"].get<std::string>());
    // The array is in installation order: the stored number must equal the position, counted from
    // 0.
    EXPECT_EQ(p["order"], i);
    // Fatal, since the checks below index into the record.
    ASSERT_FALSE(p["record"].is_null());
    size_t size = p["record"]["size"];
    EXPECT_EQ(size, ExpectedRecordSize(p["name"]));
    // Two hex digits per byte with no separators: a 20-byte record has 40 characters, and an empty
    // record an empty string.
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
  // A file that is missing or cut short makes the parse throw, which fails the test.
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
    // In the Chrome trace format "X" is an event with a duration and "i" an instant. A folded run
    // of accesses is an "X" whose args carry the count; value() supplies "" for events that have
    // no category.
    if (e.value("cat", "") == "access" && e["ph"] == "X")
      longest = std::max<uint64_t>(longest, e["args"]["count"]);
  }
  EXPECT_GE(longest, 999999u);
  // Unfolded, the poll alone would give about a million events, so this bound fails if folding
  // stops working even when one long fold exists.
  EXPECT_LT(trace["traceEvents"].size(), 10000u);

  // This run names no scenario, so it does not write out the million polls one by one. It replaces
  // the trace file at the same path.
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
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the tool reads it.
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
  // Exit 1 means an input or output file was refused, exit 2 a wrong command line. /dev/full opens
  // normally and fails only on writing, so its row reaches the check after the open, unlike the
  // row with a nonexistent directory.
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
      {"--scenario", 2, "--scenario needs a value"},
      {"--frobnicate", 2, "unknown option --frobnicate"},
      {"--scenario " + d, 1, "Is a directory"},
      {"--scenario " + dir.File("fru-dir.json"), 1, "$.board.fru_image: cannot read file"},
      {"--scenario " + dir.File("store-dir.json"), 1, "$.variable_store: cannot read file"},
      {"--scenario " + dir.File("volume-dir.json"), 1, "$.firmware_volumes[0]: cannot read file"},
  };
  for (const auto& c : cases) {
    Result r = RunTool(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.out;
    // The message may stand anywhere in the output; ToolsCli below is stricter and checks how the
    // first line starts.
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
  }
}

// The report goes to standard output; one that cannot be written whole is a
// failed run with a message, for the report and for --json alike.
TEST(PremBootCli, AReportThatCannotBeWrittenFailsTheRun) {
  for (const char* args : {"", "--json"}) {
    // The order of the redirections matters: standard error is first pointed at the pipe, then
    // standard output alone moves to /dev/full. Swapped, both would go to /dev/full and err would
    // stay empty.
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
  EXPECT_NE(r.out.find("--scenario NAME|FILE"), std::string::npos);
}

// The three tools' one convention: --opt VALUE and --opt=VALUE, --help on
// standard output with 0, --version, usage errors as a first line naming
// the problem and exit 2, inputs that are not what they claim refused with
// exit 1. Each row: the tool, its arguments, the exit status and the start
// of the first line of its output (standard error after standard output).
TEST(ToolsCli, ArgumentsAndRefusals) {
  sim::ScopedTempDir dir;
  const std::string boot = PREMEM_BOOT_TOOL, fwimage = PREMEM_FWIMAGE_TOOL,
                    insert = PREMEM_OVMF_INSERT_TOOL;
  // A readable file that is neither a PE image nor a firmware volume, used as the wrong input.
  const std::string readme = std::string(PREMEM_SCENARIO_DIR) + "/README.md";
  const std::string out = dir.File("out.bin");
  // The rows also fix the order of checks: rebase on the README without -o is a usage error with
  // exit 2, and only with an output named is the file itself refused with exit 1.
  const struct {
    std::string tool, args;
    int exit_code;
    std::string first_line;
  } cases[] = {
      {boot, "--help", 0, "Usage: premem-boot "},
      {boot, "-h", 0, "Usage: premem-boot "},
      {boot, "--version", 0, "premem-boot "},
      {boot, "--scenario=s3-resume", 0,
       "Simulated boot of PreMemBoardPeim: scenario \"s3-resume\""},
      {boot, "--scenario s3-resume", 0,
       "Simulated boot of PreMemBoardPeim: scenario \"s3-resume\""},
      {boot, "--scenario injected-pool-failure", 3, "Simulated boot"},
      {boot, "--scenario no-such-scenario", 1,
       "premem-boot: scenario no-such-scenario: no such file"},
      {boot, "--frobnicate", 2, "premem-boot: unknown option --frobnicate"},
      {boot, "--json=yes", 2, "premem-boot: --json takes no value"},
      {boot, "--trace", 2, "premem-boot: --trace needs a value (FILE)"},
      {boot, "--image=x@nowhere", 2, "premem-boot: --image: not an address after @"},
      {boot, "--list-keys", 0, "`description`  string; default \"cold boot\""},
      {boot, "--list-scenarios", 0, "board-glimmerpond  "},
      {boot, "extra", 2, "premem-boot: unexpected argument \"extra\""},
      {fwimage, "--help", 0, "Usage: premem-fwimage rebase"},
      {fwimage, "--version", 0, "premem-fwimage "},
      {fwimage, "", 2, "premem-fwimage: no command given"},
      {fwimage, "frobnicate", 2, "premem-fwimage: unknown command \"frobnicate\""},
      {fwimage, "frobnicate -o " + out, 2, "premem-fwimage: unknown command \"frobnicate\""},
      {fwimage, "rebase", 2, "premem-fwimage: rebase takes IMAGE ADDRESS"},
      {fwimage, "rebase " + readme + " 0x1000", 2, "premem-fwimage: rebase needs -o OUT"},
      {fwimage, "rebase " + readme + " 0x1000 --output=" + out, 1,
       "premem-fwimage: " + readme + ": not a PE image"},
      {fwimage, "info", 2, "premem-fwimage: info takes one FILE"},
      {fwimage, "info /", 1, "premem-fwimage: cannot read /: Is a directory"},
      {fwimage, "info " + readme + " -o " + out, 2, "premem-fwimage: info does not take -o"},
      {fwimage, "info " + readme, 1,
       "premem-fwimage: " + readme + ": not a PE32 image (no \"MZ\" signature), a firmware volume"},
      {fwimage, "ffs " + readme + " -o " + out, 1,
       "premem-fwimage: " + readme + ": not a PE image"},
      {fwimage, "fv " + readme + "@0xFFF81000 -o " + out, 2, "premem-fwimage: fv needs --size S"},
      {fwimage, "fv --size 0x80000000 " + readme + "@0xFFF81000 -o " + out, 1,
       "premem-fwimage: --size: 0x80000000 bytes is larger than the 256 MiB"},
      {fwimage, "fv --size=banana x@0 -o " + out, 1, "premem-fwimage: not a number: banana"},
      {insert, "--help", 0, "Usage: premem-ovmf-insert "},
      {insert, "--version", 0, "premem-ovmf-insert "},
      {insert, "", 2, "premem-ovmf-insert: needs --code IN.fd"},
      {insert, "--code", 2, "premem-ovmf-insert: --code needs a value (IN.fd)"},
      {insert, "--code=" + readme + " --image " + readme, 2,
       "premem-ovmf-insert: needs --out OUT.fd"},
      {insert, "--bogus 1", 2, "premem-ovmf-insert: unknown option --bogus"},
  };
  for (const auto& c : cases) {
    const Result r = RunCommand(c.tool + " " + c.args);
    // Drops the directory from the label; without a slash, npos + 1 wraps to 0 and the whole path
    // is kept.
    const std::string name = c.tool.substr(c.tool.rfind('/') + 1) + " " + c.args;
    EXPECT_EQ(r.exit_code, c.exit_code) << name << "\n" << r.out;
    // A prefix test: the rest of the line, such as a version, is free. A first line shorter than
    // the prefix compares unequal and does not throw.
    EXPECT_EQ(FirstLine(r.out).compare(0, c.first_line.size(), c.first_line), 0) << name << "\n"
                                                                                 << r.out;
  }
}

// --version names the commit the tool was built from, or says it is not known.
TEST(ToolsCli, VersionNamesTheCommit) {
  for (const std::string tool : {PREMEM_BOOT_TOOL, PREMEM_FWIMAGE_TOOL, PREMEM_OVMF_INSERT_TOOL}) {
    const Result r = RunCommand(tool + " --version");
    // Everything after the first line, so "unknown commit" must be the last line, while "commit "
    // needs only to begin the text. Output without a newline is taken whole.
    const std::string second = r.out.substr(r.out.find('\n') + 1);
    EXPECT_TRUE(second.compare(0, 7, "commit ") == 0 || second == "unknown commit\n") << r.out;
  }
}

}  // namespace
