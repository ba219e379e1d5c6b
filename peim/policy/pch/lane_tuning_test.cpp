// Lane tuning: which port owns which lane, the selectors of shared
// controllers, the board rows and the generic fallback.
#include "config/lane_tuning_table.h"
#include "sim/testing/pch_policy_fixture.h"

namespace pch_test {
namespace {

using LaneTuningTest = PchPolicyTest;

// The fields as the board-66 rows with selector 0 leave them.
constexpr uint32_t kRootPortTuned = 0x11;      // valid, 8 from 0x80000
constexpr uint32_t kSataTuned66 = 0x00224000;  // bit 14 + 4, bit 21 + 0
constexpr uint32_t kSataGeneric = 0x00024000;  // bit 14 + 4 only

// Root ports need only word0, the one word ApplyRootPortRow writes; SATA rows can change both
// words.
struct Tuned {
  uint32_t root[20];
  uint32_t sata0[8];
  uint32_t sata1[8];
};

// Copies the words out by value, so a test can compare them without holding the policy. The
// pointer must not be null.
Tuned TuningOf(const premem::PchPolicy* p) {
  Tuned t = {};
  for (uint32_t d = 0; d < 20; ++d) t.root[d] = p->root_port_lane_tuning[d].word0;
  for (uint32_t i = 0; i < 8; ++i) {
    t.sata0[i] = p->sata_lane_tuning[i].word0;
    t.sata1[i] = p->sata_lane_tuning[i].word1;
  }
  return t;
}

// Default lane owners: 22..29 SATA, the rest PCIe. H root ports 0..11 sit on
// lanes 6..13 and 18..21, ports 12..19 on the SATA lanes 22..29.
TEST_F(LaneTuningTest, FallbackBoardOnH_EveryOwnedLaneTuned) {
  Build(HSeries(0x30));
  AddBoard(66, 1);
  const premem::PchPolicy* policy = CreateAndUpdate();
  ASSERT_NE(policy, nullptr);
  const Tuned t = TuningOf(policy);
  // Ports 12 to 19 would use lanes 22 to 29. Those belong to SATA here, so GetRootPortLane refuses
  // them and their entries stay 0.
  for (uint32_t d = 0; d < 20; ++d)
    EXPECT_EQ(t.root[d], d < 12 ? kRootPortTuned : 0u) << "root port " << d;
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(t.sata0[i], kSataTuned66) << "SATA port " << i;
    // The 1 is the valid bit alone: the value in bits 6:1 is 0.
    EXPECT_EQ(t.sata1[i], 1u) << "SATA port " << i;
  }
  // The rest of each entry stays 0.
  const uint8_t zero[36] = {};
  EXPECT_EQ(memcmp(policy->sata_lane_tuning[0].reserved, zero, sizeof zero), 0);
  EXPECT_TRUE(world.machine.unclaimed().empty()) << world.machine.UnclaimedReport();
}

TEST_F(LaneTuningTest, BoardWithoutRows_TakesTheGenericRows) {
  Build(HSeries(0x31));
  // The first pass finds no row for board 84, which is what makes ApplyLaneTuning run the generic
  // pass.
  AddBoard(84, 2);
  const Tuned t = TuningOf(CreateAndUpdate());
  for (uint32_t d = 0; d < 12; ++d) EXPECT_EQ(t.root[d], kRootPortTuned) << "root port " << d;
  for (uint32_t i = 0; i < 8; ++i) {
    // Without a usable 0xA0 field neither bit 21 of word0 nor bit 0 of word1 is set, so the word
    // is just 4 << 15 plus bit 14.
    EXPECT_EQ(t.sata0[i], kSataGeneric) << "no 0xA0 field: SATA port " << i;
    EXPECT_EQ(t.sata1[i], 0u) << "SATA port " << i;
  }
}

TEST_F(LaneTuningTest, BoardRowsReplaceTheGenericOnes) {
  Build(HSeries(0x31));
  AddBoard(88, 1);
  const Tuned t = TuningOf(CreateAndUpdate());
  // 3 << 15 is 0x18000, bit 14 adds 0x4000 and bit 21 adds 0x200000 with a field value of 0.
  EXPECT_EQ(t.sata0[0], 0x0021C000u) << "3 from the board's 0x150 row, 0xA0 field valid";
  EXPECT_EQ(t.sata1[0], 1u);
}

TEST_F(LaneTuningTest, SataPort0OnLane18_HasNoRowsAndStaysZero) {
  sim::PchConfig config = HSeries(0x30);
  // Lanes 18 and 22 now both belong to SATA, and GetSataLane prefers 18. The other ports still
  // match board rows, so the generic pass does not run and port 0 gets nothing.
  config.ports.lane_owner[18] = 2;
  Build(config);
  AddBoard(66, 1);
  const Tuned t = TuningOf(CreateAndUpdate());
  EXPECT_EQ(t.sata0[0], 0u);
  EXPECT_EQ(t.sata1[0], 0u);
  EXPECT_EQ(t.sata0[1], kSataTuned66);
  EXPECT_EQ(t.root[8], 0u) << "root port 8's lane 18 belongs to SATA now";
}

TEST_F(LaneTuningTest, OtherSteppingsAndLp_NoTuningAtAll) {
  struct Case {
    const char* name;
    sim::PchConfig config;
  };
  const Case cases[] = {
      {"H stepping 2", HSeries(0x20)}, {"H stepping 1", HSeries(0x10)}, {"LP", LpSeries()}};
  for (const Case& c : cases) {
    // Each case builds its own world and repeats the chipset setup, so no register state carries
    // over from the previous case.
    sim::ModuleWorld case_world;
    sim::BuildPchMachine(case_world.machine, c.config);
    EarlyChipsetInit();
    AddBoard(66, 1);
    const premem::PchPolicy* policy = CreateAndUpdate();
    ASSERT_NE(policy, nullptr);
    // A single byte range runs from the first SATA entry to the end of root port 19's entry, which
    // relies on the SATA array lying ahead of the root-port array in the record.
    const uint8_t* first = reinterpret_cast<const uint8_t*>(policy->sata_lane_tuning);
    const uint8_t* last = reinterpret_cast<const uint8_t*>(policy->root_port_lane_tuning + 20);
    EXPECT_EQ(std::count(first, last, 0), last - first) << c.name;
  }
}

// Controller 4 (ports 16..19, lanes 26..29 made PCIe) with port 16's
// selector 4: board 66 has 0x60000 (6) for selector 4 on those lanes.
TEST_F(LaneTuningTest, SharedController_UsesItsFirstPortsSelector) {
  struct Case {
    uint8_t config_code;
    uint32_t expected[4];
  };
  // 0x0D is 6 << 1 plus the valid bit, 0x11 is 8 << 1 plus the valid bit. Codes 1 and 2 look alike
  // here because ports 18 and 19 have equal selectors; code 2 would copy port 18's option to port
  // 19.
  const Case cases[] = {
      {0, {0x0D, 0x11, 0x11, 0x11}},
      {1, {0x0D, 0x0D, 0x11, 0x11}},
      {2, {0x0D, 0x0D, 0x11, 0x11}},
      {3, {0x0D, 0x0D, 0x0D, 0x0D}},
  };
  for (const Case& c : cases) {
    sim::ModuleWorld case_world;
    sim::PchConfig config = HSeries(0x31);
    // Ports 16 to 19 map to lanes 10 + port, and without PCIe ownership of those lanes they would
    // be skipped.
    for (uint32_t lane = 26; lane <= 29; ++lane) config.ports.lane_owner[lane] = 0;
    config.ports.controller_lane_config[4] = c.config_code;
    sim::BuildPchMachine(case_world.machine, config);
    EarlyChipsetInit();
    AddBoard(66, 1);
    // Changes only the first port's option, so any 0x0D on ports 17 to 19 must have come through
    // the shared selector.
    pch_options[649 + 16] = 4;
    const Tuned t = TuningOf(CreateAndUpdate());
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(t.root[16 + k], c.expected[k])
          << "code " << int(c.config_code) << " port " << 16 + k;
    }
  }
}

TEST(PchLanes, PortsToLanesByOwnerAndSeries) {
  struct Case {
    const char* name;
    uint16_t device_id;
    uint8_t sata_owner_lanes[4];  // lanes given code 2 (0 = none)
    uint32_t sata_port;
    // The lane is compared only for EFI_SUCCESS, because GetSataLane leaves its output alone
    // otherwise.
    pi::Status status;
    uint8_t lane;
  };
  const Case cases[] = {
      {"LP port 0", kLpSeriesId, {10}, 0, pi::EFI_SUCCESS, 10},
      {"LP port 1 first lane", kLpSeriesId, {11, 14}, 1, pi::EFI_SUCCESS, 11},
      {"LP port 1 second lane", kLpSeriesId, {14}, 1, pi::EFI_SUCCESS, 14},
      {"LP port 2 not owned", kLpSeriesId, {14}, 2, pi::EFI_UNSUPPORTED, 0},
      {"LP port 3 has no lane", kLpSeriesId, {10, 11, 15}, 3, pi::EFI_UNSUPPORTED, 0},
      {"H port 0 on 18", kHSeriesId, {18, 22}, 0, pi::EFI_SUCCESS, 18},
      {"H port 7 on 29", kHSeriesId, {29}, 7, pi::EFI_SUCCESS, 29},
      {"H port 8 has no lane", kHSeriesId, {29}, 8, pi::EFI_UNSUPPORTED, 0},
  };
  for (const Case& c : cases) {
    sim::ModuleWorld world;
    sim::PchConfig config;
    config.lpc_device_id = c.device_id;
    // Clears the default owners first, so that the lanes listed in the case are the only ones SATA
    // owns.
    memset(config.ports.lane_owner, 0, sizeof config.ports.lane_owner);
    for (uint8_t lane : c.sata_owner_lanes) {
      if (lane != 0) config.ports.lane_owner[lane] = 2;
    }
    sim::BuildPchMachine(world.machine, config);
    EarlyChipsetInit();
    uint8_t lane = 0;
    EXPECT_EQ(GetSataLane(c.sata_port, &lane), c.status) << c.name;
    if (c.status == pi::EFI_SUCCESS) {
      EXPECT_EQ(lane, c.lane) << c.name;
    }
  }

  sim::ModuleWorld world;
  sim::PchConfig config;
  config.lpc_device_id = kHSeriesId;
  // Lane 13 is 6 + 7, so this takes the lane away from root port 7 and leaves port 0 on lane 6
  // usable.
  config.ports.lane_owner[13] = 2;
  config.ports.controller_functions[1] = 0x0765;  // ports 4..7 on functions 5, 6, 7, 0
  sim::BuildPchMachine(world.machine, config);
  EarlyChipsetInit();
  uint8_t lane = 0;
  EXPECT_EQ(GetRootPortLane(0, &lane), pi::EFI_SUCCESS);
  EXPECT_EQ(lane, 6);
  EXPECT_EQ(GetRootPortLane(7, &lane), pi::EFI_UNSUPPORTED) << "lane 13 is SATA's";
  // Port 8 is the first past the gap in the mapping: 10 + 8 gives lane 18, not 14.
  EXPECT_EQ(GetRootPortLane(8, &lane), pi::EFI_SUCCESS);
  EXPECT_EQ(lane, 18);
  EXPECT_EQ(GetRootPortLane(20, &lane), pi::EFI_UNSUPPORTED);
  uint8_t device = 0;
  uint8_t function = 0;
  // Port 6 is index 2 of controller 1: device 28, and nibble 2 of 0x0765 is 7.
  EXPECT_EQ(GetRootPortFunction(6, &device, &function), pi::EFI_SUCCESS);
  EXPECT_EQ(device, 28);
  EXPECT_EQ(function, 7);
  EXPECT_EQ(GetRootPortFunction(19, &device, &function), pi::EFI_SUCCESS);
  EXPECT_EQ(device, 27);
  EXPECT_EQ(function, 3);
  // Twenty ports exist on this series, so 19 is the last valid number and 20 is rejected before
  // the controller tables are indexed.
  EXPECT_EQ(GetRootPortFunction(20, &device, &function), pi::EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace pch_test
