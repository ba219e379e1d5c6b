// The system-agent policy update on a table of zero-payload blocks: the bytes
// it writes from the built-in options, and how variables, the board, the
// processor, the settings guard and changed options steer it.
#include "policy/sa/sa_update.h"

#include <gtest/gtest.h>
#include <string.h>

#include <array>

#include "policy/policy_steps.h"
#include "premem/memory_type_info.h"
#include "premem/sa_inputs.h"
#include "sim/testing/sa_test_world.h"

namespace {

using satest::Le32;
using satest::SaWorld;

// Copies bytes instead of casting, because blocks are packed and fields may be unaligned. Widths
// from 1 to 4 work, including the 3-byte groups in block 1; the bytes not copied stay zero.
uint32_t Read(const uint8_t* block, uint32_t offset, unsigned width) {
  uint32_t value = 0;
  memcpy(&value, block + offset, width);
  return value;
}

// Inputs on copies of the built-in options, for changing single options.
struct Options {
  Options() {
    memcpy(sa.data(), peim::SaOptions, sa.size());
    memcpy(platform.data(), peim::PlatformOptions, platform.size());
  }
  // The result points into this object, so the Options must stay alive until the update has run.
  // Later changes to sa or platform show through it.
  peim::SaUpdateInputs Inputs() const {
    return {{sa.data()}, {platform.data()}, peim::kSaMemoryModeConstant};
  }
  // Stores the low byte first and takes up options n and n + 1, so the next option must not be set
  // expecting to keep both.
  void Set16(uint32_t n, uint16_t v) {
    sa[n] = static_cast<uint8_t>(v);
    sa[n + 1] = static_cast<uint8_t>(v >> 8);
  }
  void Set32(uint32_t n, uint32_t v) {
    for (int i = 0; i < 4; ++i) sa[n + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::array<uint8_t, peim::kSaOptionsSize> sa;
  std::array<uint8_t, peim::kPlatformOptionsSize> platform;
};

// The width is in bytes and may be at most 4, because Read collects the field in a 32-bit value.
struct Field {
  uint16_t block;
  uint16_t offset;
  uint8_t width;
  uint32_t value;
};
// GoogleTest finds this by argument type and prints the block and offset of a failing case instead
// of raw bytes.
void PrintTo(const Field& f, std::ostream* os) {
  *os << "block " << f.block << " offset " << f.offset;
}

// Board 85, the built-in options, no variables, an ordinary processor; every
// block starts with zero payload, so each value is what the update wrote.
const Field kBuiltInFields[] = {
    // Block 0.
    {0, 6, 4, 0xA6A4A2A0},
    {0, 12, 4, 0},
    {0, 16, 4, 0xFED10000},
    {0, 20, 4, 0xFED18000},
    {0, 24, 4, 0xFED19000},
    {0, 28, 4, 0xEFA0},
    {0, 36, 4, 0x02000000},
    {0, 40, 4, 0xFED80000},
    {0, 44, 4, 0},
    {0, 48, 1, 5},
    {0, 56, 4, 0x290},
    {0, 68, 2, 0},
    // Block 1.
    {1, 12, 4, 0x38},
    {1, 20, 4, 0x04040404},
    {1, 24, 4, 0x07070707},
    {1, 28, 4, 0x02020202},
    {1, 32, 4, 2},
    {1, 36, 2, 0x0303},
    {1, 86, 4, 0},
    {1, 90, 4, 0},
    {1, 104, 4, 0},
    {1, 108, 4, 0},
    {1, 116, 4, 0},
    {1, 120, 1, 0},
    {1, 124, 1, 1},
    {1, 128, 3, 0x010101},
    {1, 136, 3, 0x4B4B4B},
    {1, 139, 3, 0},
    {1, 142, 2, 1},
    {1, 144, 2, 2},
    {1, 146, 2, 3},
    // Block 2.
    {2, 8, 4, 0x030102B8},
    {2, 12, 2, 3},
    {2, 16, 4, 0xDF000000},
    // Block 4.
    {4, 6, 1, 0},
    {4, 8, 4, 1},
    {4, 12, 4, 0},
    {4, 16, 2, 0},
    {4, 52, 4, 0},
    {4, 56, 1, 0},
    {4, 57, 1, 0},
    {4, 60, 4, 3},
    {4, 64, 1, 3},
    {4, 65, 1, 1},
    {4, 66, 1, 0},
    {4, 67, 1, 4},
    {4, 68, 1, 12},
    {4, 72, 4, 0x73FFDFFE},
    {4, 84, 4, 0},
    {4, 89, 1, 0},
    {4, 90, 2, 12488},
    {4, 92, 1, 2},
    {4, 93, 1, 4},
    {4, 94, 1, 0},
    {4, 95, 1, 0},
    {4, 96, 4, 100000000},
    {4, 100, 4, 0x20606204},
    {4, 104, 4, 0x4E},
    {4, 110, 1, 1},
    {4, 111, 1, 10},
    {4, 112, 1, 0},
    {4, 113, 1, 0},
    {4, 114, 2, 222},
    {4, 116, 2, 0},
    {4, 118, 4, 0xFFFFFFFF},
    {4, 130, 4, 0xFFFFFFFF},
    {4, 134, 4, 0x06060A0A},
    {4, 138, 4, 0xD4D4ACAC},
    {4, 142, 4, 0x0A0ADDDD},
    {4, 146, 4, 0xACAC0606},
    {4, 150, 4, 0xDDDDD4D4},
    {4, 154, 2, 512},
    {4, 157, 1, 48},
    {4, 158, 1, 64},
    {4, 196, 1, 0xAA},
    {4, 197, 1, 7},
    {4, 198, 1, 0},
    {4, 199, 1, 3},
    {4, 200, 4, 800},
    {4, 204, 2, 280},
    {4, 206, 2, 0},
    {4, 208, 2, 26},
    {4, 210, 2, 11},
    {4, 212, 1, 0},
    {4, 213, 1, 0},
    {4, 214, 1, 11},
    {4, 236, 1, 0},
    {4, 237, 1, 1},
    {4, 238, 1, 2},
    {4, 239, 1, 2},
    {4, 244, 1, 1},
    // Block 5.
    {5, 0x108, 4, 0},
    {5, 0xF0, 4, 0x24C04000},
    {5, 0xF4, 4, 0},
    // Blocks 7, 8 and 9.
    {7, 8, 4, 0},
    {8, 8, 4, 3},
    {8, 12, 4, 0},
    {8, 16, 4, 0},
    {9, 6, 4, 0},
    {9, 8, 4, 0},
    {9, 12, 4, 0},
    {9, 16, 4, 0},
    {9, 20, 4, 0},
    {9, 24, 4, 0},
};

class BuiltInUpdate : public ::testing::TestWithParam<Field> {};

// Each row runs as its own test in a fresh world, so one wrong field fails under its own name and
// cannot hide the others.
TEST_P(BuiltInUpdate, FieldValue) {
  const Field& f = GetParam();
  SaWorld w;
  w.InstallVariables();
  w.AddPlatformInfo(85);
  uint8_t* table = w.MakeTable();
  ASSERT_EQ(peim::UpdateSaPolicy(table), pi::EFI_SUCCESS);
  EXPECT_EQ(Read(SaWorld::Block(table, f.block), f.offset, f.width), f.value);
}

INSTANTIATE_TEST_SUITE_P(Fields, BuiltInUpdate, ::testing::ValuesIn(kBuiltInFields));

// The update writes only named fields: on board 85 every byte of the
// custom-memory range, of the reserved gaps and of the block headers stays
// zero, the block 3 and 6 payloads stay untouched, and nothing is left
// unclaimed on the machine.
TEST(SaUpdate, LeavesUnnamedBytesAlone) {
  SaWorld w;
  w.InstallVariables();
  w.AddPlatformInfo(85);
  uint8_t* table = w.MakeTable();
  std::vector<uint8_t> before(table, table + 1305);
  ASSERT_EQ(peim::UpdateSaPolicy(table), pi::EFI_SUCCESS);
  const uint8_t* block4 = SaWorld::Block(table, 4);
  for (uint32_t offset = 18; offset < 52; ++offset) EXPECT_EQ(block4[offset], 0) << offset;
  for (uint32_t offset = 80; offset < 82; ++offset) EXPECT_EQ(block4[offset], 0) << offset;
  for (uint16_t id : {3, 6}) {
    const uint8_t* block = SaWorld::Block(table, id);
    const size_t at = block - table;
    EXPECT_TRUE(std::equal(block, block + satest::kBlocks[id].size, before.begin() + at)) << id;
  }
  for (const auto& row : satest::kBlocks) {
    const auto* header =
        reinterpret_cast<const premem::ConfigBlockHeader*>(SaWorld::Block(table, row.id));
    EXPECT_EQ(header->size, row.size);
  }
  EXPECT_TRUE(std::equal(table, table + 280, before.begin()));
  EXPECT_TRUE(w.world.machine.unclaimed().empty()) << w.world.machine.UnclaimedReport();
}

// Bits the update inserts keep the neighbouring default bits.
TEST(SaUpdate, InsertsIntoDefaultWords) {
  SaWorld w;
  w.InstallVariables();
  w.AddPlatformInfo(85);
  uint8_t* table = w.MakeTable();
  SaWorld::Block2(table)->word8 = 0x1301033F;
  SaWorld::Block7(table)->word8 = 1;
  SaWorld::Block4(table)->word100 = 0xA3606230 | (1u << 26);
  SaWorld::Block4(table)->word72 = 0x73FFDFFE;
  SaWorld::Peg(table)->word116 = 0xFFFFFFFF;
  SaWorld::Misc(table)->word56 = 0x200;
  ASSERT_EQ(peim::UpdateSaPolicy(table), pi::EFI_SUCCESS);
  EXPECT_EQ(SaWorld::Block2(table)->word8, 0x130102BFu);
  EXPECT_EQ(SaWorld::Block7(table)->word8, 0u);
  EXPECT_EQ(SaWorld::Block4(table)->word100, 0xA3606234u | (1u << 26));
  EXPECT_EQ(SaWorld::Block4(table)->word72, 0x73FFDFFEu);
  EXPECT_EQ(SaWorld::Peg(table)->word116, 0xFFFFFFFEu);
  EXPECT_EQ(SaWorld::Misc(table)->word56, 0x290u);
}

TEST(SaUpdate, WithoutPlatformInfoOnlyTheBoardFreeStepsRun) {
  SaWorld w;
  w.InstallVariables();
  uint8_t* table = w.MakeTable();
  SaWorld::Block4(table)->word96 = 100000000;
  SaWorld::Block4(table)->byte196 = 0xAA;
  std::vector<uint8_t> before(table, table + 1305);
  ASSERT_EQ(peim::UpdateSaPolicy(table), pi::EFI_SUCCESS);
  // Block 1 belongs in this list only because no PEG data variable is set: its address would be
  // stored even without a platform record. Blocks 0 and 5 are left out because the board-free
  // steps write to them.
  for (uint16_t id : {1, 2, 4, 7, 8, 9}) {
    const uint8_t* block = SaWorld::Block(table, id);
    const size_t at = block - table;
    EXPECT_TRUE(std::equal(block, block + satest::kBlocks[id].size, before.begin() + at)) << id;
  }
  EXPECT_EQ(SaWorld::Misc(table)->word36, 0x02000000u);
  // Only bit 7 is set. The other bits of the usual 0x290 come from UpdateMiscWord56, which needs
  // the board.
  EXPECT_EQ(SaWorld::Misc(table)->word56, 0x80u);
  EXPECT_EQ(SaWorld::Misc(table)->byte48, 0);
  // The reserve size and both HOBs come from the steps after the board check, so they must appear
  // here as well.
  EXPECT_EQ(SaWorld::Services(table)->reserve_size, 0x24C04000u);
  EXPECT_EQ(w.HobData(premem::kGraphicsPresenceHobGuid).size(), 1u);
  EXPECT_EQ(w.HobData(premem::kMemoryTypeInformationGuid).size(), 1u);
}

TEST(SaUpdate, TableWithoutItsBlocksIsLeftAlone) {
  SaWorld w;
  w.InstallVariables();
  w.AddPlatformInfo(85);
  uint8_t* table = w.MakeTable();
  // The lookups of blocks 0, 2, 4 and 1 still succeed and the one for block 9 fails, so the test
  // also shows that blocks already found are not written.
  reinterpret_cast<premem::ConfigBlockTableHeader*>(table)->block_count = 5;  // no block 5..9
  std::vector<uint8_t> before(table, table + 1305);
  EXPECT_EQ(peim::UpdateSaPolicy(table), pi::EFI_SUCCESS);
  // Comparing the whole table includes block 0, where the fixed windows would show up first if the
  // update had gone on.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), table));
}

// The expected results for one board id, all with the built-in options. The values are the eight
// 16-bit entries that block 5 points to.
struct BoardCase {
  uint16_t board;
  uint8_t misc_byte48;
  uint8_t block4_byte198;
  bool word100_bit3;
  std::array<uint16_t, 8> values;
  uint8_t peg_byte120;
  uint32_t peg_word108;
};
void PrintTo(const BoardCase& c, std::ostream* os) { *os << "board " << c.board; }

constexpr std::array<uint16_t, 8> kV1W1 = {200, 81, 162, 100, 40, 40, 23, 40};
constexpr std::array<uint16_t, 8> kV3W3 = {121, 75, 100, 60, 26, 20, 20, 26};
// Boards 84 to 87 share one result. Board 88 differs in byte48, bit 3 of word100 and the memory
// values, and board 66 adds byte198 and the two PEG fields to that.
const BoardCase kBoards[] = {
    {84, 5, 0, false, kV1W1, 0, 0}, {85, 5, 0, false, kV1W1, 0, 0},
    {86, 5, 0, false, kV1W1, 0, 0}, {87, 5, 0, false, kV1W1, 0, 0},
    {88, 1, 0, true, kV3W3, 0, 0},  {66, 1, 2, true, kV3W3, 1, 0x01050016},
};

class BoardMemoryDown : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardMemoryDown, BoardFields) {
  const BoardCase& c = GetParam();
  SaWorld w;
  w.InstallVariables();
  w.AddPlatformInfo(c.board);
  uint8_t* table = w.MakeTable();
  SaWorld::Peg(table)->byte120 = 0x77;
  SaWorld::Peg(table)->word108 = 0x77777777;
  ASSERT_EQ(peim::UpdateSaPolicy(table), pi::EFI_SUCCESS);
  EXPECT_EQ(SaWorld::Misc(table)->byte48, c.misc_byte48);
  EXPECT_EQ(Read(SaWorld::Block(table, 0), 6, 4), 0xA6A4A2A0u);
  EXPECT_EQ(SaWorld::Block4(table)->byte198, c.block4_byte198);
  EXPECT_EQ((SaWorld::Block4(table)->word100 >> 3) & 1, c.word100_bit3 ? 1u : 0u);
  EXPECT_EQ((SaWorld::Block4(table)->word100 >> 26) & 1, 0u);
  const uint16_t* values = SaWorld::Services(table)->board_mem_values;
  EXPECT_EQ(std::vector<uint16_t>(values, values + 8),
            std::vector<uint16_t>(c.values.begin(), c.values.end()));
  EXPECT_EQ(SaWorld::Peg(table)->byte120, c.peg_byte120);
  EXPECT_EQ(SaWorld::Peg(table)->word108, c.peg_word108);
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardMemoryDown, ::testing::ValuesIn(kBoards));

TEST(SaUpdateVariables, MemoryConfigAndPegDataAreHandedOverAsPoolCopies) {
  SaWorld w;
  const std::vector<uint8_t> config = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const std::vector<uint8_t> peg = {0xAB, 0xCD};
  w.SetVariable(premem::kMemoryConfigVariable, premem::kMemoryConfigVariableGuid, config);
  w.SetVariable(premem::kSaPegDataVariable, premem::kSaPegDataVariableGuid, peg);
  w.InstallVariables();
  w.AddPlatformInfo(85);
  uint8_t* table = w.MakeTable();
  ASSERT_EQ(peim::UpdateSaPolicy(table), pi::EFI_SUCCESS);
  const auto* config_copy =
      reinterpret_cast<const uint8_t*>(uintptr_t(SaWorld::Misc(table)->memory_config_data));
  const auto* peg_copy = reinterpret_cast<const uint8_t*>(uintptr_t(SaWorld::Peg(table)->peg_data));
  ASSERT_NE(config_copy, nullptr);
  ASSERT_NE(peg_copy, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(config_copy, config_copy + config.size()), config);
  EXPECT_EQ(std::vector<uint8_t>(peg_copy, peg_copy + peg.size()), peg);
}

TEST(SaUpdateVariables, NoPoolForTheCopyLeavesThePointerZero) {
  SaWorld w;
  w.SetVariable(premem::kMemoryConfigVariable, premem::kMemoryConfigVariableGuid, {1, 2, 3});
  w.InstallVariables();
  w.AddPlatformInfo(85);
  uint8_t* table = w.MakeTable();
  w.world.foundation.FailNthAllocatePool(1);
  ASSERT_EQ(peim::UpdateSaPolicy(table), pi::EFI_SUCCESS);
  EXPECT_EQ(SaWorld::Misc(table)->memory_config_data, 0u);
}

// An empty optional means that the variable is not set at all, which differs from a variable that
// is set but short.
struct S3Case {
  const char* name;
  std::optional<std::vector<uint8_t>> variable;
  std::array<uint32_t, 5> block0;  // offsets 72, 76, 80, 84, 88
};
void PrintTo(const S3Case& c, std::ostream* os) { *os << c.name; }

// A value no case stores, so a field left alone can be told from one filled with zeros.
constexpr uint32_t kPreset = 0xEEEEEEEE;
// Six words fill the update's buffer exactly. Two words are accepted and the rest reads as zero,
// while seven words do not fit and leave all five fields untouched.
const S3Case kS3Cases[] = {
    {"six_words", Le32({1, 2, 3, 4, 5, 6}), {1, 2, 5, 6, 3}},
    {"short_variable_zero_fills", Le32({1, 2}), {1, 2, 0, 0, 0}},
    {"too_large_is_not_read",
     Le32({1, 2, 3, 4, 5, 6, 7}),
     {kPreset, kPreset, kPreset, kPreset, kPreset}},
    {"absent", std::nullopt, {kPreset, kPreset, kPreset, kPreset, kPreset}},
};

class S3MemoryVariable : public ::testing::TestWithParam<S3Case> {};

TEST_P(S3MemoryVariable, WordsInBlock0) {
  const S3Case& c = GetParam();
  SaWorld w;
  if (c.variable)
    w.SetVariable(premem::kS3MemoryVariable, premem::kS3MemoryVariableGuid, *c.variable);
  w.InstallVariables();
  uint8_t* table = w.MakeTable();
  for (int i = 0; i < 5; ++i) memcpy(SaWorld::Block(table, 0) + 72 + 4 * i, &kPreset, 4);
  ASSERT_EQ(peim::UpdateSaPolicy(table), pi::EFI_SUCCESS);  // also without PlatformInfoHob
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Read(SaWorld::Block(table, 0), 72 + 4 * i, 4), c.block0[i]) << i;
  }
}

// The last argument names each test after its case. GoogleTest accepts only letters, digits and
// underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, S3MemoryVariable, ::testing::ValuesIn(kS3Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The two variables are independent: one steers word32 of the PEG block, the other the three
// fields of block 8. One run checks both.
struct PlatformVariableCase {
  const char* name;
  std::optional<std::vector<uint8_t>> pcie_power;
  std::optional<std::vector<uint8_t>> quarn;
  uint32_t peg_word32;
  uint32_t block8_word8, block8_base12, block8_base16;
};
void PrintTo(const PlatformVariableCase& c, std::ostream* os) { *os << c.name; }

const std::vector<uint8_t> kQuarnOn = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kQuarnOff(12, 0);
const PlatformVariableCase kPlatformVariableCases[] = {
    {"power_0_quarn_on", std::vector<uint8_t>{0}, kQuarnOn, 0, 2, 0xFED90000, 0xFED91000},
    {"power_1_quarn_off", std::vector<uint8_t>{1}, kQuarnOff, 2, 3, 0, 0},
    {"both_absent", std::nullopt, std::nullopt, 2, 3, 0, 0},
    {"both_too_large", std::vector<uint8_t>{0, 0}, std::vector<uint8_t>(13, 1), 2, 3, 0, 0},
    {"power_empty", std::vector<uint8_t>{}, std::nullopt, 2, 3, 0, 0},
};

class PlatformVariables : public ::testing::TestWithParam<PlatformVariableCase> {};

TEST_P(PlatformVariables, PegPowerManagementAndBlock8) {
  const PlatformVariableCase& c = GetParam();
  SaWorld w;
  if (c.pcie_power)
    w.SetVariable(premem::kPciePwrMgmtVariable, premem::kPlatformVariableGuid, *c.pcie_power);
  if (c.quarn) {
    w.SetVariable(premem::kQuarnTechnologiesOptionsVariable, premem::kPlatformVariableGuid,
                  *c.quarn);
  }
  w.InstallVariables();
  w.AddPlatformInfo(85);
  uint8_t* table = w.MakeTable();
  SaWorld::Peg(table)->word32 = 2;
  SaWorld::Block8(table)->window_base_12 = 0xFED90000;
  SaWorld::Block8(table)->window_base_16 = 0xFED91000;
  ASSERT_EQ(peim::UpdateSaPolicy(table), pi::EFI_SUCCESS);
  EXPECT_EQ(SaWorld::Peg(table)->word32, c.peg_word32);
  EXPECT_EQ(SaWorld::Block8(table)->word8, c.block8_word8);
  EXPECT_EQ(SaWorld::Block8(table)->window_base_12, c.block8_base12);
  EXPECT_EQ(SaWorld::Block8(table)->window_base_16, c.block8_base16);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlatformVariables, ::testing::ValuesIn(kPlatformVariableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// cpuid_eax is the raw leaf 1 value. Its low four bits are the stepping, so 0x406E2 is signature
// 406E0 with stepping 2.
struct CpuCase {
  const char* name;
  uint32_t cpuid_eax;
  uint32_t misc_bits8_9;
  uint32_t block4_bit2;  // with option 274 = 1 and option 275 = 0
};
void PrintTo(const CpuCase& c, std::ostream* os) { *os << c.name; }

// The two rules have different limits. On 406E0 the bits in block 0 change at stepping 2 alone,
// while bit 2 in block 4 changes below stepping 2. On 506E0 only stepping 0 is special, and only
// for block 4.
const CpuCase kCpuCases[] = {
    {"406E0_stepping_2", 0x406E2, 0, 1}, {"406E0_stepping_1", 0x406E1, 2, 0},
    {"406E0_stepping_3", 0x406E3, 2, 1}, {"506E0_stepping_0", 0x506E0, 2, 0},
    {"506E0_stepping_1", 0x506E1, 2, 1}, {"other", satest::kOrdinaryCpu, 2, 1},
};

class ProcessorRules : public ::testing::TestWithParam<CpuCase> {};

TEST_P(ProcessorRules, SelectTheirOptions) {
  const CpuCase& c = GetParam();
  SaWorld w;
  w.SetCpu(c.cpuid_eax);
  w.InstallVariables();
  w.AddPlatformInfo(85);
  uint8_t* table = w.MakeTable();
  Options options;
  options.sa[275] = 0;
  ASSERT_EQ(peim::UpdateSaPolicyWith(table, options.Inputs()), pi::EFI_SUCCESS);
  EXPECT_EQ((SaWorld::Misc(table)->word56 >> 8) & 3, c.misc_bits8_9);
  EXPECT_EQ((SaWorld::Block4(table)->word100 >> 2) & 1, c.block4_bit2);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessorRules, ::testing::ValuesIn(kCpuCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SaUpdateRules, FrequencyLimitRefreshWordAndMemoryMode) {
  // Option 430000 tests the wrap: 4300000000 less 2^32 is 5032704, which is below the lower limit
  // and becomes 100000000. Option 10001 lies just past a full step and is rounded up to 101000000.
  const std::pair<uint32_t, uint32_t> frequency[] = {
      {10050, 101000000}, {34001, 340000000}, {430000, 100000000}, {0, 100000000},
      {10000, 100000000}, {34000, 340000000}, {20000, 200000000},  {10001, 101000000}};
  for (const auto& [option, value] : frequency) {
    EXPECT_EQ(peim::MemoryFrequencyLimit(option), value) << option;
  }
  // The index is the option. Entry 12 is the first one out of range and repeats the value of entry
  // 9.
  const uint16_t refresh[] = {0,     0xC00, 0xB00, 0xA00, 0x900, 0x800, 0x700,
                              0x600, 0x500, 0x400, 0x300, 0x200, 0x400};
  for (uint8_t option = 0; option <= 12; ++option) {
    EXPECT_EQ(peim::MemoryRefreshWord(option), refresh[option]) << int(option);
  }
  EXPECT_EQ(peim::MemoryRefreshWord(255), 0x400);
  // The last three are near misses of the known constants and must all give 3.
  const std::pair<uint32_t, uint8_t> modes[] = {{0, 0},          {0x80000000, 1}, {0x80000002, 2},
                                                {0x80080006, 3}, {1, 3},          {0x80000001, 3}};
  for (const auto& [constant, mode] : modes) {
    EXPECT_EQ(peim::MemoryModeSelector(constant), mode) << std::hex << constant;
  }
}

TEST(SaUpdateRules, ChangedOptionsReachTheirFields) {
  SaWorld w;
  w.InstallVariables();
  w.AddPlatformInfo(85);
  uint8_t* table = w.MakeTable();
  Options options;
  options.Set32(73, 10050);
  options.sa[269] = 1;
  options.sa[231] = 1;
  options.sa[272] = 7;        // not 1: no custom values, but block 4 offset 12 takes it
  options.platform[448] = 2;  // bit 0 clear: block 9 stays off
  ASSERT_EQ(peim::UpdateSaPolicyWith(table, options.Inputs()), pi::EFI_SUCCESS);
  EXPECT_EQ(SaWorld::Block4(table)->word96, 101000000u);
  EXPECT_EQ(SaWorld::Misc(table)->word68, 0xC00);
  EXPECT_EQ(SaWorld::Misc(table)->word44, 0x00400000u);
  EXPECT_EQ(SaWorld::Block4(table)->word12, 7u);
  EXPECT_EQ(SaWorld::Block9(table)->word8, 0u);
}

// The settings guard, seen from its two plain functions.
int guard_start_calls = 0;
// The guard's functions are plain pointers without a context argument, so what they record has to
// be global. It carries over between tests in one process, and a test must set what it relies on.
uint32_t guard_start_argument = 0;
uint8_t guard_check_result = 0;
int guard_check_calls = 0;
uint32_t GuardStart(uint32_t argument) {
  ++guard_start_calls;
  guard_start_argument = argument;
  return 0;
}
uint8_t GuardCheck() {
  ++guard_check_calls;
  return guard_check_result;
}
// The table and its descriptor list have static lifetime, so they stay valid for as long as a
// world may refer to them.
const premem::SettingsGuardPpi kGuard = {&GuardStart, &GuardCheck};
// The list has a single entry, which therefore also carries the flag that ends the list.
const pi::PpiDescriptor kGuardList[] = {{pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                                         &premem::kSettingsGuardPpiGuid,
                                         const_cast<premem::SettingsGuardPpi*>(&kGuard)}};

// check is what the guard answers: zero allows custom values and anything else vetoes them.
// start_calls is how often GuardStart must have run.
struct GuardCase {
  const char* name;
  uint8_t option272;
  bool guard;
  uint8_t check;
  int start_calls;
  bool applied;
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

// A missing guard counts as permission. In the last case the guard would agree, but the option
// does not ask for custom values, so they are cleared and GuardStart is not called.
const GuardCase kGuardCases[] = {
    {"allowed", 1, true, 0, 1, true},
    {"vetoed", 1, true, 1, 0, false},
    {"no_guard", 1, false, 0, 0, true},
    {"not_asked", 0, true, 0, 0, false},
};

class CustomMemoryValues : public ::testing::TestWithParam<GuardCase> {};

TEST_P(CustomMemoryValues, AppliedOrCleared) {
  const GuardCase& c = GetParam();
  guard_start_calls = guard_check_calls = 0;
  guard_start_argument = 0;
  guard_check_result = c.check;
  SaWorld w;
  w.InstallVariables();
  if (c.guard) {
    ASSERT_EQ(w.world.foundation.InstallPpi(kGuardList), pi::EFI_SUCCESS);
  }
  w.AddPlatformInfo(85);
  uint8_t* table = w.MakeTable();
  premem::ConfigBlock4* block4 = SaWorld::Block4(table);
  memset(reinterpret_cast<uint8_t*>(block4) + 18, 0x5A, 34);  // 18..51
  block4->byte80 = 0x77;
  block4->byte81 = 0x77;
  block4->word100 = 1;

  Options options;
  options.sa[272] = c.option272;
  options.sa[16] = 0x81;
  options.sa[17] = 0x82;
  options.Set16(18, 0x8483);
  options.Set16(20, 0x8685);
  options.sa[22] = 0x87;
  options.Set16(23, 0x8988);
  options.Set16(25, 0x8B8A);
  options.sa[27] = 0x8C;
  options.sa[28] = 0x8D;
  options.sa[29] = 0x8E;
  options.sa[30] = 0x8F;
  options.sa[31] = 0x90;
  options.Set16(3, 0x9291);
  options.sa[12] = 5;
  options.sa[14] = 0x93;
  options.sa[15] = 1;
  ASSERT_EQ(peim::UpdateSaPolicyWith(table, options.Inputs()), pi::EFI_SUCCESS);

  EXPECT_EQ(guard_start_calls, c.start_calls);
  if (c.start_calls > 0) {
    EXPECT_EQ(guard_start_argument, 60u);
  }
  EXPECT_EQ(guard_check_calls, c.guard ? 1 : 0);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(block4);
  if (!c.applied) {
    for (uint32_t offset : {18, 20, 26, 28, 30, 32, 34, 36, 40, 42, 44, 50}) {
      EXPECT_EQ(Read(b, offset, 2), 0u) << offset;
    }
    EXPECT_EQ(b[46], 0);
    EXPECT_EQ(b[80], 0x77) << "offset 80 is never cleared";
    EXPECT_EQ(b[81], 0);
    EXPECT_EQ(block4->word100 & 1, 0u);
    return;
  }
  const std::pair<uint32_t, uint32_t> applied[] = {
      {18, 0x81}, {20, 0x87}, {26, 0x8685}, {28, 0x8E}, {30, 0x8B8A}, {32, 0x8C},
      {34, 0x8F}, {36, 0x8D}, {40, 0x8483}, {42, 0x82}, {44, 0x8988}, {50, 0x9291}};
  for (const auto& [offset, value] : applied) EXPECT_EQ(Read(b, offset, 2), value) << offset;
  EXPECT_EQ(b[46], 0x90);
  EXPECT_EQ(b[80], 4);
  EXPECT_EQ(b[81], 0x93);
  EXPECT_EQ(block4->word100 & 1, 1u);
  // The gaps between the values are not touched.
  EXPECT_EQ(Read(b, 22, 4), 0x5A5A5A5Au);
}

INSTANTIATE_TEST_SUITE_P(Cases, CustomMemoryValues, ::testing::ValuesIn(kGuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CustomMemoryValuesNoOption12, Offset81ClearedAndOffset80Kept) {
  SaWorld w;
  w.InstallVariables();
  w.AddPlatformInfo(85);
  uint8_t* table = w.MakeTable();
  SaWorld::Block4(table)->byte80 = 0x66;
  SaWorld::Block4(table)->byte81 = 0x66;
  Options options;
  options.sa[272] = 1;
  options.sa[12] = 0;
  options.sa[14] = 9;
  ASSERT_EQ(peim::UpdateSaPolicyWith(table, options.Inputs()), pi::EFI_SUCCESS);
  EXPECT_EQ(SaWorld::Block4(table)->byte80, 0x66);
  EXPECT_EQ(SaWorld::Block4(table)->byte81, 0);
}

// word14, word16 and word24 are the expected 16-bit fields. The inputs for them are the same in
// all cases; only the veto, the sign option and option 432 vary.
struct Block9Case {
  const char* name;
  bool vetoed;
  uint8_t sign427;
  uint8_t option432;
  uint32_t word8;
  uint16_t word14, word16, word24;
};
void PrintTo(const Block9Case& c, std::ostream* os) { *os << c.name; }

// With the sign option set, 50 is stored as its 16-bit negative: 65536 - 50 = 65486, or 0xFFCE.
// Option 432 chooses the field that gets a value: at 0 word16 takes 1300, at 1 word14 takes 1200
// and bit 1 of word8 is set. The field not chosen is 0.
const Block9Case kBlock9Cases[] = {
    {"negative", false, 1, 0, 0x1, 0, 1300, 0xFFCE},
    {"positive", false, 0, 0, 0x1, 0, 1300, 50},
    {"bit1_selects_14", false, 0, 1, 0x3, 1200, 0, 50},
    {"vetoed", true, 1, 1, 0x0, 0, 0, 0},
};

class Block9 : public ::testing::TestWithParam<Block9Case> {};

TEST_P(Block9, EnabledByPlatformOption448) {
  const Block9Case& c = GetParam();
  guard_check_result = c.vetoed ? 1 : 0;
  SaWorld w;
  w.InstallVariables();
  ASSERT_EQ(w.world.foundation.InstallPpi(kGuardList), pi::EFI_SUCCESS);
  w.AddPlatformInfo(85);
  uint8_t* table = w.MakeTable();
  SaWorld::Block9(table)->byte26 = 0x44;
  SaWorld::Block9(table)->byte27 = 0x44;
  SaWorld::Block9(table)->word8 = 0x6;
  Options options;
  options.platform[448] = 1;
  options.Set16(425, 50);
  options.sa[427] = c.sign427;
  options.sa[432] = c.option432;
  options.Set16(436, 1200);
  options.Set16(438, 1300);
  options.sa[1] = 0x21;
  options.sa[440] = 0x22;
  ASSERT_EQ(peim::UpdateSaPolicyWith(table, options.Inputs()), pi::EFI_SUCCESS);
  const premem::ConfigBlock9* block = SaWorld::Block9(table);
  EXPECT_EQ(block->word8, c.word8);
  EXPECT_EQ(block->word14, c.word14);
  EXPECT_EQ(block->word16, c.word16);
  EXPECT_EQ(block->word24, c.word24);
  EXPECT_EQ(block->byte26, c.vetoed ? 0x44 : 0x21);
  EXPECT_EQ(block->byte27, c.vetoed ? 0x44 : 0x22);
}

INSTANTIATE_TEST_SUITE_P(Cases, Block9, ::testing::ValuesIn(kBlock9Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
