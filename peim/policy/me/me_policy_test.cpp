// The ME policy update over the record the assembly prepares (revision 2,
// flags 0x14), with "MeOptions" and "MeBiosExtensionSetup" given per case.
#include "premem/me_policy.h"

#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <vector>

#include "policy/policy_steps.h"
#include "premem/guids.h"
#include "sim/ppis/variable_ppi.h"
#include "sim/testing/module_world.h"

namespace {

using premem::MePolicy;
using Bytes = std::vector<uint8_t>;

// A "MeOptions" of 42 bytes with both enables (bytes 0 and 9) set, then the
// given bytes changed.
Bytes Options(std::initializer_list<std::pair<int, uint8_t>> changes, size_t size = 42) {
  // The size must be at least 10, because byte 9 is written without a check. The changes come
  // last, so {0, 0} or {9, 0} can switch an enable off again.
  Bytes data(size, 0);
  data[0] = 1;
  data[9] = 1;
  for (const auto& [index, value] : changes) data[index] = value;
  return data;
}
// All zero by default, which leaves both extension flags off. A size of 27 is one more than the
// update's buffer takes.
Bytes Extension(std::initializer_list<std::pair<int, uint8_t>> changes, size_t size = 26) {
  Bytes data(size, 0);
  for (const auto& [index, value] : changes) data[index] = value;
  return data;
}

struct Me {
  Me() {
    // What the assembly writes before the update; pool bytes are not zero
    // until then.
    memset(&record, 0, sizeof record);
    record.revision = 2;
    record.flags = 0x14;
  }
  void Run(const std::optional<Bytes>& options, const std::optional<Bytes>& extension) {
    if (options) variables.Set(u"MeOptions", premem::kPlatformVariableGuid, 7, *options);
    if (extension)
      variables.Set(u"MeBiosExtensionSetup", premem::kMeExtensionVariableGuid, 7, *extension);
    ASSERT_EQ(variables.Install(world.foundation), pi::EFI_SUCCESS);
    status = peim::UpdateMePolicy(&record);
  }
  Bytes RecordBytes() const {
    const auto* b = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(b, b + sizeof record);
  }

  sim::ModuleWorld world;
  sim::VariablePpi variables;
  MePolicy record;
  pi::Status status = pi::EFI_NOT_READY;
};

struct Case {
  const char* name;
  std::optional<Bytes> options;
  std::optional<Bytes> extension;
  uint8_t flags;
  uint16_t time4;
  uint16_t time6;
  // The status of the extension read alone; a failed "MeOptions" read does not show in it.
  pi::Status status;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const auto kAbsent = std::nullopt;
constexpr pi::Status kOk = pi::EFI_SUCCESS;
constexpr pi::Status kNotFound = pi::EFI_NOT_FOUND;

const Case kCases[] = {
    {"both_absent", kAbsent, kAbsent, 0x15, 0, 0, kNotFound},
    {"options_fill_bits_and_times", Options({{2, 1}, {6, 0}, {10, 1}, {11, 1}, {12, 4}, {13, 0}}),
     Extension({}), 0x16, 1500, 300, kOk},
    {"options_bit0_from_byte6_only_bit0_counts",
     Options({{2, 0}, {6, 3}, {10, 2}, {11, 0}, {12, 1}, {13, 3}}), Extension({}), 0x01, 600, 1200,
     kOk},
    {"time_selectors_out_of_range", Options({{12, 7}, {13, 5}}), Extension({}), 0x00, 0, 0, kOk},
    {"time_selectors_2_and_4", Options({{12, 2}, {13, 4}}), Extension({}), 0x00, 900, 1500, kOk},
    {"options_byte0_zero_disables", Options({{0, 0}, {2, 1}, {6, 1}, {12, 1}}), Extension({{8, 1}}),
     0x08, 0, 0, kOk},
    {"options_byte9_zero_clears_bit5", Options({{9, 0}, {10, 1}}), Extension({{10, 1}}), 0x00, 0, 0,
     kOk},
    {"options_enabled_bit5_follows_extension", Options({}), Extension({{8, 1}, {10, 1}}), 0x28, 300,
     300, kOk},
    {"options_absent_bit5_stays_set", kAbsent, Extension({{10, 1}}), 0x35, 0, 0, kOk},
    {"options_absent_extension_bits_clear", kAbsent, Extension({{8, 2}, {10, 2}}), 0x15, 0, 0, kOk},
    {"options_too_long_is_unreadable", Options({{12, 1}}, 43), Extension({}), 0x15, 0, 0, kOk},
    {"options_shorter_reads_zeros", Options({}, 10), Extension({}), 0x00, 300, 300, kOk},
    {"extension_too_long_is_unreadable", Options({{10, 1}}), Extension({{8, 1}, {10, 1}}, 27), 0x04,
     300, 300, pi::EFI_BUFFER_TOO_SMALL},
    {"extension_absent", Options({{2, 1}}), kAbsent, 0x10, 300, 300, kNotFound},
};

class UpdateMePolicyTable : public testing::TestWithParam<Case> {};

TEST_P(UpdateMePolicyTable, RecordBytesAndStatus) {
  const Case& c = GetParam();
  Me me;
  me.Run(c.options, c.extension);
  EXPECT_EQ(me.status, c.status);
  // The times are stored low byte first: 1500 is 0x05DC, so the bytes are DC 05.
  const Bytes expected = {2,
                          c.flags,
                          0,
                          0,
                          uint8_t(c.time4),
                          uint8_t(c.time4 >> 8),
                          uint8_t(c.time6),
                          uint8_t(c.time6 >> 8)};
  EXPECT_EQ(me.RecordBytes(), expected);
  // Holds for the failing cases too, because the HOB is added whatever the extension read
  // returned.
  EXPECT_EQ(me.world.foundation.GuidHobs(premem::kMeDataHobGuid).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateMePolicyTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateMePolicy, PublishesTheDataHob) {
  Me me;
  me.Run(kAbsent, kAbsent);
  const auto hobs = me.world.foundation.GuidHobs(premem::kMeDataHobGuid);
  ASSERT_EQ(hobs.size(), 1u);
  ASSERT_EQ(hobs[0]->header.length, sizeof(pi::GuidHob) + 16) << "12 bytes, rounded to 8";
  const auto* data = reinterpret_cast<const uint8_t*>(hobs[0]) + sizeof(pi::GuidHob);
  // Only the 12 data bytes are compared; the 4 bytes of padding after them are left open.
  EXPECT_EQ(Bytes(data, data + 12), (Bytes{0x45, 0, 0, 0, 0x31, 0, 0, 0, 0x32, 0, 0, 0}));
}

TEST(UpdateMePolicy, HobFailureIsIgnored) {
  Me me;
  // Armed before Run, so it hits the update's only HOB. The update drops that result and returns
  // the status of the extension read.
  me.world.foundation.FailNthCreateHob(1);
  me.Run(Options({{6, 1}}), Extension({}));
  EXPECT_EQ(me.status, pi::EFI_SUCCESS);
  EXPECT_EQ(me.record.flags, 0x01);
  EXPECT_TRUE(me.world.foundation.GuidHobs(premem::kMeDataHobGuid).empty());
}

TEST(UpdateMePolicy, WithoutVariablePpiKeepsTheHeaderAndAddsNoHob) {
  Me me;
  // Run is skipped, so no PPI is installed and the update returns before it touches the record.
  // The flags stay 0x14, whereas an installed PPI without variables gives 0x15.
  EXPECT_EQ(peim::UpdateMePolicy(&me.record), pi::EFI_SUCCESS);
  EXPECT_EQ(me.RecordBytes(), (Bytes{2, 0x14, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(me.world.foundation.GuidHobs(premem::kMeDataHobGuid).empty());
}

}  // namespace
