// The report writers' own pieces: the text buffer the human report is
// written into, the JSON text written without the library's serializer, and
// what counts as a failure.
#include "sim/report/reports.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// The report written from the facts is the library's text of the report's
// tree: with a record of fields in no name order, two fields of one name (the
// last one's value, as assigning into the tree), a record without fields, a
// buffer's field, and register writes whose device name needs escapes.
TEST(JsonReportText, WritesTheLibrarysDumpOfTheTree) {
  BootFacts facts;
  facts.scenario = "hand-made";
  PpiFact p;
  p.name = "Rec";
  RecordFields& fields = p.record_fields;
  auto add = [&](const char* name, FieldKind kind, uint64_t value, const char* text) {
    RecordFields::Kept k;
    k.name_at = uint32_t(fields.chars().size());
    k.name_size = uint32_t(strlen(name));
    fields.chars() += name;
    k.text_at = uint32_t(fields.chars().size());
    k.text_size = uint32_t(strlen(text));
    fields.chars() += text;
    k.kind = kind;
    k.value = value;
    fields.kept().push_back(k);
  };
  add("zeta", FieldKind::kNumber, 18446744073709551615ULL, "");
  add("alpha", FieldKind::kPointer, 0x700001a8, "car+0x1a8");
  add("alpha", FieldKind::kNumber, 7, "");
  add("mid->bytes", FieldKind::kBytes, 0, "00ff");
  add("g", FieldKind::kGuid, 0, "quote \" here");
  facts.ppis.push_back(p);
  facts.ppis.push_back(PpiFact{});
  HobFact h;
  h.name = "Hob";
  h.record_fields = p.record_fields;
  facts.hobs.push_back(h);
  facts.register_writes_kept = true;
  facts.register_writes.push_back({AccessKind::kMmioWrite, 4, 0xfed1c3a0, 1, "pch rcrb", 1});
  facts.register_writes.push_back({AccessKind::kPortWrite, 1, 0x80, 0x55, "tab\there", 3});
  const json j = JsonReport(facts);
  for (int indent : {0, 2}) EXPECT_EQ(JsonReportText(facts, indent), j.dump(indent)) << indent;
  facts.register_writes_kept = false;
  EXPECT_EQ(JsonReportText(facts, 2), JsonReport(facts).dump(2));
}

std::vector<std::string> ShippedScenarios() {
  std::vector<std::string> names{"built-in-default"};
  for (const auto& entry : std::filesystem::directory_iterator(PREMEM_SCENARIO_DIR)) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin() + 1, names.end());
  return names;
}

// Every shipped scenario's --json text, register writes kept, is the
// library's dump of its report's tree.
class ShippedJson : public testing::TestWithParam<std::string> {};

TEST_P(ShippedJson, TextIsTheLibrarysDump) {
  const std::string name = GetParam();
  BootRun run(name == "built-in-default"
                  ? Scenario()
                  : LoadScenarioFile(std::string(PREMEM_SCENARIO_DIR) + "/" + name + ".json"));
  run.machine().trace().set_enabled(true);
  run.Run();
  const BootFacts facts = CollectFacts(run);
  ASSERT_TRUE(facts.register_writes_kept);
  EXPECT_EQ(JsonReportText(facts, 2), JsonReport(facts).dump(2));
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedJson, testing::ValuesIn(ShippedScenarios()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           for (char& c : n) {
                             if (c == '-') c = '_';
                           }
                           return n;
                         });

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
