// The memory-clear request, the memory type information and the graphics
// presence record, against the CMOS and PCI models and the variable PPI.
#include "policy/sa/memory_requests.h"

#include <gtest/gtest.h>

#include <optional>

#include "premem/memory_type_info.h"
#include "premem/sa_inputs.h"
#include "sim/testing/sa_test_world.h"

namespace {

using satest::Le32;
using satest::SaWorld;

// One row per starting state. The variable and CMOS byte 0x40 go in; the flag, the reads and
// writes and the final CMOS bytes are checked.
struct ClearCase {
  const char* name;
  // nullopt leaves the variable unset, while an empty vector sets it with no data; these are
  // separate cases.
  std::optional<std::vector<uint8_t>> request;  // "MemoryOverwriteRequestControl"
  uint8_t cmos40;
  bool flag;
  bool cmos_read;
  uint8_t cmos40_after;
  uint8_t checksum_high, checksum_low;  // CMOS 0x6E, 0x6F afterwards
  bool cmos_written;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// ClearCase.
void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

// Checksum bytes still at 0xEE mean that no rewrite took place. In cmos_asks, 0x03 loses bit 0 and
// becomes 0x02, the only nonzero byte summed, so the checksum is 0x0002: high 0x00, low 0x02. In
// variable_declines_cmos_asks, 0x01 becomes 0x00 and the sum is 0.
const ClearCase kClearCases[] = {
    {"variable_asks", std::vector<uint8_t>{0x01}, 0x03, true, false, 0x03, 0xEE, 0xEE, false},
    {"variable_asks_longer", std::vector<uint8_t>{0x03, 0, 0, 0}, 0x00, true, false, 0x00, 0xEE,
     0xEE, false},
    {"cmos_asks", std::nullopt, 0x03, true, true, 0x02, 0x00, 0x02, true},
    {"nobody_asks", std::nullopt, 0x02, false, true, 0x02, 0xEE, 0xEE, false},
    {"variable_declines_cmos_asks", std::vector<uint8_t>{0x00}, 0x01, true, true, 0x00, 0x00, 0x00,
     true},
    // A variable without data asks for nothing; it must not be read through
    // a null buffer.
    {"empty_variable_cmos_decides", std::vector<uint8_t>{}, 0x01, true, true, 0x00, 0x00, 0x00,
     true},
};

class MemoryClear : public ::testing::TestWithParam<ClearCase> {};

TEST_P(MemoryClear, FlagAndCmosEffects) {
  const ClearCase& c = GetParam();
  SaWorld w;
  if (c.request) {
    w.SetVariable(premem::kMemoryOverwriteRequestControlVariable,
                  premem::kMemoryOverwriteRequestControlGuid, *c.request);
  }
  w.InstallVariables();
  w.pch.cmos->Set(0x40, c.cmos40);
  // Presetting both checksum bytes makes even a rewritten sum of 0 visible.
  w.pch.cmos->Set(0x6E, 0xEE);
  w.pch.cmos->Set(0x6F, 0xEE);

  EXPECT_EQ(peim::TakeMemoryClearRequest(), c.flag);
  const auto& reads = w.pch.cmos->reads();
  // A variable that asks settles the matter, so byte 0x40 must not be read and its request bit
  // stays pending.
  EXPECT_EQ(std::count(reads.begin(), reads.end(), 0x40) > 0, c.cmos_read);
  EXPECT_EQ(w.pch.cmos->Get(0x40), c.cmos40_after);
  EXPECT_EQ(w.pch.cmos->Get(0x6E), c.checksum_high);
  EXPECT_EQ(w.pch.cmos->Get(0x6F), c.checksum_low);
  EXPECT_EQ(!w.pch.cmos->writes().empty(), c.cmos_written);
  EXPECT_TRUE(w.world.machine.unclaimed().empty()) << w.world.machine.UnclaimedReport();
}

// GoogleTest needs unique names made of letters, digits and underscores, so each row's name must
// keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryClear, ::testing::ValuesIn(kClearCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryClearChecksum, CoversBytes40To6DAndIsStoredHighByteFirst) {
  SaWorld w;
  // 0x40 to 0x6D is 46 bytes, and 46 * 0xF0 = 11040 = 0x2B20, so 0x6E must hold 0x2B and 0x6F must
  // hold 0x20. The two halves differ, so a swapped byte order fails.
  for (uint8_t i = 0x40; i < 0x6E; ++i) w.pch.cmos->Set(i, 0xF0);
  w.pch.cmos->Set(0x6E + 2, 0x55);  // outside the range: not summed
  w.pch.cmos->Set(0x3F, 0x55);
  peim::WriteCmosChecksum(0x40, 0x6E);
  const uint16_t sum = 46 * 0xF0;
  EXPECT_EQ(w.pch.cmos->Get(0x6E), sum >> 8);
  EXPECT_EQ(w.pch.cmos->Get(0x6F), sum & 0xFF);
  EXPECT_EQ(w.pch.cmos->writes(), (std::vector<uint8_t>{0x6E, 0x6F}));
}

TEST(MemoryClearChecksum, EmptyRangeReadsNothing) {
  SaWorld w;
  EXPECT_EQ(peim::SumCmosRange(0x40, 0x40), 0);
  // An end below the start must not wrap around through the 8-bit index range.
  EXPECT_EQ(peim::SumCmosRange(0x41, 0x40), 0);
  EXPECT_TRUE(w.pch.cmos->reads().empty());
}

TEST(ReadMorControl, ReportsEachFailureWithANullBuffer) {
  EXPECT_EQ(peim::ReadMorControl(nullptr), pi::EFI_INVALID_PARAMETER);
  {
    SaWorld w;  // no variable PPI at all
    // The non-null start value is never dereferenced; it only shows that the failing call itself
    // stores null.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(peim::ReadMorControl(&data), pi::EFI_NOT_FOUND);
    EXPECT_EQ(data, nullptr);
  }
  {
    SaWorld w;
    // Here the PPI is present but the variable is not, so the same status comes from GetVariable
    // and not from the lookup.
    w.InstallVariables();
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(peim::ReadMorControl(&data), pi::EFI_NOT_FOUND);
    EXPECT_EQ(data, nullptr);
  }
  {
    SaWorld w;
    w.SetVariable(premem::kMemoryOverwriteRequestControlVariable,
                  premem::kMemoryOverwriteRequestControlGuid, {1, 2});
    w.InstallVariables();
    w.world.foundation.FailNthAllocatePool(1);
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(peim::ReadMorControl(&data), pi::EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(data, nullptr);
    // Without pool the CMOS bit decides.
    w.pch.cmos->Set(0x40, 0);
    // Armed again so that the allocation for this read fails too. The variable's first byte is 1,
    // so a false result shows that its data was not used.
    w.world.foundation.FailNthAllocatePool(1);
    EXPECT_FALSE(peim::TakeMemoryClearRequest());
  }
  {
    SaWorld w;
    w.SetVariable(premem::kMemoryOverwriteRequestControlVariable,
                  premem::kMemoryOverwriteRequestControlGuid, {1, 2, 3});
    w.InstallVariables();
    uint8_t* data = nullptr;
    ASSERT_EQ(peim::ReadMorControl(&data), pi::EFI_SUCCESS);
    ASSERT_NE(data, nullptr);
    // ReadMorControl returns no length, so the 3 comes from the variable set above.
    EXPECT_EQ(std::vector<uint8_t>(data, data + 3), (std::vector<uint8_t>{1, 2, 3}));
  }
}

// The built-in table: 72708 pages.
const std::vector<uint8_t> kDefaultTable =
    Le32({9, 0x80, 10, 0x200, 0, 0x3A0, 6, 0x2E4, 5, 0x500, 3, 0xF00, 4, 0xFF00, 15, 0});
// 72708 pages are 0x11C04, or 0x11C04000 bytes; added to the base 0x13000000 this gives
// 0x24C04000.
constexpr uint64_t kDefaultReserve = 0x24C04000;

struct TypeCase {
  const char* name;
  pi::BootMode mode;
  std::optional<std::vector<uint8_t>> variable;
  uint64_t reserve;
  std::optional<std::vector<uint8_t>> hob;  // nullopt: no HOB
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

// Pairs of type and page count: 0x100 + 0x1000 pages are 0x1100000 bytes, hence the reserve
// 0x14100000. These vectors must be defined above kTypeCases, which copies them during
// initialization in order of definition.
const std::vector<uint8_t> kThreeEntries = Le32({9, 0x100, 4, 0x1000, 15, 0});
const std::vector<uint8_t> kLimitEntry = Le32({4, 0xFF00, 15, 0});
// One count of 0xFF01 rejects the whole table, including its valid first entry. The 136-byte table
// holds only zeros, so its size alone is what rejects it.
const TypeCase kTypeCases[] = {
    {"absent_uses_default", 0, std::nullopt, kDefaultReserve, kDefaultTable},
    {"variable_used_as_is", 0, kThreeEntries, 0x14100000, kThreeEntries},
    {"page_count_at_limit_accepted", 0x11, kLimitEntry, 0x13000000 + 0xFF00ull * 4096, kLimitEntry},
    {"page_count_above_limit_uses_default", 0, Le32({9, 0x10, 4, 0xFF01, 15, 0}), kDefaultReserve,
     kDefaultTable},
    {"larger_than_128_uses_default", 0, std::vector<uint8_t>(136, 0), kDefaultReserve,
     kDefaultTable},
    {"recovery_with_variable", pi::BOOT_IN_RECOVERY_MODE, kThreeEntries, 0x13000000, std::nullopt},
    {"recovery_without_variable", pi::BOOT_IN_RECOVERY_MODE, std::nullopt, 0x13000000,
     std::nullopt},
};

class MemoryTypeInformation : public ::testing::TestWithParam<TypeCase> {};

TEST_P(MemoryTypeInformation, ReserveSizeAndHob) {
  const TypeCase& c = GetParam();
  SaWorld w(c.mode);
  if (c.variable) {
    w.SetVariable(premem::kMemoryTypeInformationVariable, premem::kMemoryTypeInformationGuid,
                  *c.variable);
  }
  w.InstallVariables();
  EXPECT_EQ(peim::PublishMemoryTypeInformation(w.variables.interface()), c.reserve);
  const auto hobs = w.HobData(premem::kMemoryTypeInformationGuid);
  if (!c.hob) {
    // Recovery mode publishes nothing, even when the variable is readable.
    EXPECT_TRUE(hobs.empty());
    return;
  }
  ASSERT_EQ(hobs.size(), 1u);
  EXPECT_EQ(hobs[0], *c.hob);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryTypeInformation, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sixteen entries of the largest page count pass 4 GiB: the reserve is a
// true 64-bit sum.
TEST(MemoryTypeInformationSum, CarriesIntoTheHighWord) {
  // Sixteen 8-byte entries make 128 bytes, the largest size accepted. They add 0xFF000000 bytes to
  // the base, giving 0x112000000, which a 32-bit sum would cut to 0x12000000.
  SaWorld w;
  std::vector<uint8_t> table;
  for (int i = 0; i < 16; ++i) {
    const auto entry = Le32({4, 0xFF00});
    table.insert(table.end(), entry.begin(), entry.end());
  }
  w.SetVariable(premem::kMemoryTypeInformationVariable, premem::kMemoryTypeInformationGuid, table);
  w.InstallVariables();
  EXPECT_EQ(peim::PublishMemoryTypeInformation(w.variables.interface()),
            0x13000000ull + 16ull * 0xFF00 * 4096);
}

TEST(GraphicsPresence, RecordFollowsDevice2) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present);
    // A new world for each pass keeps the first pass's HOB out of the second count.
    SaWorld w;
    if (present) {
      w.world.machine.MapPci(0, 2, 0,
                             w.world.machine.Add<sim::PciConfigSpace>("graphics", 0x1F3C, 0x5916));
    }
    peim::PublishGraphicsPresence();
    const auto hobs = w.HobData(premem::kGraphicsPresenceHobGuid);
    // The HOB is created without the device as well; absence is recorded as 0, not by a missing
    // HOB.
    ASSERT_EQ(hobs.size(), 1u);
    ASSERT_GE(hobs[0].size(), 1u);
    EXPECT_EQ(hobs[0][0], present ? 1 : 0);
  }
}

}  // namespace
