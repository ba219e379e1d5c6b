// Series, stepping and port counts come from the LPC bridge's device and
// revision ids, with the gaps of the id lists answered as unknown.
#include "board/pch_series.h"

#include <gtest/gtest.h>

#include "sim/machine/chipset/pch_machine.h"
#include "sim/testing/module_world.h"

namespace {

struct Case {
  uint16_t device_id;
  uint8_t revision;
  uint8_t series;
  uint8_t stepping;
};

class PchSeriesTest : public ::testing::TestWithParam<Case> {};

TEST_P(PchSeriesTest, AnswersFromIdentification) {
  const Case& c = GetParam();
  sim::ModuleWorld world;
  sim::PchConfig config;
  config.lpc_device_id = c.device_id;
  config.revision = c.revision;
  sim::BuildPchMachine(world.machine, config);

  EXPECT_EQ(peim::GetPchSeries(), c.series);
  EXPECT_EQ(peim::IsPchSupported(), c.series == peim::PchSeriesUnknown ? 2 : 1);
  EXPECT_EQ(peim::GetPchStepping(), c.stepping);
  const uint8_t pcie[] = {0, 20, 12, 0};
  const uint8_t sata[] = {0, 8, 3, 0};
  const uint8_t usb3[] = {0, 10, 6, 0};
  EXPECT_EQ(peim::GetPchPciePortCount(), pcie[c.series]);
  EXPECT_EQ(peim::GetPchSataPortCount(), sata[c.series]);
  EXPECT_EQ(peim::GetPchUsb3PortCount(), usb3[c.series]);
  EXPECT_TRUE(world.machine.unclaimed().empty()) << world.machine.UnclaimedReport();
}

INSTANTIATE_TEST_SUITE_P(
    IdTables, PchSeriesTest,
    ::testing::Values(
        // H series: both ends of both runs, every stepping, a revision of the other table.
        Case{0xA140, 0x10, 1, 1}, Case{0xA14B, 0x20, 1, 2}, Case{0xA14D, 0x30, 1, 3},
        Case{0xA151, 0x31, 1, 4}, Case{0xA145, 0x11, 1, 39}, Case{0xA145, 0x21, 1, 39},
        // LP series: every id and stepping, a revision of the other table.
        Case{0x9D40, 0x10, 2, 35}, Case{0x9D41, 0x11, 2, 36}, Case{0x9D42, 0x20, 2, 37},
        Case{0x9D43, 0x21, 2, 38}, Case{0x9D46, 0x10, 2, 35}, Case{0x9D48, 0x10, 2, 35},
        Case{0x9D48, 0x30, 2, 39}, Case{0x9D48, 0x31, 2, 39},
        // The gaps and the neighbours of the lists: unknown, with a revision a known part would
        // have.
        Case{0xA14C, 0x10, 3, 39}, Case{0x9D44, 0x10, 3, 39}, Case{0x9D45, 0x20, 3, 39},
        Case{0x9D47, 0x11, 3, 39}, Case{0xA13F, 0x10, 3, 39}, Case{0xA152, 0x31, 3, 39},
        Case{0x9D3F, 0x10, 3, 39}, Case{0x9D49, 0x10, 3, 39}, Case{0xFFFF, 0xFF, 3, 39}),
    [](const ::testing::TestParamInfo<Case>& info) {
      char name[32];
      snprintf(name, sizeof name, "Id%04X_Rev%02X", info.param.device_id, info.param.revision);
      return std::string(name);
    });

}  // namespace
