// The streamed Chrome trace: folding of repeated accesses, every access on
// request, and a file that cannot be written.
#include "sim/report/chrome_trace.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/scenario/boot_runner.h"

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

}  // namespace
}  // namespace sim
