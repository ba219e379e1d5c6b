// Two boots compared: a boot against itself, an option's change named field
// by field and nothing else, the sequence difference of register writes and
// a saved report read back.
#include "sim/report/boot_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/report/boot_facts.h"
#include "sim/report/reports.h"
#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"

namespace sim {
namespace {

using nlohmann::json;

json Report(const Scenario& scenario) {
  BootRun run(scenario);
  run.Run();
  return JsonReport(CollectFacts(run));
}

TEST(CompareBoots, DefaultBootAgainstItselfDiffersInNothing) {
  const json a = Report(Scenario());
  const json b = Report(Scenario());
  const std::vector<BootDifference> d = CompareBoots(a, b);
  EXPECT_TRUE(d.empty()) << DifferencesText(d);
  EXPECT_EQ(DifferencesText(d), "No difference: the two boots did the same.\n");
  EXPECT_TRUE(a.contains("register_writes"));
  EXPECT_GT(a["register_writes"].size(), 100u);
}

// PCH option 33 feeds the PCH policy only: the comparison names the policy's
// fields that changed and nothing else (no register write, no other record).
TEST(CompareBoots, PchOptionChangeNamesOnlyThePolicyFields) {
  Scenario changed;
  changed.build_config.options[OptionGroupId::kPch][33] = 0;
  const std::vector<BootDifference> d = CompareBoots(Report(Scenario()), Report(changed));
  ASSERT_FALSE(d.empty());
  for (const BootDifference& e : d) {
    EXPECT_EQ(e.section, "PchPolicyPpi") << DifferencesText({e});
    EXPECT_EQ(e.change, BootDifference::kChanged);
    EXPECT_EQ(e.item.find("reserved"), std::string::npos) << e.item;
  }
}

// Register writes are a sequence: one write's value changed is one changed
// line naming the register; a write added or removed is one line, the others
// stay matched.
TEST(CompareBoots, RegisterWritesAsASequenceDifference) {
  json a = Report(Scenario());
  json b = a;
  json& writes = b["register_writes"];
  ASSERT_GT(writes.size(), 10u);
  // "port write8 0x00000080 = 0x12 (post codes)": the value is the word after " = ".
  std::string changed = writes[3].get<std::string>();
  const size_t value = changed.find(" = ") + 3;
  changed.replace(value, changed.find(' ', value) - value, "0x5a5a");
  writes[3] = changed;
  writes.erase(writes.begin() + 7);
  writes.insert(writes.begin() + 9, "MMIO write32 0x00001234 = 0x1 (nobody)");
  const std::vector<BootDifference> d = CompareBoots(a, b);
  ASSERT_EQ(d.size(), 3u) << DifferencesText(d);
  EXPECT_EQ(d[0].change, BootDifference::kChanged);
  EXPECT_EQ(d[0].item.rfind("#4 ", 0), 0u) << d[0].item;
  EXPECT_EQ(d[0].new_value, "0x5a5a");
  EXPECT_EQ(d[1].change, BootDifference::kRemoved);
  EXPECT_EQ(d[1].item, "#8");
  EXPECT_EQ(d[2].change, BootDifference::kAdded);
  EXPECT_NE(d[2].new_value.find("0x00001234"), std::string::npos) << d[2].new_value;
  for (const BootDifference& e : d) EXPECT_EQ(e.section, "register writes");
}

// Boots whose HOB region lies elsewhere compare alike: pointers are named by
// their offset in it.
TEST(CompareBoots, PointersCompareByRegionNotAddress) {
  json a = Report(Scenario());
  json b = a;
  const uint64_t moved = 0x10000;
  b["hob_region"]["address"] = a["hob_region"]["address"].get<uint64_t>() + moved;
  for (json& h : b["hobs"]) {
    if (h["type_name"] != "handoff") continue;
    for (auto& [name, value] : h["fields"].items()) {
      if (value.is_number() && value.get<uint64_t>() >= 0x1000)
        value = value.get<uint64_t>() + moved;
    }
  }
  const std::vector<BootDifference> d = CompareBoots(a, b);
  EXPECT_TRUE(d.empty()) << DifferencesText(d);
}

TEST(BootReportFromFile, ReadsASavedReportAndRefusesWhatIsNeither) {
  const std::string path = ::testing::TempDir() + "boot_diff_report.json";
  const json a = Report(Scenario());
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(JsonText(a, 2).c_str(), f);
  fclose(f);
  EXPECT_TRUE(CompareBoots(a, BootReportFromFile(path)).empty());
  EXPECT_ANY_THROW(BootReportFromFile(::testing::TempDir() + "no-such-file.json"));
  remove(path.c_str());
}

}  // namespace
}  // namespace sim
