// The streamed Chrome trace: folding of repeated accesses, every access on
// request, and a file that cannot be written.
#include "sim/report/chrome_trace.h"

#include <gtest/gtest.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/scenario/boot_runner.h"
#include "sim/steps/module_steps.h"

namespace sim {
namespace {

TraceEntry Access(AccessKind kind, uint32_t address, uint64_t value, uint64_t ns) {
  return {kind, 1, address, value, ns, "smbus host", nullptr};
}

// The access events of a trace written from `entries` (the boot supplies
// only the phases and Foundation events).
std::vector<nlohmann::json> AccessEvents(const std::vector<TraceEntry>& entries,
                                         ChromeTraceOptions options) {
  BootRun run{Scenario()};
  char* text = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&text, &size);
  {
    ChromeTraceWriter writer(memory, options);
    for (const TraceEntry& e : entries) writer.OnAccess(e);
    EXPECT_TRUE(writer.Finish(run));
    EXPECT_EQ(writer.accesses(), entries.size());
  }
  fclose(memory);
  nlohmann::json trace = nlohmann::json::parse(text, text + size);
  free(text);
  std::vector<nlohmann::json> accesses;
  for (const auto& e : trace["traceEvents"]) {
    if (e.value("cat", "") == "access") accesses.push_back(e);
  }
  return accesses;
}

TEST(ChromeTraceWriter, RunsOfOneAccessOrOfAGroupFoldIntoOneEvent) {
  std::vector<TraceEntry> entries;
  uint64_t ns = 1000;
  entries.push_back(Access(AccessKind::kPortWrite, 0xEFA4, 0xAF, ns));  // alone
  for (int i = 0; i < 5; ++i)
    entries.push_back(Access(AccessKind::kPortRead, 0xEFA0, 0x01, ns += 1000));
  for (int i = 0; i < 1000; ++i) {  // status read, write back: a poll of two accesses
    entries.push_back(Access(AccessKind::kPortRead, 0xEFA0, 0x41, ns += 1000));
    entries.push_back(Access(AccessKind::kPortWrite, 0xEFA0, 0xFF, ns += 1000));
  }
  entries.push_back(
      Access(AccessKind::kPortRead, 0xEFA0, 0x41, ns += 1000));  // a last unfinished round
  entries.push_back(Access(AccessKind::kPortRead, 0xEFA7, 0x12, ns += 1000));

  std::vector<nlohmann::json> events = AccessEvents(entries, ChromeTraceOptions());
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0]["ph"], "i");
  EXPECT_EQ(events[0]["name"], "port write8 0xefa4");
  EXPECT_EQ(events[1]["ph"], "X");
  EXPECT_EQ(events[1]["name"], "port read8 0xefa0");
  EXPECT_EQ(events[1]["args"]["count"], 5);
  EXPECT_DOUBLE_EQ(events[1]["ts"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(events[1]["dur"].get<double>(), 4.0);
  EXPECT_EQ(events[2]["name"], "poll: port read8 0xefa0, port write8 0xefa0");
  EXPECT_EQ(events[2]["args"]["count"], 1000);
  EXPECT_EQ(events[2]["args"]["accesses_each"], 2);
  EXPECT_EQ(events[2]["args"]["values"], "0x41 0xff");
  EXPECT_DOUBLE_EQ(events[2]["ts"].get<double>(), 7.0);
  EXPECT_DOUBLE_EQ(events[2]["dur"].get<double>(), 1999.0);
  EXPECT_EQ(events[3]["ph"], "i");
  EXPECT_EQ(events[3]["args"]["value"], "0x41");
  EXPECT_EQ(events[4]["name"], "port read8 0xefa7");

  ChromeTraceOptions every;
  every.every_access = true;
  EXPECT_EQ(AccessEvents(entries, every).size(), entries.size());
}

// The numbers and names are formatted by hand: each must read as printf
// would write it, at the edges of its digit counts and of 32 bits, and a
// device name with characters JSON escapes must come back unchanged.
TEST(ChromeTraceWriter, NumbersAndNamesAreWrittenExactly) {
  struct Case {
    AccessKind kind;
    uint8_t width;
    uint32_t address;
    uint64_t value, ns;
    const char* fault = nullptr;
  };
  const Case cases[] = {
      {AccessKind::kPortRead, 1, 0, 0, 0},
      {AccessKind::kPortWrite, 2, 0xF, 0x10, 999},
      {AccessKind::kMmioRead, 4, 0xFFFFFFFF, 0xFFFFFFFFull, 1000},
      {AccessKind::kMmioWrite, 8, 0x10, 0x100000000ull, 4294967295ull},
      {AccessKind::kMsrRead, 8, 0x1A0, 0xFFFFFFFFFFFFFFFFull, 4294967296ull},
      {AccessKind::kCpuid, 4, 0x80000008, 0x123456789ABCDEFull, 12345678901234567ull},
      {AccessKind::kGetsec, 3, 0x99, 0x99, 18446744073709551615ull},  // a width of no table row
      // One address in other kinds and widths: names made lately are reused.
      {AccessKind::kPortRead, 2, 0, 1, 5000},
      {AccessKind::kPortWrite, 2, 0, 2, 6000},
      {AccessKind::kPortRead, 1, 0, 3, 7000},
      {AccessKind::kMmioRead, 4, 0xFDEF2234, 0xFFFFFFFF, 8000, "no device"},
  };
  const char* device = "quote \" backslash \\ tab \t bell \x07 high \xC3\xA9";
  char* text = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&text, &size);
  {
    BootRun run{Scenario()};
    ChromeTraceOptions every;
    every.every_access = true;
    ChromeTraceWriter writer(memory, every);
    for (const Case& c : cases)
      writer.OnAccess({c.kind, c.width, c.address, c.value, c.ns, device, c.fault});
    EXPECT_TRUE(writer.Finish(run));
  }
  fclose(memory);
  const std::string file(text, size);
  free(text);
  for (const Case& c : cases) {
    char expected[256];
    snprintf(expected, sizeof expected, "{\"name\":\"%s%u 0x%" PRIx32 "\",%s%" PRIu64 ".%03u,",
             AccessKindName(c.kind), 8u * c.width, c.address,
             "\"cat\":\"access\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":2,\"ts\":", c.ns / 1000,
             unsigned(c.ns % 1000));
    EXPECT_NE(file.find(expected), std::string::npos) << expected;
    snprintf(expected, sizeof expected, "\"value\":\"0x%" PRIx64 "\"%s%s%s}}", c.value,
             c.fault ? ",\"fault\":\"" : "", c.fault ? c.fault : "", c.fault ? "\"" : "");
    EXPECT_NE(file.find(expected), std::string::npos) << expected;
  }
  nlohmann::json trace = nlohmann::json::parse(file);
  size_t accesses = 0;
  for (const auto& e : trace["traceEvents"]) {
    if (e.value("cat", "") != "access") continue;
    ++accesses;
    EXPECT_EQ(e["args"]["device"], device);
  }
  EXPECT_EQ(accesses, std::size(cases));
}

TEST(ChromeTraceWriter, AFullDiskIsAnErrorNamingTheCause) {
  FILE* full = fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  BootRun run{Scenario()};
  ChromeTraceWriter writer(full);
  for (uint32_t i = 0; i < 200000; ++i) writer.OnAccess(Access(AccessKind::kPortRead, i, i, i));
  EXPECT_FALSE(writer.Finish(run));
  EXPECT_TRUE(writer.failed());
  EXPECT_NE(writer.error().find("No space"), std::string::npos) << writer.error();
  fclose(full);
}

// The module's steps, from the hooks of its host build, are spans in virtual
// time on their own track: the main sequence's steps lie inside the variables
// phase and inside the main sequence, the policies inside their step.
TEST(ChromeTraceWriter, ATracedBootHasTheModulesStepsNestedInItsPhases) {
  ASSERT_EQ(StepRecorder::MissingSteps(), "") << "not in the executable's symbol table";
  BootRun run{Scenario()};
  char* text = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&text, &size);
  {
    ChromeTraceWriter writer(memory);
    run.machine().trace().set_sink(&writer);
    run.Run();
    run.machine().trace().set_sink(nullptr);
    EXPECT_TRUE(writer.Finish(run));
  }
  fclose(memory);
  nlohmann::json trace = nlohmann::json::parse(text, text + size);
  free(text);

  struct Span {
    double start, end;
    int depth;
  };
  std::map<std::string, Span> steps;
  for (const auto& e : trace["traceEvents"]) {
    if (e.value("cat", "") != "step") continue;
    EXPECT_EQ(e["ph"], "X");
    EXPECT_EQ(e["tid"], 4);
    const double start = e["ts"].get<double>();
    EXPECT_GE(e["dur"].get<double>(), 0.0) << e["name"];
    steps[e["name"].get<std::string>()] = {start, start + e["dur"].get<double>(),
                                           e["args"]["depth"].get<int>()};
  }
  EXPECT_FALSE(run.steps().empty());
  const PhaseRecord* variables = run.phase("variables");
  ASSERT_NE(variables, nullptr);
  const Span phase{variables->start_ns / 1000.0, variables->end_ns / 1000.0, -1};
  auto inside = [&](const std::string& inner, const Span& outer) {
    ASSERT_EQ(steps.count(inner), 1u) << inner;
    const Span& s = steps[inner];
    EXPECT_LE(s.start, s.end) << inner;
    EXPECT_GE(s.start, outer.start) << inner;
    EXPECT_LE(s.end, outer.end) << inner;
    EXPECT_GT(s.depth, outer.depth) << inner;
  };
  inside("main sequence", phase);
  for (const char* step : {"identification", "boot mode", "policies", "GPIO", "late init"}) {
    inside(step, steps["main sequence"]);
  }
  inside("PCH policy", steps["policies"]);
  inside("SA policy", steps["policies"]);
  // The calibration counts 1 ms of the ACPI timer; the device 22 handshake
  // waits inside the late init.
  EXPECT_GE(steps["TSC calibration"].end - steps["TSC calibration"].start, 900.0);
  inside("device 22 handshake", steps["late init"]);
  EXPECT_EQ(steps["main sequence"].depth, 0);
  ASSERT_EQ(steps.count("memory discovery"), 1u);
  EXPECT_GE(steps["memory discovery"].start, phase.end) << "after the variables phase";
}

}  // namespace
}  // namespace sim
