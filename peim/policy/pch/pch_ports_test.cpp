// Root ports, SATA and USB: the board rules of the fallback board, the
// per-port overrides, "PciePwrMgmt" and the USB bytes of each board family.
#include "sim/testing/pch_policy_fixture.h"

namespace pch_test {
namespace {

using PchPortsTest = PchPolicyTest;

constexpr uint32_t kAssign = 1u << 11;

// Gives a port's assigned number, or 0 when bit 11 is clear, even if bits 12 to 15 still hold one:
// 0x6800 gives 6, 0x1000 gives 0.
uint32_t AssignmentOf(const premem::PchRootPortConfig& port) {
  return (port.flags & kAssign) != 0 ? (port.flags >> 12) & 0xF : 0;
}

TEST_F(PchPortsTest, FallbackBoardOnH_AssignsPorts3To8And16AndTheLan) {
  Build(HSeries());
  AddBoard(66, 1);
  const premem::PchPolicy* policy = CreateAndUpdate();
  ASSERT_NE(policy, nullptr);
  // Indexed by zero-based port: ports 3 to 8 take numbers 1 to 6, port 16 takes 7, and 0 stands
  // for no assignment.
  const uint32_t expected[20] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};
  for (uint32_t n = 0; n < 20; ++n) {
    EXPECT_EQ(AssignmentOf(policy->root_ports[n]), expected[n]) << "root port " << n;
    // With bits 11 to 15 masked out, all 20 ports must share one value, so an assignment that
    // spills into other bits shows up here.
    EXPECT_EQ(policy->root_ports[n].flags & ~0xF800u, 0x02020025u) << "root port " << n;
  }
  EXPECT_EQ(policy->field_abc & 0xF80, 0x280u) << "LAN: bit 7 and number 2";
}

TEST_F(PchPortsTest, IdentifiedBoards_NoAssignmentAndDefaultUsbBytes) {
  for (uint16_t board : {84, 85, 86, 87, 88}) {
    sim::ModuleWorld board_world;
    sim::BuildPchMachine(board_world.machine, HSeries());
    EarlyChipsetInit();
    // Board 88 is the one board of this list that goes with family 1; the others are added with
    // family 2.
    AddBoard(board, board == 88 ? 1 : 2);
    const premem::PchPolicy* policy = CreateAndUpdate();
    ASSERT_NE(policy, nullptr);
    for (uint32_t n = 0; n < 20; ++n) EXPECT_EQ(policy->root_ports[n].flags & 0xF800, 0u);
    EXPECT_EQ(policy->field_abc & 0xF80, 0u) << "board " << board;
    const uint8_t usb2[16] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 0, 0};
    const uint8_t usb3[10] = {0, 0, 1, 1, 2, 2, 0, 0, 0, 0};
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(policy->usb.usb2[k].field_4, usb2[k]) << k;
    for (uint32_t j = 0; j < 10; ++j) EXPECT_EQ(policy->usb.usb3[j].field_4, usb3[j]) << j;
  }
}

TEST_F(PchPortsTest, Overrides_WithdrawOrAssignWithinTheSeriesLimit) {
  struct Case {
    const char* name;
    sim::PchConfig config;
    uint32_t port;
    uint8_t request;
    uint8_t number;
    uint32_t flags_11_15;  // bits 11..15 afterwards
  };
  // An accepted number ends up as (number << 12) | 0x800, so 6 gives 0x6800 and 5 gives 0x5800.
  // Withdrawing clears bit 11 alone: port 3 has number 1 from the board, and 0x1000 remains. Port
  // 0 has no number from the board, so a refused request leaves 0 there. Request 3 is neither
  // value that acts, so port 4 keeps the board's 2 (0x2800) and the 9 is ignored.
  const Case cases[] = {
      {"withdraw keeps the board's number", HSeries(), 3, 1, 0, 0x1000},
      {"H accepts number 6", HSeries(), 0, 2, 6, 0x6800},
      {"LP refuses number 6", LpSeries(), 0, 2, 6, 0},
      {"LP accepts number 5", LpSeries(), 0, 2, 5, 0x5800},
      {"H refuses number 16", HSeries(), 0, 2, 16, 0},
      {"other requests leave the board's", HSeries(), 4, 3, 9, 0x2800},
  };
  for (const Case& c : cases) {
    sim::ModuleWorld case_world;
    sim::BuildPchMachine(case_world.machine, c.config);
    EarlyChipsetInit();
    AddBoard(66, 1);
    std::vector<uint8_t> saved = pch_options;
    pch_options[881 + c.port] = c.request;
    pch_options[901 + c.port] = c.number;
    const premem::PchPolicy* policy = CreateAndUpdate();
    // The options outlive case_world, so they are put back for the next case. This has to come
    // before ASSERT_NE, which leaves the test at once when it fails.
    pch_options = saved;
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->root_ports[c.port].flags & 0xF800, c.flags_11_15) << c.name;
  }
}

TEST_F(PchPortsTest, PciePwrMgmt_OnlyAReadZeroTurnsItOff) {
  struct Case {
    const char* name;
    bool present;
    std::vector<uint8_t> data;
    uint8_t port_value;
  };
  const Case cases[] = {
      {"absent", false, {}, 4},       {"zero", true, {0}, 0}, {"one", true, {1}, 4},
      {"two bytes", true, {0, 0}, 4}, {"empty", true, {}, 4},
  };
  for (const Case& c : cases) {
    sim::ModuleWorld case_world;
    sim::BuildPchMachine(case_world.machine, HSeries());
    EarlyChipsetInit();
    AddBoard(84, 2);
    sim::VariablePpi case_variables;
    if (c.present) case_variables.Set(u"PciePwrMgmt", premem::kPlatformVariableGuid, 3, c.data);
    ASSERT_EQ(case_variables.Install(case_world.foundation), pi::EFI_SUCCESS);
    const premem::PchPolicy* policy = CreateAndUpdate();
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->field_b9c & 1, c.port_value != 0 ? 1u : 0u) << c.name;
    for (uint32_t n = 0; n < 20; ++n)
      EXPECT_EQ(policy->root_ports[n].field_10, c.port_value) << c.name;
  }
}

TEST_F(PchPortsTest, BoardFamily_UsbBytesAt8) {
  const uint8_t family2[4] = {7, 0, 2, 1};
  const uint8_t family1[4] = {7, 0, 3, 0};
  const uint8_t kept[4] = {3, 2, 1, 1};
  for (uint8_t family : {0, 1, 2}) {
    sim::ModuleWorld case_world;
    sim::BuildPchMachine(case_world.machine, HSeries());
    EarlyChipsetInit();
    AddBoard(84, family);
    const premem::PchPolicy* policy = CreateAndUpdate();
    ASSERT_NE(policy, nullptr);
    for (uint32_t k = 0; k < 16; ++k) {
      // Family 1 changes all 16 entries, family 2 only the first ten, and family 0 none. For
      // family 2, entry 9 therefore expects 7, 0, 2, 1 while entry 10 still has 3, 2, 1, 1.
      const uint8_t* want = family == 1 ? family1 : family == 2 && k < 10 ? family2 : kept;
      EXPECT_EQ(memcmp(policy->usb.usb2[k].field_8, want, 4), 0)
          << "family " << int(family) << " entry " << k;
    }
  }
}

TEST_F(PchPortsTest, FallbackBoard_UsbPortBytes) {
  Build(HSeries());
  AddBoard(66, 1);
  const premem::PchPolicy* policy = CreateAndUpdate();
  ASSERT_NE(policy, nullptr);
  // These replace the bytes that the identified boards keep: entry 0 of usb2 is 2 here and 0
  // there.
  const uint8_t usb2[16] = {2, 5, 4, 4, 1, 1, 8, 0, 5, 2, 8, 6, 3, 6, 0, 0};
  const uint8_t usb3[10] = {8, 1, 1, 0, 0, 8, 2, 2, 3, 8};
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(policy->usb.usb2[k].field_4, usb2[k]) << k;
  for (uint32_t j = 0; j < 10; ++j) EXPECT_EQ(policy->usb.usb3[j].field_4, usb3[j]) << j;
}

TEST_F(PchPortsTest, PerPortBytes_EachPortItsOwnOptionNothingPastTheLast) {
  Build(LpSeries());
  AddBoard(84, 2);
  for (uint32_t n = 0; n < 20; ++n) {
    // The three ranges run to 0x53, 0x93 and 0x23 and do not overlap, so a byte taken from the
    // wrong table or the wrong port cannot match by chance.
    pch_options[701 + n] = uint8_t(0x40 + n);
    pch_options[681 + n] = uint8_t(0x80 + n);
    pch_options[609 + n] = uint8_t(0x10 + n);
  }
  const premem::PchPolicy* policy = CreateAndUpdate();
  ASSERT_NE(policy, nullptr);
  const premem::PchRootPortConfig zero = {};
  for (uint32_t n = 0; n < 12; ++n) {
    EXPECT_EQ(policy->root_ports[n].field_13, 0x40 + n);
    EXPECT_EQ(policy->root_ports[n].field_12, 0x80 + n);
    EXPECT_EQ(policy->root_ports[n].field_14, 0x10031003u);
    EXPECT_EQ(policy->root_port_pairs[n].first, 0x10 + n);
  }
  // Options were set for all 20 ports, yet the LP series has 12, so the remaining records must
  // still be zero throughout.
  for (uint32_t n = 12; n < 20; ++n) {
    EXPECT_EQ(memcmp(&policy->root_ports[n], &zero, sizeof zero), 0) << "root port " << n;
    EXPECT_EQ(policy->root_port_pairs[n].first, 0) << "pair " << n;
  }
}

TEST_F(PchPortsTest, Sata_PortWordsControllerWordAndEntries) {
  Build(LpSeries());
  AddBoard(84, 2);
  pch_options[136] = 1;  // enables every port whatever 66+i says
  memset(&pch_options[66], 0, 8);
  pch_options[74 + 0] = 1;  // bit 1 of port 0, so option 82 reaches bit 2
  pch_options[82] = 1;
  pch_options[83] = 1;          // port 1 has bit 1 clear: bit 2 stays
  pch_options[106 + 2] = 1;     // bit 5 of port 2
  // Two option bytes per port, low byte first: port 2 starts at 153 + 2 * 2.
  pch_options[153 + 4] = 0xFF;  // port 2 bits 12-21 = 0x3FF (16-bit 0x03FF)
  pch_options[154 + 4] = 0x03;
  pch_options[132] = 3;
  pch_options[134] = 1;
  pch_options[65] = 1;  // with option 64: the three entries follow 183.., 186..
  pch_options[183] = 1;
  pch_options[186] = 0x1F;
  const premem::PchPolicy* policy = CreateAndUpdate();
  ASSERT_NE(policy, nullptr);
  // Ports 0 and 1 differ just in bits 1 and 2 (0x17 against 0x11), which come from options 74 and
  // 82. Port 2 adds bit 5 to 0x11 and has 0x3FF in bits 12 to 21 where the others have 0x271.
  EXPECT_EQ(policy->sata.ports[0].word, 0x00271F17u);
  EXPECT_EQ(policy->sata.ports[1].word, 0x00271F11u);
  EXPECT_EQ(policy->sata.ports[2].word, 0x003FFF31u);
  EXPECT_EQ(policy->sata.ports[3].word, 0u) << "beyond the LP count";
  EXPECT_EQ(policy->sata.field_898, 0x1FFFu);
  EXPECT_EQ(policy->sata.field_850, 1u);
  // Entry 0 differs from entry 1 only in its low six bits, 0x3F, which options 183 and 186 supply.
  EXPECT_EQ(policy->sata.entries[0].word, 0x643Fu);
  EXPECT_EQ(policy->sata.entries[1].word, 0x6400u);
}

TEST_F(PchPortsTest, UnknownSeries_NoPortLoopsButTheFixedEntries) {
  sim::PchConfig config;
  config.lpc_device_id = kUnknownSeriesId;
  Build(config);
  AddBoard(66, 1);
  const premem::PchPolicy* policy = CreateAndUpdate();
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->root_ports[0].flags, 0u);
  // 0x1800 is bit 11 with number 1. The common value 0x02020025 is missing because the loop over
  // the series' ports did not run.
  EXPECT_EQ(policy->root_ports[3].flags, 0x1800u) << "the board rule's fixed ports";
  EXPECT_EQ(policy->root_port_pairs[0].first, 0);
  EXPECT_EQ(policy->sata.ports[0].word, 0u);
  EXPECT_EQ(policy->sata.entries[2].word, 0x6400u);
  EXPECT_EQ(policy->usb.usb2[0].enable, 0u);
  EXPECT_EQ(policy->usb.usb2[0].field_4, 2) << "the board's USB byte";
  // Entry 15 shows that family 1 was applied: family 2 stops after entry 9, and the untouched byte
  // would be 1.
  EXPECT_EQ(policy->usb.usb2[15].field_8[2], 3) << "the family's USB bytes";
  EXPECT_EQ(policy->interrupt_count, 47);
}

}  // namespace
}  // namespace pch_test
