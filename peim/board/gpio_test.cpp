// The GPIO engine against the community models: pad programming from board
// tables, group-wide ownership and GPE writes, event clearing, GPE group
// assignment, ownership queries and locks through sideband messages.
#include "board/gpio.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "config/board_gpio_tables.h"
#include "sim/testing/gpio_test_world.h"

namespace {

using namespace peim;
using gpio_test::Access;
using gpio_test::GpioWorld;
using gpio_test::kDeviceIdH;
using gpio_test::kDeviceIdLp;
using gpio_test::kDeviceIdUnknown;
using gpio_test::Pcr;

// One past the ten H groups, 0 to 9. An index beyond the group table is skipped, whereas a bad pad
// number in an existing group is an error.
constexpr uint32_t kFiller = 0x010A0000;  // group index 10

// The filler carries a real Config0 and asks for both locks. If an entry were not skipped, it
// would show up as extra accesses or lock messages.
struct Table {
  GpioPadEntry entries[kBoardGpioTableEntries];
  Table() {
    for (GpioPadEntry& e : entries) e = {kFiller, 0x02A022F1, 0x6};
  }
};

// The series tag 1 goes in bits 31:24, the group in 23:16 and the pad in the low half: HPad(3, 5)
// is 0x01030005.
constexpr uint32_t HPad(uint32_t group, uint32_t pad) { return 0x01000000 | group << 16 | pad; }

// What each Config0 value of the board tables does to a pad.
struct Effect {
  uint32_t config0;
  // The expected register is (old & ~mask) | value, so bits outside the mask must survive. The
  // value holds no bits outside its mask.
  uint32_t dw0_mask, dw0_value, dw1_mask, dw1_value;
  int host_ownership;  // -1 untouched, else the bit's new value
  // Same coding as host_ownership: -1 means the entry does not ask for a change, which differs
  // from 0, which clears the bit.
  int gpe_enable;
};
// In these rows Config0 bits 29:26 land in DW1 bits 13:10: 0x12A002C3 gives 0x1000, 0x322002C3
// gives 0x3000 and 0x3E252143 gives 0x3C00. A board table using a new Config0 value needs a row
// here, or CheckBoardTable fails.
constexpr Effect kEffects[] = {
    {0x02A022F1, 0xC09E1F00, 0x80000100, 0x3C00, 0, 1, 0},
    {0x02A022C1, 0xC09E1F00, 0x80000100, 0x3C00, 0, -1, 0},
    {0x02A022C3, 0xC09E1F00, 0x80000500, 0x3C00, 0, -1, 0},
    {0x02A02143, 0xC01E1F00, 0x80000600, 0x3C00, 0, -1, 0},
    {0x02A002C3, 0xC0801F00, 0x80000500, 0x3C00, 0, -1, -1},
    {0x026002C3, 0xC0801F00, 0x40000500, 0x3C00, 0, -1, -1},
    {0x026002C7, 0xC0801F00, 0x40000D00, 0x3C00, 0, -1, -1},
    {0x02602143, 0xC01E1F00, 0x40000600, 0x3C00, 0, -1, 0},
    {0x02202143, 0xC01E1F00, 0x00000600, 0x3C00, 0, -1, 0},
    {0x026122D1, 0xC09E1F00, 0x40080100, 0x3C00, 0, 0, 1},
    {0x12A002C3, 0xC0801F00, 0x80000500, 0x3C00, 0x1000, -1, -1},
    {0x12A02143, 0xC01E1F00, 0x80000600, 0x3C00, 0x1000, -1, 0},
    {0x322002C3, 0xC0801F00, 0x00000500, 0x3C00, 0x3000, -1, -1},
    {0x326002C3, 0xC0801F00, 0x40000500, 0x3C00, 0x3000, -1, -1},
    {0x3E252143, 0xC61E1F00, 0x00080600, 0x3C00, 0x3C00, -1, 1},
};

// A missing value records a failure without stopping the test. The first row is returned just to
// have a valid reference, so later mismatches for that pad mean little.
const Effect& EffectOf(uint32_t config0) {
  for (const Effect& e : kEffects) {
    if (e.config0 == config0) return e;
  }
  ADD_FAILURE() << std::hex << "no effect listed for Config0 0x" << config0;
  return kEffects[0];
}

// Programs one pad (all other entries filler) whose DW0/DW1 start at the
// given values; returns {DW0, DW1} afterwards.
std::pair<uint32_t, uint32_t> ProgramOne(GpioWorld& w, GpioPadEntry entry, uint32_t dw0,
                                         uint32_t dw1) {
  // Splits the pad id the way HPad builds it; the series tag is dropped, since the simulated
  // groups are addressed by index.
  const uint32_t group = (entry.pad_id >> 16) & 0xFF, pad = entry.pad_id & 0xFFFF;
  w.gpio.Set(group, w.gpio.group(group).Dw0(pad), dw0);
  w.gpio.Set(group, w.gpio.group(group).Dw1(pad), dw1);
  Table t;
  // The slot is arbitrary, but being in the middle it also requires the engine to walk past a
  // hundred filler entries first.
  t.entries[100] = entry;
  EXPECT_EQ(ProgramGpioTable(t.entries), pi::EFI_SUCCESS);
  return {w.gpio.Dw0(group, pad), w.gpio.Dw1(group, pad)};
}

TEST(GpioGroupTable, MatchesTheCommunitiesOfEachSeries) {
  for (uint16_t device : {kDeviceIdH, kDeviceIdLp}) {
    GpioWorld w(device);
    uint32_t count = 0;
    const GpioGroup* table = GetGpioGroupTable(&count);
    ASSERT_NE(table, nullptr);
    // Fatal, because the loop below indexes both tables up to count.
    ASSERT_EQ(count, w.gpio.groups().size());
    // The simulator and the engine mark an absent register with different constants. Just the SMI
    // and NMI registers go through this translation; the others are compared directly and so must
    // exist in both.
    auto reg = [](uint16_t offset) {
      return offset == sim::kGpioAbsent ? kGpioNoRegister : offset;
    };
    for (uint32_t i = 0; i < count; ++i) {
      const sim::GpioGroupLayout& g = w.gpio.group(i);
      const GpioGroup& t = table[i];
      SCOPED_TRACE(testing::Message() << std::hex << "device 0x" << device << " group " << i);
      EXPECT_EQ(t.port_id, g.port_id);
      EXPECT_EQ(t.ownership_reg, g.ownership);
      EXPECT_EQ(t.host_ownership_reg, g.host_ownership);
      EXPECT_EQ(t.int_status_reg, g.int_status);
      EXPECT_EQ(t.int_enable_reg, g.int_enable);
      EXPECT_EQ(t.gpe_status_reg, g.gpe_status);
      EXPECT_EQ(t.gpe_enable_reg, g.gpe_enable);
      EXPECT_EQ(t.smi_status_reg, reg(g.smi_status));
      EXPECT_EQ(t.smi_enable_reg, reg(g.smi_enable));
      EXPECT_EQ(t.nmi_status_reg, reg(g.nmi_status));
      EXPECT_EQ(t.nmi_enable_reg, reg(g.nmi_enable));
      EXPECT_EQ(t.config_lock_reg, g.config_lock);
      EXPECT_EQ(t.tx_lock_reg, g.tx_lock);
      EXPECT_EQ(t.pad_config_base, g.pad_config_base);
      EXPECT_EQ(t.pad_count, g.pad_count);
    }
  }
  GpioWorld unknown(kDeviceIdUnknown);
  // Starts nonzero to prove that the failing call itself writes 0.
  uint32_t count = 7;
  EXPECT_EQ(GetGpioGroupTable(&count), nullptr);
  EXPECT_EQ(count, 0u);
}

TEST(ProgramGpioTable, DecodesEachConfigValueOfTheBoardTables) {
  GpioWorld w(kDeviceIdH);
  for (const Effect& e : kEffects) {
    SCOPED_TRACE(testing::Message() << std::hex << "Config0 0x" << e.config0);
    // Zeros show which bits get set, ones show which get cleared, and the third value is a mixed
    // start. The world is reused, so ProgramOne has to load the old values each time.
    for (uint32_t old : {0x00000000u, 0xFFFFFFFFu, 0x44000700u}) {
      auto [dw0, dw1] = ProgramOne(w, {HPad(3, 5), e.config0, 0}, old, old);
      EXPECT_EQ(dw0, (old & ~e.dw0_mask) | e.dw0_value);
      EXPECT_EQ(dw1, (old & ~e.dw1_mask) | e.dw1_value);
    }
  }
}

TEST(ProgramGpioTable, RequestFieldsBeyondTheBoardTables) {
  struct Case {
    uint32_t config0, config1, old_dw0, dw0, dw1;
  };
  constexpr uint32_t kOld = 0x44000300, kBit28 = 1u << 28;
  // Outside the tested field DW0 must keep its old bits. For example, 0x00000600 adds bit 23 to
  // 0x44000300, giving 0x44800300, and 0x001E0000 adds bit 20 and fills bits 26:25, giving
  // 0x46100300. The last row starts with bit 28 set to show that the ignored bits leave it alone.
  const Case cases[] = {
      {0x0000000F, 0, kOld, 0x44001F00, 0},        // native function 7
      {0x00000001, 0x18, kOld, kOld | kBit28, 0},  // Config1 4:3 sets DW0 bit 28
      {0x00000000, 0x08, kOld | kBit28, kOld, 0},  // ... and clears it
      {0x00001800, 0, kOld, 0x44000301, 0},        // TX state 1
      {0x00000600, 0, kOld, 0x44800300, 0},        // RX invert 1
      {0x001E0000, 0, kOld, 0x46100300, 0},        // IOxAPIC routing, RX event 3
      {0xC0000000, 0, kOld, kOld, 1u << 25},
      {0x01000000, 0x1, kOld | kBit28, kOld | kBit28, 0},  // ignored bits
  };
  GpioWorld w(kDeviceIdH);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "Config0 0x" << c.config0 << " Config1 0x" << c.config1);
    // DW1 starts at 0, so its expected value is exactly what the entry sets.
    auto [dw0, dw1] = ProgramOne(w, {HPad(6, 20), c.config0, c.config1}, c.old_dw0, 0);
    EXPECT_EQ(dw0, c.dw0);
    EXPECT_EQ(dw1, c.dw1);
  }
}

TEST(ProgramGpioTable, GpioModeExample) {
  GpioWorld w(kDeviceIdH);
  // Traced with the first effect row: 0x44000700 & ~0xC09E1F00 leaves 0x04000000, and | 0x80000100
  // gives 0x84000100. The DW1 mask 0x3C00 clears the bits that were set.
  auto [dw0, dw1] = ProgramOne(w, {HPad(0, 16), 0x02A022F1, 0}, 0x44000700, 0x00003C00);
  EXPECT_EQ(dw0, 0x84000100u);
  EXPECT_EQ(dw1, 0u);
}

TEST(ProgramGpioTable, FillerIsSkippedAndAnEmptyEntryStillReadsAndWritesBack) {
  GpioWorld w(kDeviceIdH);
  Table t;
  // A second kind of filler, group index 0xFF, which is skipped like index 10. The entry after it
  // names a real pad, group 0 pad 12, but requests nothing.
  t.entries[0] = {0x01FF0000, 0x02A022F1, 0x6};
  t.entries[1] = {0x0100000C, 0, 0};
  ASSERT_EQ(ProgramGpioTable(t.entries), pi::EFI_SUCCESS);

  const std::vector<Access> accesses = w.Sideband();
  const sim::GpioGroupLayout& g0 = w.gpio.group(0);
  // Fatal, so the comparison of the first four accesses cannot index past the end.
  ASSERT_GE(accesses.size(), 4u);
  const uint32_t dw0 = Pcr(0xAF, g0.Dw0(12)), dw1 = Pcr(0xAF, g0.Dw1(12));
  // DW0 is read and written back before DW1 is touched, with the reset values unchanged.
  const Access expected[] = {
      {false, dw0, 0x44000300}, {true, dw0, 0x44000300}, {false, dw1, 0}, {true, dw1, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(accesses[i].write, expected[i].write) << i;
    EXPECT_EQ(accesses[i].address, expected[i].address) << i;
    EXPECT_EQ(accesses[i].value, expected[i].value) << i;
  }
  // Then one unchanged read-modify-write of host ownership and GPE enable per
  // group, and no lock message.
  EXPECT_EQ(accesses.size(), 4u + 10 * 4);
  // The remaining 40 accesses are 10 groups times 2 registers times a read and a write. Each step
  // takes one such pair and requires the same address and value in both halves.
  for (size_t i = 4; i + 1 < accesses.size(); i += 2) {
    EXPECT_EQ(accesses[i + 1].address, accesses[i].address);
    EXPECT_EQ(accesses[i + 1].value, accesses[i].value);
  }
  EXPECT_TRUE(w.gpio.messages()->messages().empty());
}

TEST(ProgramGpioTable, OutOfRangeEntryStopsWithNothingGroupWide) {
  const uint32_t bad_ids[] = {
      0x01040010,  // group 4 has 13 pads
      0x01080018,  // beyond every group
      0x02000000,  // an LP pad on an H PCH
      0x00090000,  // no series tag
  };
  for (uint32_t bad : bad_ids) {
    SCOPED_TRACE(testing::Message() << std::hex << "pad id 0x" << bad);
    // A fresh world per bad id, since the entry before the bad one really does change its pad.
    GpioWorld w(kDeviceIdH);
    Table t;
    // This entry comes before the bad one and asks for a config lock. Its pad is programmed, but
    // the lock is not sent, because locks and group-wide writes come after the whole table has
    // been walked.
    t.entries[3] = {HPad(0, 11), 0x02A022F1, 0x2};
    t.entries[4] = {bad, 0x02A022F1, 0};
    t.entries[5] = {HPad(1, 0), 0x02A022F1, 0x6};
    EXPECT_EQ(ProgramGpioTable(t.entries), pi::EFI_INVALID_PARAMETER);
    // The pad is not rolled back when a later entry fails: reset 0x44000300 has become 0x84000100.
    EXPECT_EQ(w.gpio.Dw0(0, 11), 0x84000100u) << "programmed before";
    EXPECT_EQ(w.gpio.Dw0(1, 0), 0x44000300u) << "after the bad entry";
    const std::vector<Access> writes = w.SidebandWrites();
    // Just DW0 and DW1 of the pad before the bad entry. Host ownership and GPE enable writes would
    // add to this count.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].address, Pcr(0xAF, w.gpio.group(0).Dw0(11)));
    EXPECT_EQ(writes[1].address, Pcr(0xAF, w.gpio.group(0).Dw1(11)));
    EXPECT_TRUE(w.gpio.messages()->messages().empty());
  }
}

// Every pad of a board table ends as its Config0 says, and every host
// ownership and GPE enable bit no entry asks for keeps its value.
void CheckBoardTable(const GpioRunTable& runs) {
  // Expands the runs to one entry per pad, so the expected state is worked out independently of
  // how the engine walks runs.
  const BoardGpioTable table = BoardGpioEntriesOf(runs);
  // Alternating bits reveal both wrongly set and wrongly cleared bits. The two patterns are
  // complements, so mixing up the two registers would show as well.
  constexpr uint32_t kHostPattern = 0xA5A5A5A5, kGpePattern = 0x5A5A5A5A;
  // DW1 starts with all bits set, so a field that should be cleared to 0 cannot pass by having
  // been 0 already.
  constexpr uint32_t kOldDw0 = 0x44000700, kOldDw1 = 0xFFFFFFFF;
  sim::GpioOptions options;
  options.reset.dw0 = kOldDw0;
  options.reset.dw1 = kOldDw1;
  options.reset.host_ownership = kHostPattern;
  options.reset.gpe_enable = kGpePattern;
  GpioWorld w(kDeviceIdH, options);
  ASSERT_EQ(ProgramGpioTable(runs), pi::EFI_SUCCESS);

  std::map<uint32_t, uint32_t> host, gpe;  // expected per group
  // Starts from the reset patterns; the loop over the entries then changes just the bits that were
  // asked for.
  for (uint32_t g = 0; g < 10; ++g) host[g] = kHostPattern, gpe[g] = kGpePattern;
  // Replaces one pad's bit, or leaves the word alone for -1. With word 0xA5A5A5A5, value 0 and pad
  // 2 the result is 0xA5A5A5A1.
  auto apply = [](uint32_t& word, int bit_value, uint32_t pad) {
    if (bit_value >= 0) word = (word & ~(1u << pad)) | uint32_t(bit_value) << pad;
  };
  for (uint32_t i = 0; i < kBoardGpioTableEntries; ++i) {
    const GpioPadEntry& entry = table[i];
    const uint32_t group = (entry.pad_id >> 16) & 0xFF, pad = entry.pad_id & 0xFFFF;
    const Effect& e = EffectOf(entry.config0);
    SCOPED_TRACE(testing::Message() << std::hex << "pad 0x" << entry.pad_id);
    EXPECT_EQ(w.gpio.Dw0(group, pad), (kOldDw0 & ~e.dw0_mask) | e.dw0_value);
    EXPECT_EQ(w.gpio.Dw1(group, pad), (kOldDw1 & ~e.dw1_mask) | e.dw1_value);
    apply(host[group], e.host_ownership, pad);
    apply(gpe[group], e.gpe_enable, pad);
  }
  // Checked after all entries have been applied, because one register holds the bits of many pads.
  for (uint32_t g = 0; g < 10; ++g) {
    EXPECT_EQ(w.gpio.Get(g, w.gpio.group(g).host_ownership), host[g]) << "group " << g;
    EXPECT_EQ(w.gpio.Get(g, w.gpio.group(g).gpe_enable), gpe[g]) << "group " << g;
  }
  // The board tables request no locks.
  EXPECT_TRUE(w.gpio.messages()->messages().empty());
  EXPECT_TRUE(w.world.machine.unclaimed().empty()) << w.world.machine.UnclaimedReport();
}

TEST(ProgramGpioTable, BoardTableA) {
  CheckBoardTable(BoardGpioTableA);
  // The pad whose ownership goes to ACPI and one that goes to the GPIO driver.
  sim::GpioOptions options;
  // Ownership bits start set for 24 pads per group, so that a cleared one is visible. Group 3 is
  // zeroed next to show the opposite direction.
  options.reset.host_ownership = 0x00FFFFFF;
  GpioWorld w(kDeviceIdH, options);
  w.gpio.Set(3, w.gpio.group(3).host_ownership, 0);
  ASSERT_EQ(ProgramGpioTable(BoardGpioTableA), pi::EFI_SUCCESS);
  // Bits 31:24 started at 0, so a result of 0 after the shift means that bit 23, the bit of pad
  // 23, was cleared.
  EXPECT_EQ(w.gpio.Get(2, w.gpio.group(2).host_ownership) >> 23, 0u);
  // The table sets the bit of each of the 24 pads in group 3, starting from 0.
  EXPECT_EQ(w.gpio.Get(3, w.gpio.group(3).host_ownership), 0x00FFFFFFu);
}

TEST(ProgramGpioTable, BoardTableB) { CheckBoardTable(BoardGpioTableB); }

// A run table programs exactly as the table of its pads: the same sideband
// reads and writes in the same order, the same status, on either series.
TEST(ProgramGpioTable, RunTableAccessesAsItsEntries) {
  struct Run {
    pi::Status status;
    std::vector<Access> accesses;
  };
  // Each run in a world of its own.
  auto run = [](uint32_t device, auto table) {
    GpioWorld w(device);
    const pi::Status status = ProgramGpioTable(table);
    return Run{status, w.Sideband()};
  };
  // Sizes are compared first, since the loop indexes both lists. Order matters: the same accesses
  // in another sequence count as different.
  auto same = [](const Run& a, const Run& b) {
    if (a.status != b.status || a.accesses.size() != b.accesses.size()) return false;
    for (size_t i = 0; i < a.accesses.size(); ++i) {
      const Access &x = a.accesses[i], &y = b.accesses[i];
      if (x.write != y.write || x.address != y.address || x.value != y.value) return false;
    }
    return true;
  };
  for (uint32_t device : {kDeviceIdH, kDeviceIdLp}) {
    for (const GpioRunTable* runs : {&BoardGpioTableA, &BoardGpioTableB}) {
      const BoardGpioTable entries = BoardGpioEntriesOf(*runs);
      const Run from_runs = run(device, *runs);
      // Keeps the comparison from passing on two equally short lists: on H a full table takes at
      // least 384 accesses. LP is exempt, because the table is refused there.
      EXPECT_FALSE(device == kDeviceIdH && from_runs.accesses.size() < 2 * 192);
      EXPECT_TRUE(same(from_runs, run(device, static_cast<const GpioPadEntry*>(entries))))
          << std::hex << "device 0x" << device << ", table "
          << (runs == &BoardGpioTableA ? "A" : "B");
    }
  }
  // The first change naming a pad decides; a table of other than 192 pads
  // programs its own pads.
  const uint32_t values[] = {0x026002C3, 0x02A022F1};
  // Group 1, pads 4 to 6, value index 1, which is 0x02A022F1. Both changes then name pad 5, and
  // the first, 0x02A02143, has to win.
  const GpioPadRun pads[] = {{1, 4, 6, 1}};
  const GpioPadChange changes[] = {{HPad(1, 5), 0x02A02143}, {HPad(1, 5), 0x026002C3}};
  const GpioRunTable small = {1, values, pads, 1, changes, 2};
  // The other 189 entries are filler and cause no pad accesses, so the full-size table can match
  // the three-pad run table access for access.
  Table expected;
  expected.entries[0] = {HPad(1, 4), 0x02A022F1, 0};
  expected.entries[1] = {HPad(1, 5), 0x02A02143, 0};
  expected.entries[2] = {HPad(1, 6), 0x02A022F1, 0};
  const Run from_runs = run(kDeviceIdH, small);
  EXPECT_EQ(from_runs.status, pi::EFI_SUCCESS);
  EXPECT_TRUE(same(from_runs, run(kDeviceIdH, static_cast<const GpioPadEntry*>(expected.entries))));
}

TEST(ProgramGpioTable, BoardTableOnLpStopsAtTheFirstEntry) {
  GpioWorld w(kDeviceIdLp);
  EXPECT_EQ(ProgramGpioTable(BoardGpioTableA), pi::EFI_INVALID_PARAMETER);
  // Not even a read: the H series tag is rejected before the pad's registers are touched.
  EXPECT_TRUE(w.Sideband().empty());
}

TEST(ProgramGpioTable, UnknownSeriesTouchesNoGpioRegister) {
  GpioWorld w(kDeviceIdUnknown);
  EXPECT_EQ(ProgramGpioTable(BoardGpioTableA), pi::EFI_INVALID_PARAMETER);
  // Returns no status, so the empty access list below is what shows that it did nothing.
  ClearGpioEvents();
  EXPECT_EQ(AssignGpeGroups(), pi::EFI_INVALID_PARAMETER);
  EXPECT_TRUE(w.Sideband().empty());
}

TEST(ProgramGpioTable, SpecialPadsInNativeFunction1WhileHostOwned) {
  struct Case {
    uint32_t pad_id;
    uint32_t ownership;
    uint32_t config0;
    uint32_t dw0;
  };
  // Function 1 normally turns 0x44000300 into 0x44000700. A mode-list pad keeps the old mode,
  // while a reset-list pad takes the new mode but has bits 31:30 cleared, giving 0x04000700. Both
  // exceptions need owner 0 and function 1; function 2 gives the ordinary 0x44000B00.
  const Case cases[] = {
      {HPad(1, 14), 0, 0x3, 0x44000700},  // on no list: native function 1
      {HPad(1, 15), 0, 0x3, 0x44000300},  // mode list: stays GPIO
      {HPad(1, 19), 0, 0x3, 0x44000300},
      {HPad(1, 15), 1, 0x3, 0x44000700},  // not the host's
      {HPad(1, 15), 0, 0x5, 0x44000B00},  // native function 2 is not special
      {HPad(4, 4), 0, 0x3, 0x04000700},   // reset list: reset configuration 0
      {HPad(5, 9), 0, 0x3, 0x04000700},
      {HPad(5, 9), 2, 0x3, 0x44000700},
      {HPad(5, 10), 0, 0x3, 0x44000700},
      {HPad(4, 4), 0, 0x00C00003, 0x04000700},  // overrides a requested reset value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "pad 0x" << c.pad_id << " owner " << c.ownership
                                    << " Config0 0x" << c.config0);
    // A new world per row keeps an ownership set for one case from affecting the next.
    GpioWorld w(kDeviceIdH);
    w.gpio.SetPadOwnership((c.pad_id >> 16) & 0xFF, c.pad_id & 0xFFFF, c.ownership);
    EXPECT_EQ(ProgramOne(w, {c.pad_id, c.config0, 0}, 0x44000300, 0).first, c.dw0);
  }
}

TEST(GetPadOwnership, ReadsTwoBitsOfThePadsField) {
  GpioWorld w(kDeviceIdH);
  // 0xE is binary 1110, and the low two bits give owner 2. The neighbouring pads hold 3, so
  // reading the wrong field would give a different answer.
  w.gpio.SetPadOwnership(4, 9, 0xE);
  w.gpio.SetPadOwnership(4, 8, 0x3);
  w.gpio.SetPadOwnership(4, 10, 0x3);
  uint32_t owner = 0xFF;
  EXPECT_EQ(GetPadOwnership(HPad(4, 9), &owner), pi::EFI_SUCCESS);
  EXPECT_EQ(owner, 2u);
  owner = 0xFF;
  EXPECT_EQ(GetPadOwnership(0x02040009, &owner), pi::EFI_SUCCESS) << "series tag not compared";
  EXPECT_EQ(owner, 2u);
  // The owner variable still holds 2 here, so the call has to store the 0 itself.
  EXPECT_EQ(GetPadOwnership(HPad(9, 11), &owner), pi::EFI_SUCCESS);
  EXPECT_EQ(owner, 0u);

  // Pad 13 is one past the last pad of group 4, and the other two name groups past the end. On
  // failure the caller's variable must stay as it was.
  for (uint32_t bad : {HPad(4, 13), HPad(10, 0), HPad(0xFF, 0)}) {
    owner = 0xFF;
    EXPECT_EQ(GetPadOwnership(bad, &owner), pi::EFI_INVALID_PARAMETER) << std::hex << bad;
    EXPECT_EQ(owner, 0xFFu);
  }
  EXPECT_EQ(GetPadOwnership(HPad(4, 9), nullptr), pi::EFI_INVALID_PARAMETER);
}

TEST(ClearGpioEvents, WritesEveryStatusRegisterOnce) {
  for (uint16_t device : {kDeviceIdH, kDeviceIdLp}) {
    GpioWorld w(device);
    // Keyed by address, so a register that is written twice, or missed while another is doubled,
    // shows up even if the total is right.
    std::map<uint32_t, int> status;  // address -> writes expected
    for (uint32_t g = 0; g < w.gpio.groups().size(); ++g) {
      const sim::GpioGroupLayout& l = w.gpio.group(g);
      for (uint16_t reg : {l.int_status, l.gpe_status, l.smi_status, l.nmi_status}) {
        // Groups without an SMI or NMI register must not cause a write, so the sentinel is not
        // counted as an address.
        if (reg == sim::kGpioAbsent) continue;
        status[Pcr(l.port_id, reg)] = 0;
        w.gpio.Set(g, reg, 0x00800001);
      }
    }
    EXPECT_EQ(status.size(), device == kDeviceIdH ? 38u : 26u);
    ClearGpioEvents();
    const std::vector<Access> writes = w.SidebandWrites();
    EXPECT_EQ(writes.size(), status.size());
    for (const Access& a : writes) {
      // Status bits are cleared by writing ones, so one full write clears a register without
      // reading it first.
      EXPECT_EQ(a.value, 0xFFFFFFFFu);
      // Fatal before the increment, because operator[] would otherwise add an unexpected address
      // to the map.
      ASSERT_TRUE(status.count(a.address)) << std::hex << a.address;
      ++status[a.address];
    }
    for (auto [address, count] : status) EXPECT_EQ(count, 1) << std::hex << address;
    for (uint32_t g = 0; g < w.gpio.groups().size(); ++g) {
      EXPECT_EQ(w.gpio.Get(g, w.gpio.group(g).gpe_status), 0u);
    }
  }
}

TEST(AssignGpeGroups, RoutesGroups6_3_4OnH) {
  GpioWorld w(kDeviceIdH, sim::GpioOptions(), /*with_pmc=*/true);
  // Starting from all ones shows which bits are replaced: just the low 12 here, and bits 19:8 in
  // the community registers set up below.
  w.pm_block->Define(0x120, 0xFFFFFFFF);
  for (uint8_t port : {0xAC, 0xAD, 0xAE, 0xAF}) w.gpio.community(port)->Set(0x10, 0xFFFFFFFF);
  w.world.machine.trace().Clear();

  EXPECT_EQ(AssignGpeGroups(), pi::EFI_SUCCESS);
  // One group per nibble, lowest first: 6, 3, 4 reads as 0x436.
  EXPECT_EQ(w.pm_block->Get(0x120), 0xFFFFF436u);
  std::vector<uint32_t> order;
  for (const Access& a : w.SidebandWrites()) order.push_back(a.address);
  // The address is 0xFD000000 | port << 16 | offset, and the communities are written from 0xAF
  // down to 0xAC.
  EXPECT_EQ(order, (std::vector<uint32_t>{0xFDAF0010, 0xFDAE0010, 0xFDAD0010, 0xFDAC0010}));
  for (uint8_t port : {0xAC, 0xAD, 0xAE, 0xAF}) {
    // The same 0x436 shifted up by 8; the bits on either side keep their ones.
    EXPECT_EQ(w.gpio.community(port)->Get(0x10), 0xFFF436FFu) << std::hex << int(port);
  }
}

TEST(AssignGpeGroups, WritesNothingOnLpOrWithoutThePmFunction) {
  // The PM function is present here, so the refusal comes from the series. The second world is H
  // without that function and gets a different status.
  GpioWorld lp(kDeviceIdLp, sim::GpioOptions(), /*with_pmc=*/true);
  lp.pm_block->Define(0x120, 0);
  EXPECT_EQ(AssignGpeGroups(), pi::EFI_INVALID_PARAMETER);
  EXPECT_TRUE(lp.Sideband().empty());
  EXPECT_EQ(lp.pm_block->Get(0x120), 0u);

  GpioWorld no_pmc(kDeviceIdH);
  EXPECT_EQ(AssignGpeGroups(), pi::EFI_UNSUPPORTED);
  EXPECT_TRUE(no_pmc.Sideband().empty());
}

// A PM window never programmed (left so when the mirrors are locked) counts
// as missing: the status of a missing window, and no write at its offset
// from 0 nor in the communities.
TEST(AssignGpeGroups, WindowNeverProgrammed_SkippedAsMissing) {
  const struct {
    const char* what;
    // Bit 8 (0x0100) turns decoding on. Decoding and a nonzero base are both needed for the window
    // to count as programmed.
    uint16_t control;  // 0:31.2 register 0x44
    uint32_t base;     // 0:31.2 register 0x48
  } cases[] = {
      {"reset state", 0x0000, 0},
      {"base set, not decoding", 0x0000, gpio_test::kPmBase},
      {"decoding at 0", 0x0100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GpioWorld w(kDeviceIdH, sim::GpioOptions(), /*with_pmc=*/true);
    w.pmc->Set(0x44, 2, c.control);
    w.pmc->Set(0x48, 4, c.base);
    // The block is defined with 0, so a write that reached it in spite of the missing window would
    // show as a nonzero value.
    w.pm_block->Define(0x120, 0);
    w.world.machine.trace().Clear();
    EXPECT_EQ(AssignGpeGroups(), pi::EFI_UNSUPPORTED);
    EXPECT_TRUE(w.Sideband().empty());
    EXPECT_EQ(w.pm_block->Get(0x120), 0u);
    // A write to 0x120 counted from base 0 would hit no device and be listed here.
    EXPECT_TRUE(w.world.machine.unclaimed().empty()) << w.world.machine.UnclaimedReport();
  }
}

}  // namespace
