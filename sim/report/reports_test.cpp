// The report writers' own pieces: the text buffer the human report is
// written into, the JSON text written without the library's serializer, and
// what counts as a failure.
#include "sim/report/reports.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sim/report/boot_facts.h"
#include "sim/report/text.h"
#include "sim/scenario/boot_runner.h"

namespace sim {
namespace {

using nlohmann::json;

// Pieces past the first capacity, one larger than the doubled buffer, land
// in order and whole.
TEST(TextBuffer, GrowsPastItsCapacityKeepingEveryPiece) {
  TextBuffer buffer(4);
  std::string expected;
  const std::string big(100, 'x');
  for (int i = 0; i < 20; ++i) {
    buffer.append("ab");
    buffer.push_back('c');
    buffer.append(size_t(i % 3), '-');
    Append(&buffer, i, ' ', AsHex{uint64_t(i) * 4096, 4}, ' ');
    expected += "abc" + std::string(size_t(i % 3), '-') + std::to_string(i) + " " +
                HexText(uint64_t(i) * 4096, 4) + " ";
    if (i == 7) {
      buffer.append(big);
      expected += big;
    }
  }
  EXPECT_EQ(buffer.Take(), expected);
  buffer.append("again");
  EXPECT_EQ(buffer.Take(), "again");
}

TEST(JsonText, WritesWhatTheLibraryDumps) {
  const json j = {
      {"empty_object", json::object()},
      {"empty_array", json::array()},
      {"nested",
       {{"a", json::array({1, json::object(), json::array(), "x"})}, {"b", {{"c", nullptr}}}}},
      {"escapes", "quote \" backslash \\ newline \n tab \t control \x01 delete \x7f"},
      {"utf8", "5 \xc2\xb5s"},
      {"numbers",
       {0, 9, -1, -9223372036854775807LL - 1, 18446744073709551615ULL, 1.5, -0.25, 1e300}},
      {"booleans", {true, false}},
      {"hex", "00ff10ab"},
  };
  for (int indent : {0, 1, 2, 4}) EXPECT_EQ(JsonText(j, indent), j.dump(indent)) << indent;
  EXPECT_EQ(JsonText(json::object(), 2), "{}");
  EXPECT_EQ(JsonText(json(7), 2), "7");
}

TEST(JsonText, DefaultBootReportAsTheLibraryWritesIt) {
  BootRun run{Scenario()};
  run.Run();
  const json j = JsonReport(CollectFacts(run));
  EXPECT_EQ(JsonText(j, 2), j.dump(2));
}

// A log the report is made from that ran full makes the report not whole:
// it says what it lacks, and counts as a failure (premem-boot exits 3).
TEST(Failures, ALogThatRanFullIsOne) {
  BootRun run{Scenario()};
  run.Run();
  const BootFacts clean = CollectFacts(run);
  ASSERT_FALSE(ListsFailures(clean));
  struct Case {
    uint64_t BootFacts::*dropped;
    const char* line;
  };
  const Case cases[] = {
      {&BootFacts::foundation_events_dropped, "(Foundation log full: 5 later calls and events"},
      {&BootFacts::post_codes_dropped,
       "Logs that ran full (the report is not whole):\n"
       "  POST codes: 5 writes not kept\n"},
      {&BootFacts::trace_dropped, "  accesses kept for the report: 5 not kept\n"},
  };
  for (const Case& c : cases) {
    BootFacts facts = clean;
    facts.*c.dropped = 5;
    EXPECT_TRUE(ListsFailures(facts)) << c.line;
    EXPECT_NE(HumanReport(facts).find(c.line), std::string::npos) << c.line;
  }
}

}  // namespace
}  // namespace sim
