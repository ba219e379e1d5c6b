// The record's header and general fields: the defaults of CreatePchPolicy,
// the update from the compiled-in options, and the rules that depend on the
// hardware (LAN), the series and single options.
#include "sim/testing/pch_policy_fixture.h"

namespace pch_test {
namespace {

// One row per entry in record order, its four bytes stored as they stand; the first is the device.
// LP records carry the same last row at index 46 and then two more.
constexpr uint8_t kInterruptTable[47][4] = {
    {31, 3, 1, 16}, {31, 4, 1, 16}, {31, 6, 1, 16}, {31, 7, 1, 16}, {30, 0, 1, 20}, {30, 1, 2, 21},
    {30, 2, 3, 22}, {30, 3, 4, 23}, {30, 4, 2, 21}, {30, 5, 3, 22}, {30, 6, 4, 23}, {29, 0, 1, 16},
    {29, 1, 2, 17}, {29, 2, 3, 18}, {29, 3, 4, 19}, {29, 4, 1, 16}, {29, 5, 2, 17}, {29, 6, 3, 18},
    {29, 7, 4, 19}, {28, 0, 1, 16}, {28, 1, 2, 17}, {28, 2, 3, 18}, {28, 3, 4, 19}, {28, 4, 1, 16},
    {28, 5, 2, 17}, {28, 6, 3, 18}, {28, 7, 4, 19}, {27, 0, 1, 16}, {27, 1, 2, 17}, {27, 2, 3, 18},
    {27, 3, 4, 19}, {25, 0, 1, 32}, {23, 0, 1, 16}, {22, 0, 1, 16}, {22, 1, 2, 17}, {22, 2, 3, 18},
    {22, 3, 4, 19}, {22, 4, 1, 16}, {21, 0, 1, 16}, {21, 1, 2, 17}, {21, 2, 3, 18}, {21, 3, 4, 19},
    {20, 0, 1, 16}, {20, 1, 2, 17}, {20, 2, 3, 18}, {20, 3, 1, 16}, {19, 0, 1, 20},
};

uint32_t Bytes4(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  // b0 lands at the lowest address: {31, 3, 1, 16} becomes 0x1001031F. The cast on b3 keeps the
  // shift by 24 out of the sign bit of int.
  return b0 | (b1 << 8) | (b2 << 16) | (uint32_t(b3) << 24);
}

void AddInterrupts(std::vector<Field>* f) {
  // The count sits at 0xBF0 and the entries follow from 0xBF4, four bytes apart. The 47th ends at
  // 0xCAF, and since nothing is listed from 0xCB0 up to 0xCF4, RecordDiff requires those bytes to
  // be 0.
  f->push_back({0xBF0, 1, 47});
  for (uint32_t i = 0; i < 47; ++i) {
    const uint8_t* e = kInterruptTable[i];
    f->push_back({0xBF4 + 4 * i, 4, Bytes4(e[0], e[1], e[2], e[3])});
  }
  f->push_back({0xCF4, 4, Bytes4(11, 10, 11, 11)});
  f->push_back({0xCF8, 4, Bytes4(11, 11, 11, 11)});
}

// These repeat kUsb2Default4 and kUsb3Default4 of the port code, so a change there has to be made
// here too. Both expected lists use them, because the update leaves these bytes alone for board
// 84.
constexpr uint8_t kUsb2Byte4[16] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 0, 0};
constexpr uint8_t kUsb3Byte4[10] = {0, 0, 1, 1, 2, 2, 0, 0, 0, 0};

// Every written byte of a freshly created record on an H-series PCH.
std::vector<Field> HDefaults() {
  // A byte missing from this list is expected to be 0, so a new default needs an entry here.
  // 0x89D, 0x8A9 and 0x8B5 are byte 1 of the three SATA entry words, which lie 12 bytes apart and
  // get 100 in bits 8-15.
  std::vector<Field> f = {
      {0x000, 1, 18},         {0x002, 2, 0x1800},     {0x008, 4, 0x72708086},
      {0x838, 4, 0x400},      {0x84C, 4, 0xD},        {0x898, 4, 0x1E7E},
      {0x89D, 1, 100},        {0x8A9, 1, 100},        {0x8B5, 1, 100},
      {0xA98, 4, 0x01000000}, {0xA9C, 1, 2},          {0xAA0, 4, 1},
      {0xAA4, 4, 0xFED00000}, {0xAA8, 4, 0x4206},     {0xAAC, 4, 2},
      {0xAB8, 2, 600},        {0xABC, 4, 3},          {0xAC4, 4, 1},
      {0xAC8, 2, 0xEFA0},     {0xACB, 1, 4},          {0xACC, 4, 0xA6A4A2A0},
      {0xB4C, 4, 7},          {0xB50, 4, 5},          {0xB54, 4, 0xC0000000},
      {0xB5C, 4, 2},          {0xB60, 4, 0x400000},   {0xB68, 4, 3},
      {0xB6C, 4, 3},          {0xB78, 4, 0x17},       {0xB7C, 4, 0x42},
      {0xB84, 4, 2},          {0xB88, 4, 4},          {0xB8C, 4, 3},
      {0xB90, 4, 3},          {0xB94, 4, 0x904},      {0xB99, 1, 0xFF},
      {0xB9C, 4, 1},          {0xBB8, 4, 1},          {0xBC8, 4, 0x02020202},
      {0xBCC, 4, 0x02020202}, {0xBD0, 4, 0x01020202}, {0xBE0, 4, 2},
      {0xCFC, 1, 14},         {0xCFD, 1, 9},          {0xCFE, 1, 9},
      {0xD0C, 4, 1},          {0xD10, 4, 1},          {0xD14, 4, 0x00800001},
      {0xD1C, 4, 1},          {0xD50, 4, 2},          {0xD54, 4, 1},
      {0xD58, 4, 0xF},        {0xD5C, 4, 0x035ADEEE}, {0xD60, 2, 0xA9AA},
      {0xD62, 4, 0xBBBBBBBB}, {0xD66, 2, 0xCCCC},     {0x13F8, 2, 0x0206},
      {0x13FC, 2, 0x0204},    {0x1400, 2, 0x0208},    {0x1404, 2, 0x0202},
      {0x1408, 2, 0x020A},
  };
  // Twenty root port blocks of 100 bytes start at 0x18 and end at 0x18 + 2000 = 0x7E8, where the
  // two-byte pairs begin, one every four bytes. Adjacent byte fields are merged: 4 at +0x10 and 3
  // at +0x11 read as 0x0304, and 0x0202 followed by 60 reads as 0x003C0202.
  for (uint32_t n = 0; n < 20; ++n) {
    const uint32_t e = 0x18 + 100 * n;
    f.insert(f.end(), {{e, 4, 0x02000025},
                       {e + 6, 1, n},
                       {e + 0x10, 2, 0x0304},
                       {e + 0x12, 1, 1},
                       {e + 0x14, 4, 0x08460846},
                       {e + 0x18, 4, 0x003C0202},
                       {e + 0x1C, 4, 0x003C0202},
                       {e + 0x20, 4, 0x4EA00000},
                       {0x7E8 + 4 * n, 2, 0x0206}});
  }
  // Eight SATA ports, eight bytes apart, each holding kSataPortDefault.
  for (uint32_t i = 0; i < 8; ++i) f.push_back({0x858 + 8 * i, 4, 0x00271F01});
  // Each 16-byte USB2 block has its enable word at +0, one byte at +4 and four bytes at +8.
  // Sixteen of them from 0x8D4 end at 0x9D4, where the USB3 blocks start.
  for (uint32_t k = 0; k < 16; ++k) {
    f.insert(f.end(), {{0x8D4 + 16 * k, 4, 1},
                       {0x8D8 + 16 * k, 1, kUsb2Byte4[k]},
                       {0x8DC + 16 * k, 4, Bytes4(3, 2, 1, 1)}});
  }
  for (uint32_t j = 0; j < 10; ++j) {
    f.insert(f.end(), {{0x9D4 + 16 * j, 4, 1}, {0x9D8 + 16 * j, 1, kUsb3Byte4[j]}});
  }
  AddInterrupts(&f);
  return f;
}

// After the update with this build's options: board 84 (family 2), the LAN
// usable, "PciePwrMgmt" absent, no lane tuning (stepping 2).
std::vector<Field> HUpdated() {
  // Stands on its own and is not a change list on top of HDefaults. Fields listed there but
  // missing here, such as 0xBC8 to 0xBD0 and 0xD58 to 0xD66, must therefore read 0 after the
  // update. 0xD04 and 0xD08 hold 0x00100000, the result of size code 1.
  std::vector<Field> f = {
      {0x000, 1, 18},         {0x002, 2, 0x1800},     {0x008, 4, 0x72708086},
      {0x00C, 4, 1},          {0x838, 4, 0x400},      {0x84C, 4, 0xD},
      {0x898, 4, 0x1E7E},     {0x89D, 1, 100},        {0x8A9, 1, 100},
      {0x8B5, 1, 100},        {0xA78, 4, 1},          {0xA7C, 4, 1},
      {0xA98, 4, 0x011FF001}, {0xA9C, 1, 2},          {0xAA0, 4, 1},
      {0xAA4, 4, 0xFED00000}, {0xAA8, 4, 0x4206},     {0xAAC, 4, 2},
      {0xAB8, 2, 600},        {0xABC, 4, 7},          {0xAC4, 4, 9},
      {0xAC8, 2, 0xEFA0},     {0xACB, 1, 4},          {0xACC, 4, 0xA0A2A0A2},
      {0xB4C, 4, 7},          {0xB50, 4, 5},          {0xB54, 4, 0xC0000000},
      {0xB5C, 4, 2},          {0xB60, 4, 0x403939},   {0xB68, 4, 3},
      {0xB6C, 4, 3},          {0xB78, 4, 0x17},       {0xB7C, 4, 0x42},
      {0xB84, 4, 2},          {0xB88, 4, 4},          {0xB8C, 4, 3},
      {0xB90, 4, 3},          {0xB94, 4, 0x905},      {0xB99, 1, 0xFF},
      {0xB9C, 4, 1},          {0xBB8, 4, 1},          {0xBD4, 4, 0x01010000},
      {0xBD8, 4, 0x00010000}, {0xBDC, 4, 0x00010101}, {0xBE0, 4, 2},
      {0xCFC, 1, 14},         {0xCFD, 1, 9},          {0xCFE, 1, 9},
      {0xD04, 4, 0x00100000}, {0xD08, 4, 0x00100000}, {0xD0C, 4, 1},
      {0xD10, 4, 1},          {0xD14, 4, 0x0080000D}, {0xD1C, 4, 1},
      {0xD50, 4, 2},          {0xD54, 4, 1},          {0x13F8, 2, 0x0206},
      {0x13FC, 2, 0x0204},    {0x1400, 2, 0x0208},    {0x1404, 2, 0x0202},
      {0x1408, 2, 0x020A},
  };
  // Compared with the defaults, bit 17 of the flags is now set from options 449 + n, turning
  // 0x02000025 into 0x02020025, and byte +5 takes 4 from options 549 + n. Byte +0x10 stays 4
  // because an absent variable counts as not 0.
  for (uint32_t n = 0; n < 20; ++n) {
    const uint32_t e = 0x18 + 100 * n;
    f.insert(f.end(), {{e, 4, 0x02020025},
                       {e + 5, 1, 4},
                       {e + 6, 1, n},
                       {e + 0x10, 2, 0x0304},
                       {e + 0x12, 1, 1},
                       {e + 0x14, 4, 0x08460846},
                       {e + 0x18, 4, 0x003C0202},
                       {e + 0x1C, 4, 0x003C0202},
                       {e + 0x20, 4, 0x4EA00000},
                       {0x7E8 + 4 * n, 2, 0x0206}});
  }
  // Options 90 + i add bit 4 to the default word; the other bits come out of the options
  // unchanged.
  for (uint32_t i = 0; i < 8; ++i) f.push_back({0x858 + 8 * i, 4, 0x00271F11});
  // Family 2 replaces the four bytes at +8 for entries 0 to 9, so entries 10 to 15 still show the
  // default 3, 2, 1, 1.
  for (uint32_t k = 0; k < 16; ++k) {
    f.insert(f.end(), {{0x8D4 + 16 * k, 4, 1},
                       {0x8D8 + 16 * k, 1, kUsb2Byte4[k]},
                       {0x8DC + 16 * k, 4, k < 10 ? Bytes4(7, 0, 2, 1) : Bytes4(3, 2, 1, 1)}});
  }
  for (uint32_t j = 0; j < 10; ++j) {
    f.insert(f.end(), {{0x9D4 + 16 * j, 4, 1}, {0x9D8 + 16 * j, 1, kUsb3Byte4[j]}});
  }
  AddInterrupts(&f);
  return f;
}

TEST_F(PchPolicyTest, Defaults_EveryByteMatchesOnH) {
  Build(HSeries(0x20));
  premem::PchPolicy policy = {};
  pch_fill::WriteDefaults(policy);
  FitPchPolicyToSeries(&policy);
  EXPECT_EQ(RecordDiff(&policy, HDefaults()), "");
}

TEST_F(PchPolicyTest, Update_EveryByteMatchesThisBuild) {
  Build(HSeries(0x20));
  // Family 2 selects the USB bytes that HUpdated expects in the first ten USB2 entries.
  AddBoard(84, 2);
  premem::PchPolicy* policy = CreateAndUpdate();
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(last_status, pi::EFI_SUCCESS);
  EXPECT_EQ(RecordDiff(policy, HUpdated()), "");
  EXPECT_TRUE(world.machine.unclaimed().empty()) << world.machine.UnclaimedReport();
}

TEST_F(PchPolicyTest, Create_NoPool_OutOfResourcesAndHandleUntouched) {
  Build();
  world.foundation.FailNthAllocatePool(1);
  // The handle starts as its own address, which no allocation can return, so overwriting it with
  // null or with a pointer would both show up.
  void* handle = &handle;
  EXPECT_EQ(CreatePchPolicy(&handle), pi::EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(handle, &handle);
}

TEST_F(PchPolicyTest, Interrupts_LpAppendsTwoEntriesHLeavesTheRoomZero) {
  Build(LpSeries());
  const premem::PchPolicy* lp = Create();
  ASSERT_NE(lp, nullptr);
  // 47 common entries plus two for LP. The entry after them, index 49, must still be zero.
  EXPECT_EQ(lp->interrupt_count, 49);
  EXPECT_EQ(memcmp(&lp->interrupts[46], kInterruptTable[46], 4), 0);
  const uint8_t extra[8] = {25, 1, 2, 33, 25, 2, 3, 34};
  EXPECT_EQ(memcmp(&lp->interrupts[47], extra, 8), 0);
  EXPECT_EQ(lp->interrupts[49].device, 0);

  // A second world is set up for the H case while the fixture's LP world still exists; the count
  // of 47 below shows that creation works on the newer one. EarlyChipsetInit is not run here, as
  // just the interrupt list is compared.
  sim::ModuleWorld h_world;
  sim::BuildPchMachine(h_world.machine, HSeries());
  void* handle = nullptr;
  ASSERT_EQ(CreatePchPolicy(&handle), pi::EFI_SUCCESS);
  const auto* h = static_cast<const premem::PchPolicy*>(handle);
  EXPECT_EQ(h->interrupt_count, 47);
  // Covers the rest of the array after 47 entries of four bytes, starting at 0xBF4 + 188 = 0xCB0.
  const uint8_t zero[sizeof h->interrupts - 47 * 4] = {};
  EXPECT_EQ(memcmp(&h->interrupts[47], zero, sizeof zero), 0) << "0xCB0 on stays 0";
}

TEST_F(PchPolicyTest, SizeCodes_SelectTheWindowOrLeaveTheField) {
  Build();
  AddBoard(84, 2);
  // Indexed by option code. Codes 0, 8 and 9 select nothing, so the field keeps the 0 it was
  // created with.
  const uint32_t expected[10] = {0,          0x00100000, 0x00800000, 0x04000000, 0x08000000,
                                 0x10000000, 0x20000000, 0x40000000, 0,          0};
  for (uint8_t code = 0; code < 10; ++code) {
    // The two options run in opposite directions and are never equal, since code and 9 - code
    // cannot match. A mix-up of the fields would show: with code 1, field_d04 is 0x00100000 while
    // option 8 leaves field_d08 at 0.
    pch_options[1113] = code;
    pch_options[1114] = uint8_t(9 - code);
    // A new record per pass, so a size written for the previous code cannot pass for a field that
    // was left alone.
    premem::PchPolicy* policy = CreateAndUpdate();
    EXPECT_EQ(policy->field_d04, expected[code]) << "option 1113 = " << int(code);
    EXPECT_EQ(policy->field_d08, expected[9 - code]) << "option 1114 = " << int(9 - code);
  }
}

TEST_F(PchPolicyTest, EntryMapping_SeriesAndLanEntry) {
  // option7 picks the LAN entry, entries are the twelve bytes from field_bc8, and be0 and d1c are
  // the expected field_be0 and field_d1c.
  struct Case {
    const char* name;
    sim::PchConfig config;
    uint8_t option7;
    uint8_t entries[12];
    uint32_t be0;
    uint32_t d1c;
  };
  // Options 1084..1095 as below and 1066..1081 all 1. Entry 10's option 3
  // keeps the default 2.
  const Case cases[] = {
      {"H, no LAN entry", HSeries(), 0, {2, 1, 2, 2, 0, 0, 0, 0, 0, 0, 2, 5}, 2, 0xFFBB},
      {"LP, no LAN entry", LpSeries(), 0, {2, 1, 2, 2, 2, 1, 0, 0, 0, 0, 2, 5}, 2, 0xFFBF},
      {"H, LAN entry 9", HSeries(), 2, {2, 1, 2, 2, 0, 0, 0, 0, 0, 4, 2, 5}, 5, 0xFFB3},
      {"H, LAN entry 11", HSeries(), 4, {2, 1, 2, 2, 0, 0, 0, 0, 0, 0, 2, 4}, 7, 0xFFBB},
      {"H, out of range", HSeries(), 5, {2, 1, 2, 2, 0, 0, 0, 0, 0, 0, 2, 5}, 2, 0xFFBB},
  };
  const uint8_t options[12] = {1, 2, 1, 1, 1, 2, 0, 0, 0, 0, 3, 5};
  // Each case gets its own machine, but pch_options belongs to the fixture and carries over, so
  // the options are written again in every pass. No board record is added, so the update runs
  // without one.
  for (const Case& c : cases) {
    sim::ModuleWorld case_world;
    sim::BuildPchMachine(case_world.machine, c.config);
    EarlyChipsetInit();
    memcpy(&pch_options[1084], options, sizeof options);
    memset(&pch_options[1066], 1, 16);
    pch_options[7] = c.option7;
    premem::PchPolicy* policy = CreateAndUpdate();
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(memcmp(policy->field_bc8, c.entries, 12), 0) << c.name;
    EXPECT_EQ(policy->field_be0, c.be0) << c.name;
    EXPECT_EQ(policy->field_d1c, c.d1c) << c.name;
    // The twelve entries end at 0xBC8 + 12 = 0xBD4, so this is the first byte behind them.
    EXPECT_EQ(policy->field_bd4[0], 0) << c.name << ": nothing written past the entries";
  }
}

TEST_F(PchPolicyTest, Lan_HardwareDecidesBeforeTheOptions) {
  struct Case {
    const char* name;
    uint32_t pm_lan_disable;
    uint32_t lane_select;
    uint32_t lan_region;
    bool pmc_absent;
    uint32_t abc;
    // With the mirrors locked the early init leaves the PM window as it was
    // at reset: programmed by earlier firmware at this base, or never (0).
    bool mirrors_locked = false;
    uint32_t window_at_reset = 0;
  };
  const Case cases[] = {
      {"usable", 0, 0x80000000, 0x1FFF, false, 0x7},
      {"disabled in the PM window", 1, 0x80000000, 0x1FFF, false, 0x2},
      {"no lane selected", 0, 0x00000000, 0x1FFF, false, 0x2},
      {"select code 5", 0, 0xD0000000, 0x1FFF, false, 0x2},
      {"empty region", 0, 0x80000000, 0x7FFF, false, 0x2},
      {"no PM function", 0, 0x80000000, 0x1FFF, true, 0x2},
      {"locked, window never programmed", 0, 0x80000000, 0x1FFF, false, 0x2, true, 0},
      {"locked, window left by earlier firmware", 0, 0x80000000, 0x1FFF, false, 0x7, true,
       0xFE000000},
      {"locked, earlier window says disabled", 1, 0x80000000, 0x1FFF, false, 0x2, true, 0xFE000000},
  };
  for (const Case& c : cases) {
    sim::ModuleWorld case_world;
    sim::PchConfig config = HSeries();
    config.ports.pm_lan_disable = c.pm_lan_disable;
    config.ports.lane_select = c.lane_select;
    config.ports.lan_region = c.lan_region;
    config.mirrors_locked = c.mirrors_locked;
    config.pm_window_base = c.window_at_reset;
    config.pm_window_enabled = c.window_at_reset != 0;
    if (c.pmc_absent) config.absent.insert({31, 2});
    sim::BuildPchMachine(case_world.machine, config);
    EarlyChipsetInit();
    AddBoard(84, 2);
    premem::PchPolicy* policy = CreateAndUpdate();
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->field_abc, c.abc) << c.name;
    // No read lands at a low address that no window decodes.
    for (const auto& u : case_world.machine.unclaimed()) {
      if (u.kind != sim::AccessKind::kMmioRead) continue;
      EXPECT_GE(u.address, 0x10000u) << c.name << ": " << case_world.machine.UnclaimedReport();
    }
  }
}

TEST(PchSelectedLane, ByCodeAndSeries) {
  // Indexed by the three-bit code; codes 5 to 7 report no lane in either series.
  const uint8_t lp[8] = {3, 4, 5, 9, 10, 0, 0, 0};
  const uint8_t h[8] = {4, 5, 9, 12, 13, 0, 0, 0};
  for (uint16_t id : {kLpSeriesId, kHSeriesId, kUnknownSeriesId}) {
    for (uint32_t code = 0; code < 8; ++code) {
      sim::ModuleWorld world;
      sim::PchConfig config;
      config.lpc_device_id = id;
      // Bit 31 stays set and the code goes to bits 28-30: code 3 gives 0xB0000000, which is lane 9
      // on LP and lane 12 on H or an unknown series.
      config.ports.lane_select = 0x80000000 | (code << 28);
      sim::BuildPchMachine(world.machine, config);
      EarlyChipsetInit();
      EXPECT_EQ(GetSelectedLane(), id == kLpSeriesId ? lp[code] : h[code])
          << "device " << std::hex << id << " code " << code;
    }
  }
}

// The extension PPI of another module: records its calls, answers a status.
struct Extension {
  // Must stay the first member, because Configure turns the PPI pointer it receives back into the
  // Extension around it.
  premem::PchExtensionPpi ppi = {};
  pi::Status answer = pi::EFI_SUCCESS;
  std::vector<pi::Uintn> selectors;
  static pi::Status Configure(const premem::PchExtensionPpi* self, pi::Uintn selector,
                              uint32_t* out0, uint32_t* out1) {
    // Valid as long as ppi sits at offset 0, which the static_assert in the test below checks.
    auto* owner = reinterpret_cast<Extension*>(const_cast<premem::PchExtensionPpi*>(self));
    owner->selectors.push_back(selector);
    *out0 = *out1 = 0xFFFFFFFF;
    return owner->answer;
  }
};

TEST_F(PchPolicyTest, Extension_AbsentStopsTheUpdateBeforeAa0AndTheTuning) {
  Build(HSeries(0x31));
  AddBoard(66, 1);
  // Asks for the extension call while no PPI is installed. Option 23 = 0 would bring field_aa0 to
  // 0 and this board and revision would get lane tuning, as the next test shows, so the unchanged
  // values below prove that the update stopped early.
  platform_options[244] = 1;
  pch_options[23] = 0;
  premem::PchPolicy* policy = CreateAndUpdate();
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(last_status, pi::EFI_DEVICE_ERROR);
  EXPECT_EQ(policy->field_aa0, 1u) << "keeps the default";
  for (const premem::PchEntry8& e : policy->field_d20) EXPECT_EQ(e.word, 1u);
  EXPECT_EQ(policy->root_port_lane_tuning[0].word0, 0u);
  EXPECT_EQ(policy->sata_lane_tuning[0].word0, 0u);
}

TEST_F(PchPolicyTest, Extension_PresentIsCalledAndItsStatusReturned) {
  Build(HSeries(0x31));
  AddBoard(66, 1);
  Extension extension;
  // Configure's cast relies on this layout.
  static_assert(offsetof(Extension, ppi) == 0);
  extension.ppi.configure = &Extension::Configure;
  // The same status that an absent PPI gives, so the status alone cannot tell the two apart; the
  // recorded selector and the later fields do.
  extension.answer = pi::EFI_DEVICE_ERROR;
  // A one-element list still needs the terminate flag, which is how the end of a PPI list is
  // found. The descriptor and the PPI are locals and have to stay alive through the update below.
  const pi::PpiDescriptor list[] = {{pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                                     &premem::kPchExtensionPpiGuid, &extension.ppi}};
  ASSERT_EQ(world.foundation.InstallPpi(list), pi::EFI_SUCCESS);
  platform_options[244] = 1;
  pch_options[23] = 0;
  premem::PchPolicy* policy = CreateAndUpdate();
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(last_status, pi::EFI_DEVICE_ERROR) << "the function's own status";
  // Exactly one call, with selector 1.
  EXPECT_EQ(extension.selectors, std::vector<pi::Uintn>{1});
  EXPECT_EQ(policy->field_aa0, 0u) << "the update went on";
  EXPECT_EQ(policy->root_port_lane_tuning[0].word0, 0x11u) << "and tuned the lanes";
}

}  // namespace
}  // namespace pch_test
