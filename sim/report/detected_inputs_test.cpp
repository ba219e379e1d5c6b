// What the module saw: the PCH identification table case by case, and the
// report's head of an LP boot and of one with a revision the LP series does
// not have.
#include "sim/report/detected_inputs.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/report/boot_facts.h"
#include "sim/report/reports.h"
#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"

namespace sim {
namespace {

// Rows probe the ends of the id ranges and the gaps between them: 0xA14C falls between 0xA14B and
// 0xA14D, so no series matches and the code stays at its default 39. A revision counts only within
// its own series: 0x9D46 with 0x31, an H stepping, is still LP but keeps 39.
TEST(IdentifyPch, SeriesAndSteppingByDeviceIdAndRevision) {
  const struct {
    uint16_t device;
    uint8_t revision;
    const char* series;
    bool device_known, revision_known;
    uint8_t code;
  } cases[] = {
      {0xA140, 0x10, "H", true, true, 1},          {0xA145, 0x31, "H", true, true, 4},
      {0xA151, 0x30, "H", true, true, 3},          {0xA14C, 0x31, "unknown", false, false, 39},
      {0xA152, 0x31, "unknown", false, false, 39}, {0x9D40, 0x10, "LP", true, true, 35},
      {0x9D43, 0x21, "LP", true, true, 38},        {0x9D48, 0x11, "LP", true, true, 36},
      {0x9D44, 0x21, "unknown", false, false, 39}, {0x9D46, 0x31, "LP", true, false, 39},
      {0xA145, 0x11, "H", true, false, 39},
  };
  for (const auto& c : cases) {
    const PchIdentity id = IdentifyPch(c.device, c.revision);
    // Names the failing row in hex; without the int cast the uint8_t revision would print as a
    // character.
    SCOPED_TRACE(testing::Message() << std::hex << c.device << " " << int(c.revision));
    EXPECT_STREQ(id.series, c.series);
    EXPECT_EQ(id.device_known, c.device_known);
    EXPECT_EQ(id.revision_known, c.revision_known);
    EXPECT_EQ(id.stepping_code, c.code);
  }
}

// Boots the scenario in a BootRun of its own and cuts the report from the heading to the next
// blank line. The heading must be present, since substr throws when begin is npos; with no blank
// line after it, the rest of the report is returned.
std::string HeadOf(const Scenario& scenario) {
  BootRun run(scenario);
  run.Run();
  const std::string report = HumanReport(CollectFacts(run));
  const size_t begin = report.find("What the module saw:");
  return report.substr(begin, report.find("\n\n", begin) - begin);
}

TEST(DetectedInputs, ReportHeadNamesSeriesSteppingAndWarnsOfAnUnknownRevision) {
  const std::string cold = HeadOf(Scenario());
  EXPECT_NE(cold.find("PCH: device id 0xA145, revision 0x31: H series, stepping code 4 (both "
                      "known to the module)"),
            std::string::npos)
      << cold;
  EXPECT_NE(cold.find("board: id 86 from the FRU product name \"Yarrin ULT\""), std::string::npos)
      << cold;
  // Searches the head alone, so a warning elsewhere in the report would not count.
  EXPECT_EQ(cold.find("warning"), std::string::npos) << cold;

  Scenario lp;
  // 0x9D48 is a range of one id, and revision 0x21 maps to code 38 in the LP row.
  lp.pch.lpc_device_id = 0x9D48;
  lp.pch.revision = 0x21;
  const std::string lp_head = HeadOf(lp);
  EXPECT_NE(lp_head.find("LP series, stepping code 38"), std::string::npos) << lp_head;
  EXPECT_EQ(lp_head.find("warning"), std::string::npos) << lp_head;

  // The default revision 0x31 is an H stepping: an LP part with it warns.
  lp.pch.revision = 0x31;
  const std::string unknown = HeadOf(lp);
  EXPECT_NE(unknown.find("warning: the module does not know revision 0x31 of the LP series"),
            std::string::npos)
      << unknown;
}

}  // namespace
}  // namespace sim
