// The streamed Chrome trace: folding of repeated accesses, every access on
// request, and a file that cannot be written.
#include "sim/report/chrome_trace.h"

#include <gtest/gtest.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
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
  EXPECT_DOUBLE_EQ(events[3]["ts"].get<double>(), 2007.0) << "at its own time, not its group's";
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

// The events of the steps track, in file order, as "B name @ts" lines.
std::vector<std::string> StepEvents(const nlohmann::json& trace) {
  std::vector<std::string> events;
  for (const auto& e : trace["traceEvents"]) {
    if (e.value("cat", "") != "step") continue;
    EXPECT_EQ(e["tid"], 4);
    EXPECT_FALSE(e.contains("args")) << "a viewer matches an end to its begin by name and args";
    char ts[32];
    snprintf(ts, sizeof ts, "%.3f", e["ts"].get<double>());
    events.push_back(e["ph"].get<std::string>() + " " + e["name"].get<std::string>() + " @" + ts);
  }
  return events;
}

nlohmann::json TraceOfSteps(const std::vector<std::pair<const char*, int64_t>>& steps) {
  BootRun run{Scenario()};  // not run: no phases, no events
  char* text = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&text, &size);
  {
    ChromeTraceWriter writer(memory);
    // A positive time begins the step, a negative one ends the innermost.
    for (const auto& [name, ns] : steps) {
      if (ns >= 0) {
        writer.OnStepBegin(name, uint64_t(ns));
      } else {
        writer.OnStepEnd(name, uint64_t(-ns));
      }
    }
    EXPECT_TRUE(writer.Finish(run));
  }
  fclose(memory);
  nlohmann::json trace = nlohmann::json::parse(text, text + size);
  free(text);
  return trace;
}

// Steps are begin and end pairs in the order the boot ran them, so a step
// and the one it calls first, starting and ending at one time, nest by their
// order; a step in which no time passed is a moment, wherever it falls.
TEST(ChromeTraceWriter, StepsAreBeginEndPairsAsTheyRanAndMomentsWhenNoTimePassed) {
  const struct {
    const char* what;
    std::vector<std::pair<const char*, int64_t>> steps;
    std::vector<std::string> events;
  } cases[] = {
      {"a step and its callee over one span",
       {{"outer", 1000}, {"inner", 1000}, {"inner", -5000}, {"outer", -5000}},
       {"B outer @1.000", "B inner @1.000", "E inner @5.000", "E outer @5.000"}},
      {"a moment at its caller's start, then a span",
       {{"outer", 1000},
        {"moment", 1000},
        {"moment", -1000},
        {"inner", 2000},
        {"inner", -3000},
        {"outer", -4000}},
       {"i moment @1.000", "B outer @1.000", "B inner @2.000", "E inner @3.000", "E outer @4.000"}},
      {"a moment inside, a moment at the end, siblings meeting",
       {{"outer", 0},
        {"a", 10},
        {"a", -20},
        {"b", 20},
        {"b", -20},
        {"c", 20},
        {"c", -30},
        {"outer", -30}},
       {"B outer @0.000", "B a @0.010", "E a @0.020", "i b @0.020", "B c @0.020", "E c @0.030",
        "E outer @0.030"}},
      {"a caller that took no time either",
       {{"outer", 7000}, {"inner", 7000}, {"inner", -7000}, {"outer", -7000}},
       {"i inner @7.000", "i outer @7.000"}},
      {"a step whose end never came ends with the boot",
       {{"outer", 1000}, {"inner", 2000}},
       {"B outer @1.000", "i inner @2.000", "E outer @2.000"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StepEvents(TraceOfSteps(c.steps)), c.events) << c.what;
  }
}

// The module's steps, from the hooks of its host build, nest in the trace as
// the boot ran them (the recorder's spans: each step inside its caller); the
// phases follow each other on their own track, and the Foundation's events
// name the module's PPIs.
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

  // The steps as the file nests them: a stack of begins, each end closing
  // the innermost (which it must name).
  struct Span {
    uint64_t start, end;
    unsigned depth;
    std::string parent;
  };
  std::map<std::string, Span> steps;
  std::vector<std::pair<std::string, uint64_t>> open;
  auto ns = [](const nlohmann::json& e) { return uint64_t(e["ts"].get<double>() * 1000 + 0.5); };
  double last_phase_end = -1, last_access_end = 0;
  std::set<std::string> guids;
  for (const auto& e : trace["traceEvents"]) {
    const std::string cat = e.value("cat", "");
    if (e.value("ph", "") == "X") {
      EXPECT_GT(e["dur"].get<double>(), 0.0) << e.dump();
    }
    if (cat == "phase" && e["ph"] == "X") {
      EXPECT_GE(e["ts"].get<double>(), last_phase_end) << "phases side by side, in order";
      last_phase_end = e["ts"].get<double>() + e["dur"].get<double>();
    }
    if (cat == "foundation" && e["args"].contains("guid")) guids.insert(e["args"]["guid"]);
    if (cat == "access") {
      // One after another: a folded run ends before the next access.
      EXPECT_GE(e["ts"].get<double>(), last_access_end) << e.dump();
      last_access_end = e["ts"].get<double>() + e.value("dur", 0.0);
    }
    if (cat != "step") continue;
    const std::string name = e["name"];
    if (e["ph"] == "B") {
      open.emplace_back(name, ns(e));
    } else if (e["ph"] == "E") {
      ASSERT_FALSE(open.empty()) << name;
      ASSERT_EQ(open.back().first, name);
      const uint64_t start = open.back().second;
      open.pop_back();
      EXPECT_EQ(steps.count(name), 0u) << name << " runs once";
      steps[name] = {start, ns(e), unsigned(open.size()), open.empty() ? "" : open.back().first};
    }
  }
  EXPECT_TRUE(open.empty());
  EXPECT_GT(last_phase_end, 0);

  // Each span the recorder kept, as the file has it.
  ASSERT_FALSE(run.steps().empty());
  for (const StepSpanRecord& s : run.steps()) {
    ASSERT_EQ(steps.count(s.name), 1u) << s.name;
    EXPECT_EQ(steps[s.name].start, s.start_ns) << s.name;
    EXPECT_EQ(steps[s.name].end, s.end_ns) << s.name;
    EXPECT_EQ(steps[s.name].depth, s.depth) << s.name;
  }
  EXPECT_EQ(steps.size(), run.steps().size());
  // Who calls whom, among the steps that begin or end together.
  const std::pair<const char*, const char*> callers[] = {
      {"early chipset init", "module entry"},
      {"identification", "main sequence"},
      {"FRU product name", "identification"},
      {"TSC calibration", "FRU product name"},
      {"boot mode", "main sequence"},
      {"policies", "main sequence"},
      {"early resource policy", "policies"},
      {"PCH policy", "policies"},
      {"ME policy", "policies"},
      {"device 22 handshake", "late init"},
      {"memory caching", "memory discovery"},
  };
  for (const auto& [step, caller] : callers) {
    ASSERT_EQ(steps.count(step), 1u) << step;
    EXPECT_EQ(steps[step].parent, caller) << step;
  }
  EXPECT_EQ(steps["main sequence"].parent, "");
  EXPECT_EQ(steps["memory discovery"].parent, "");
  const PhaseRecord* variables = run.phase("variables");
  ASSERT_NE(variables, nullptr);
  EXPECT_GE(steps["main sequence"].start, variables->start_ns);
  EXPECT_LE(steps["main sequence"].end, variables->end_ns);
  // The calibration counts 1 ms of the ACPI timer.
  EXPECT_GE(steps["TSC calibration"].end - steps["TSC calibration"].start, 900000u);

  for (const char* name : {"SaPolicyPpi", "PchPolicyPpi", "CpuPolicyPpi", "MePolicyPpi",
                           "EFI_PEI_READ_ONLY_VARIABLE2_PPI"}) {
    EXPECT_EQ(guids.count(name), 1u) << name << " among " << nlohmann::json(guids).dump();
  }
}

}  // namespace
}  // namespace sim
