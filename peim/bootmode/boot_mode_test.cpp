// The boot-mode decision on the PCH model (PM1 block, PMC status register,
// boot status port) with the variable and capsule PPIs installed.
#include "premem/boot_mode.h"

#include <gtest/gtest.h>

#include <optional>

#include "bootmode/bootmode.h"
#include "sim/foundation/guid.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/ppis/capsule_ppi.h"
#include "sim/ppis/variable_ppi.h"
#include "sim/testing/module_world.h"

namespace {

using peim::BootModePriority;

// A simulated PCH with the PEI services around it. The constructor does not install the variable
// and capsule PPIs, so a test that skips their Install runs without them.
struct Machine {
  Machine(pi::BootMode boot_mode, const sim::PchConfig& config = sim::PchConfig())
      : world(Options(boot_mode)), pch(sim::BuildPchMachine(world.machine, config)) {}
  static sim::FoundationOptions Options(pi::BootMode mode) {
    sim::FoundationOptions options;
    options.boot_mode = mode;
    return options;
  }
  bool Installed(const pi::Guid& guid) const {
    for (const sim::InstalledPpi& p : world.foundation.InstalledPpis()) {
      if (sim::SameGuid(p.guid, guid)) return true;
    }
    return false;
  }
  // Searches the recorded variable calls, so a read that found no variable counts as well.
  bool BootStateRead() const {
    for (const auto& call : variables.calls()) {
      if (call.name == "BootState") return true;
    }
    return false;
  }

  // Declaration order matters: world must be constructed before pch, which is built on
  // world.machine.
  sim::ModuleWorld world;
  sim::PchDevices pch;
  sim::VariablePpi variables;
  sim::CapsulePpi capsule;
};

constexpr uint16_t kWake = 0x8000;
// Sleep types in place within PM1 control: kS3 is 5 << 10, and kOtherType is 1 << 10, which the
// decision maps to no resume mode.
constexpr uint32_t kS3 = 0x1400, kS4 = 0x1800, kS5 = 0x1C00, kOtherType = 0x0400;
constexpr uint32_t kPm1ControlRest = 0x00000001;  // SCI enable, kept by every write

// One row: the machine state and entry mode before the decision, then what must hold after it.
struct Case {
  const char* name;
  pi::BootMode entry_mode;
  uint16_t pm1_status;
  uint32_t sleep_type;
  uint16_t pmc_status;  // 0:31.2 register 0xA4
  bool capsule_pending;
  // An empty vector differs from nullopt: the variable exists but holds no byte. Both count as
  // BootState 1.
  std::optional<std::vector<uint8_t>> boot_state;  // nullopt: no such variable
  uint16_t port406;
  pi::BootMode final_mode;
  bool boot_state_read;
  bool wake_cleared;  // PM1 wake status and sleep type cleared as an interrupted wake
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<uint8_t> kZero = {0};
const std::vector<uint8_t> kOne = {1};
const auto kMissing = std::nullopt;

const Case kCases[] = {
    // name                      entry wake   type   A4     caps   BootState 406  final read clr
    {"s3_wake", 0x00, kWake, kS3, 0, false, kZero, 0, 0x11, true, false},
    {"s4_wake", 0x00, kWake, kS4, 0, false, kZero, 0, 0x05, true, false},
    {"s5_wake_skips_boot_state", 0x00, kWake, kS5, 0, false, kZero, 0, 0x00, false, false},
    {"wake_other_sleep_type", 0x00, kWake, kOtherType, 0, false, kZero, 0, 0x02, true, false},
    {"sleep_type_without_wake", 0x00, 0, kS3, 0, false, kMissing, 0, 0x00, true, false},
    {"s3_wake_a4_bit1_clean", 0x00, kWake, kS3, 0x02, false, kZero, 0, 0x02, true, true},
    {"s3_wake_a4_bit1_no_state", 0x00, kWake, kS3, 0x02, false, kMissing, 0, 0x00, true, true},
    {"a4_bit2_defaults", 0x00, 0, 0, 0x04, false, kZero, 0, 0x04, true, false},
    {"a4_bit2_over_s3_wake", 0x00, kWake, kS3, 0x04, false, kMissing, 0, 0x04, true, true},
    {"capsule_during_s3", 0x00, kWake, kS3, 0, true, kZero, 0, 0x12, true, false},
    {"capsule_cold_boot", 0x00, 0, 0, 0, true, kMissing, 0, 0x12, true, false},
    {"cold_boot_state_missing", 0x00, 0, 0, 0, false, kMissing, 0, 0x00, true, false},
    {"cold_boot_state_0", 0x00, 0, 0, 0, false, kZero, 0, 0x02, true, false},
    {"cold_boot_state_1", 0x00, 0, 0, 0, false, kOne, 0, 0x00, true, false},
    {"cold_boot_state_0_406_set", 0x00, 0, 0, 0, false, kZero, 1, 0x00, true, false},
    {"boot_state_too_long", 0x00, 0, 0, 0, false, std::vector<uint8_t>{0, 0}, 0, 0x00, true, false},
    {"boot_state_empty", 0x00, 0, 0, 0, false, std::vector<uint8_t>{}, 0, 0x00, true, false},
    {"entry_diagnostics", 0x03, 0, 0, 0, false, kZero, 0, 0x02, true, false},
    {"entry_minimal_kept", 0x01, 0, 0, 0, false, kZero, 0, 0x01, true, false},
    {"entry_recovery_kept", 0x20, 0, 0, 0, true, kZero, 0, 0x20, true, false},
    {"entry_s2_capsule", 0x10, 0, 0, 0, true, kZero, 0, 0x12, true, false},
    {"entry_unlisted_kept", 0x07, 0, 0, 0, true, kZero, 0, 0x07, true, false},
};

class DetermineBootModeTable : public testing::TestWithParam<Case> {};

TEST_P(DetermineBootModeTable, FinalModeAndSideEffects) {
  const Case& c = GetParam();
  sim::PchConfig config;
  config.pm1_status = c.pm1_status;
  // The extra bit shows whether clearing the sleep type preserves the rest of the register.
  config.pm1_control = kPm1ControlRest | c.sleep_type;
  config.pmc_a4 = uint8_t(c.pmc_status);
  config.timer_status2 = c.port406;
  Machine m(c.entry_mode, config);
  // A nullopt row skips Set but still installs the PPI, which keeps a missing variable apart from
  // a missing PPI.
  if (c.boot_state) m.variables.Set(u"BootState", premem::kBootStateVariableGuid, 7, *c.boot_state);
  ASSERT_EQ(m.variables.Install(m.world.foundation), pi::EFI_SUCCESS);
  m.capsule.set_update_pending(c.capsule_pending);
  ASSERT_EQ(m.capsule.Install(m.world.foundation), pi::EFI_SUCCESS);

  EXPECT_EQ(peim::DetermineBootMode(), pi::EFI_SUCCESS);

  EXPECT_EQ(m.world.foundation.boot_mode(), c.final_mode);
  EXPECT_TRUE(m.Installed(premem::kMasterBootModePpiGuid));
  EXPECT_EQ(m.Installed(premem::kNotS3ResumePpiGuid), c.final_mode != pi::BOOT_ON_S3_RESUME);
  EXPECT_EQ(m.BootStateRead(), c.boot_state_read);
  // The capsule PPI is asked once even when the entry mode, such as recovery, outranks a flash
  // update.
  EXPECT_EQ(m.capsule.checks(), 1u);
  // No row joins an S5 wake with a set 406 bit; the decision does not read the port on an S5 wake,
  // so the bit would stay set.
  EXPECT_EQ(m.pch.timer_block->status2() & 1, 0) << "the boot status bit is cleared when seen";
  if (c.wake_cleared) {
    EXPECT_EQ(m.pch.acpi->pm1_status() & kWake, 0);
    EXPECT_EQ(m.pch.acpi->pm1_control(), kPm1ControlRest);
  } else {
    // An uninterrupted wake is only read: its status and sleep type stay in the registers.
    EXPECT_EQ(m.pch.acpi->pm1_status(), c.pm1_status);
    EXPECT_EQ(m.pch.acpi->pm1_control(), kPm1ControlRest | c.sleep_type);
  }
  EXPECT_TRUE(m.world.machine.unclaimed().empty()) << m.world.machine.UnclaimedReport();
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique,
// which limits Case::name.
INSTANTIATE_TEST_SUITE_P(Cases, DetermineBootModeTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(DetermineBootMode, WithoutCapsuleOrVariablePpi_BootStateCountsAsOne) {
  // Neither PPI is installed: the capsule lookup reports no update and ReadBootState falls back to
  // 1, so full configuration is requested and 0x00 stays.
  Machine m(pi::BOOT_WITH_FULL_CONFIGURATION);
  EXPECT_EQ(peim::DetermineBootMode(), pi::EFI_SUCCESS);
  EXPECT_EQ(m.world.foundation.boot_mode(), pi::BOOT_WITH_FULL_CONFIGURATION);
  EXPECT_TRUE(m.Installed(premem::kNotS3ResumePpiGuid));
}

// Walks the event log in order. The capsule and variable PPIs are left out so that the decision's
// two PPIs are the only installs expected.
TEST(DetermineBootMode, PublishesAfterSettingAndInstallsMasterBeforeNotS3) {
  sim::PchConfig config;
  config.pm1_status = kWake;
  config.pm1_control = kS4;
  Machine m(pi::BOOT_WITH_FULL_CONFIGURATION, config);
  EXPECT_EQ(peim::DetermineBootMode(), pi::EFI_SUCCESS);
  std::vector<pi::Guid> installed;
  // Differs from the expected S4 mode, so an install logged before the mode was set fails the
  // comparison below.
  pi::BootMode last_set = 0xFFFF;
  for (const sim::Event& e : m.world.foundation.events()) {
    if (e.kind == sim::EventKind::kBootModeSet) last_set = e.value;
    if (e.kind == sim::EventKind::kPpiInstalled) {
      EXPECT_EQ(last_set, pi::BOOT_ON_S4_RESUME) << "the mode is set before it is published";
      installed.push_back(e.guid);
    }
  }
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_TRUE(sim::SameGuid(installed[0], premem::kMasterBootModePpiGuid));
  EXPECT_TRUE(sim::SameGuid(installed[1], premem::kNotS3ResumePpiGuid));
}

TEST(RequestBootMode, MovesOnlyTowardsHigherPriority) {
  struct {
    pi::BootMode current, requested;
    pi::Status status;
    pi::BootMode result;
  } cases[] = {
      {0x00, 0x02, pi::EFI_SUCCESS, 0x02},   {0x02, 0x00, pi::EFI_SUCCESS, 0x02},
      {0x06, 0x00, pi::EFI_SUCCESS, 0x00},   {0x80, 0x00, pi::EFI_SUCCESS, 0x00},
      {0x12, 0x12, pi::EFI_SUCCESS, 0x12},   {0x20, 0x04, pi::EFI_SUCCESS, 0x20},
      {0x07, 0x20, pi::EFI_NOT_FOUND, 0x07}, {0x00, 0x07, pi::EFI_NOT_FOUND, 0x00},
  };
  for (const auto& c : cases) {
    pi::BootMode mode = c.current;
    EXPECT_EQ(peim::RequestBootMode(&mode, c.requested), c.status)
        << c.current << "<-" << c.requested;
    EXPECT_EQ(mode, c.result) << c.current << "<-" << c.requested;
  }
}

// The expected modes are literal values, so a changed constant fails here as well as a changed
// order.
TEST(BootModePriority, HoldsTwelveDistinctModesRecoveryFirst) {
  const pi::BootMode expected[] = {0x20, 0x04, 0x12, 0x10, 0x11, 0x05,
                                   0x01, 0x02, 0x03, 0x00, 0x06, 0x80};
  for (uint32_t i = 0; i < peim::kBootModePriorityCount; ++i) {
    EXPECT_EQ(BootModePriority[i], expected[i]) << "index " << i;
  }
}

TEST(ReadWakeSleepType, OutValueWrittenOnlyForAWake) {
  sim::PchConfig config;
  // All thirteen low bits are set to make the mask visible: 0x1FFF & 0x1C00 = 0x1C00.
  config.pm1_control = 0x1FFF;
  Machine m(pi::BOOT_WITH_FULL_CONFIGURATION, config);
  // A marker the masked field can never equal, so a stray write on the false path shows.
  uint32_t out = 0x12345678;
  EXPECT_FALSE(peim::ReadWakeSleepType(&out));
  EXPECT_EQ(out, 0x12345678u);
  m.pch.acpi->set_pm1_status(kWake);
  EXPECT_TRUE(peim::ReadWakeSleepType(&out));
  EXPECT_EQ(out, 0x1C00u) << "only the sleep-type field";
}

}  // namespace
