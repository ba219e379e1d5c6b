// The module entry, the main sequence and the system-agent policy
// notification, run through the Foundation stand-in on the PCH models.
#include <gtest/gtest.h>
#include <string.h>

#include "foundation/hob.h"
#include "platform/module_entry.h"
#include "premem/config_block.h"
#include "premem/guids.h"
#include "premem/platform_info.h"
#include "sim/machine/board/board_machine.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/machine/chipset/register_block.h"
#include "sim/machine/gpio/gpio_communities.h"
#include "sim/machine/post_code.h"
#include "sim/testing/module_world.h"
#include "sim/testing/processor_stub.h"
#include "sim/testing/trace_query.h"
#include "sim/testing/variable_stub.h"

namespace {

using sim::EcamAddress;
using sim::MmioW;
using sim::PortW;
using sim::SidebandAddress;
using sim::Write;

constexpr uint32_t kS3MaskRegister = 0xFDAE0720;

// The boot mode has to be chosen before the world is built, since the options go into its
// constructor.
sim::FoundationOptions WithBootMode(pi::BootMode mode) {
  sim::FoundationOptions options;
  options.boot_mode = mode;
  return options;
}

// Matches on full equality, so the tests can use it to prove that an exact write is absent as well
// as present.
bool Contains(const std::vector<Write>& writes, const Write& w) {
  for (const Write& x : writes) {
    if (x == w) return true;
  }
  return false;
}

// Keeps trace order and includes both ends of the range. Only the start address is compared, so a
// wide write that begins below first is not returned even if it reaches into the range.
std::vector<Write> WritesTo(const std::vector<Write>& writes, bool port, uint32_t first,
                            uint32_t last) {
  std::vector<Write> out;
  for (const Write& w : writes) {
    if (w.port == port && w.address >= first && w.address <= last) out.push_back(w);
  }
  return out;
}

// Runs the entry point alone, without a variable PPI, and reads the required order from the two
// ends of the write trace.
TEST(ModuleEntry, WindowsFirstThenEarlyInitThenTimerThenNotifications) {
  sim::ModuleWorld world;
  sim::PchDevices pch = sim::BuildPchMachine(world.machine);
  EXPECT_EQ(world.foundation.Dispatch(&ModuleEntry), pi::EFI_SUCCESS);

  const std::vector<Write> writes = sim::Writes(world.machine.trace());
  // Guards the iterator arithmetic below, which takes seven writes from the front and three from
  // the back.
  ASSERT_GT(writes.size(), 8u);
  const std::vector<Write> first(writes.begin(), writes.begin() + 7);
  const std::vector<Write> expected_first = {
      MmioW(4, EcamAddress(22, 0, 0x10), 0xFED1A001), MmioW(4, EcamAddress(22, 0, 0x04), 0x6),
      MmioW(4, EcamAddress(22, 1, 0x10), 0xFED1B001), MmioW(4, EcamAddress(22, 1, 0x04), 0x6),
      MmioW(4, EcamAddress(22, 4, 0x10), 0xFED1C001), MmioW(4, EcamAddress(22, 4, 0x04), 0x6),
      MmioW(4, EcamAddress(31, 1, 0x10), 0xFD000000),  // the early init begins
  };
  EXPECT_EQ(first, expected_first);
  // The timer's control word and count close the trace, because registering notifications writes
  // no registers.
  const std::vector<Write> last(writes.end() - 3, writes.end());
  const std::vector<Write> expected_last = {MmioW(4, SidebandAddress(0xC4, 0x31FC), 0x0),
                                            PortW(1, 0x43, 0x54), PortW(1, 0x41, 0x12)};
  EXPECT_EQ(last, expected_last);
  EXPECT_EQ(pch.pit->counter(1).mode, 2);
  EXPECT_EQ(pch.pit->counter(1).count, 0x12);
  // The mask drops address bits 15:12, the digit that differs between functions: 0xFED1A000 and
  // 0xFED1C000 both reduce to 0xFED10000. A nonzero low 12 bits would still fail.
  for (uint8_t f : {0, 4}) EXPECT_EQ(pch.dev22[f]->window_base() & 0xFFFF0FFF, 0xFED10000u);

  std::vector<pi::Guid> registered;
  for (const sim::Event& e : world.foundation.events()) {
    if (e.kind == sim::EventKind::kNotifyRegistered) registered.push_back(e.guid);
  }
  // Exactly two registrations also shows that MainSequence has not run yet, since it would add a
  // third one for the system-agent policy.
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(memcmp(&registered[0], &premem::kReadOnlyVariable2PpiGuid, 16), 0);
  EXPECT_EQ(memcmp(&registered[1], &premem::kPermanentMemoryInstalledPpiGuid, 16), 0);
  EXPECT_TRUE(world.machine.unclaimed().empty()) << world.machine.UnclaimedReport();
}

struct MainCase {
  const char* name;
  pi::BootMode mode;
  bool wake_status;
};

class MainSequenceTest : public ::testing::TestWithParam<MainCase> {};

// Drives the whole chain: ModuleEntry registers the callback, then installing the variable PPI
// runs MainSequence. The devices start with values that differ from the expected results, so a
// skipped step shows up.
TEST_P(MainSequenceTest, PowerManagementAndS3Writes) {
  const MainCase& c = GetParam();
  sim::ModuleWorld world(WithBootMode(c.mode));
  sim::PchConfig config;
  // With a wake pending, 0xA4 bit 1 would mark the wake as interrupted and the
  // boot-mode step would clear it before the sleep-type step looks at it.
  config.pmc_a4 = c.wake_status ? 0xF0 : 0xF2;
  config.pm1_status = c.wake_status ? sim::AcpiPmBlock::kWakeStatus : 0;
  // A nonzero start value shows that the sleep type is merged into the register: 0x1 must become
  // 0x1C01, not 0x1C00.
  config.pm1_control = 0x1;
  sim::PchDevices pch = sim::BuildPchMachine(world.machine, config);
  sim::SetPlainProcessor(world.machine);  // the policies read the processor
  // The register window that the system-agent policy names (flash update).
  sim::RegisterBlock sa_window{"system agent window"};
  // Starts at 0, so a 1 read back later can only come from the flash-update write.
  sa_window.Define(0x5D10, 1, 0);
  world.machine.MapMmio(0xFED10000, 0x8000, &sa_window);
  sim::BoardConfig board_config;
  board_config.fru = sim::FruImageBuilder().ProductName("Yarrin ULT").Build();
  sim::AddBoard(world.machine, pch, board_config);
  auto* post_codes = world.machine.Add<sim::PostCodePort>(world.machine.clock());
  world.machine.MapIo(sim::PostCodePort::kPort, sim::PostCodePort::kSize, post_codes);
  sim::GpioOptions gpio;
  gpio.ports = &pch.sideband;
  sim::AddGpioCommunities(world.machine, sim::GpioSeries::kH, gpio);
  // All ones here and in the next register, so the zeros expected later prove that both were
  // cleared.
  pch.acpi->Set(sim::AcpiPmBlock::kPm1Enable, 0xFFFF);
  pch.acpi->Set(sim::AcpiPmBlock::kOffset9C, 0xFFFFFFFF);
  pch.host_bridge->Set(0x80, 8, 0);
  pch.sideband[0xAE]->Set(0x720, 0xFFFFFFFF);
  ASSERT_EQ(world.foundation.Dispatch(&ModuleEntry), pi::EFI_SUCCESS);
  // Marks the end of ModuleEntry's trace entries. Without it, the early chipset writes would be
  // counted as the main sequence's own.
  const size_t mark = world.machine.trace().entries().size();
  // No test code calls MainSequence directly; this installation triggers the registered
  // notification.
  ASSERT_EQ(sim::InstallEmptyVariablePpi(world.foundation), pi::EFI_SUCCESS);
  const std::vector<Write> writes = sim::Writes(world.machine.trace(), mark);

  // The early init's decode enables already include bit 11: nothing to change.
  EXPECT_TRUE(WritesTo(writes, false, EcamAddress(31, 0, 0x82), EcamAddress(31, 0, 0x82)).empty());
  // 0x3F0F already contains 0x0800, so setting the bit and restoring the kept value give the same
  // number.
  EXPECT_EQ(pch.lpc->Get16(0x82), 0x3F0F);
  // The identified board's record is published, completed by board setup.
  auto info = world.foundation.GuidHobs(premem::kPlatformInfoHobGuid);
  ASSERT_EQ(info.size(), 1u);
  // The payload follows the 8-byte generic HOB header and the 16-byte GUID, hence 24.
  const auto* record = reinterpret_cast<const premem::PlatformInfoRecord*>(
      reinterpret_cast<const uint8_t*>(info[0]) + 24);
  // 86 is 0x56, outside the range 0x41 to 0x46, so this board does not take the GPE group step.
  EXPECT_EQ(record->board_id, 86);
  EXPECT_EQ(record->setup_done, 1);
  EXPECT_TRUE(post_codes->writes().empty());

  // Both start values end here: 0xF2 loses bit 1 and gains bit 0, while 0xF0 only gains bit 0.
  EXPECT_EQ(pch.pmc->Get8(0xA4), 0xF1) << "bit 1 cleared, bit 0 set";
  EXPECT_EQ(pch.acpi->pm1_enable(), 0);
  EXPECT_EQ(pch.acpi->offset_9c(), 0u);
  EXPECT_EQ(pch.acpi->pm1_control(), c.wake_status ? 0x1u : 0x1C01u);
  // PM1 control sits at ACPI base + 4, here 0x1804. With a wake pending the step returns before it
  // writes, so the count is 0 and not a rewrite of the old value.
  EXPECT_EQ(WritesTo(writes, true, 0x1804, 0x1807).size(), c.wake_status ? 0u : 1u);

  const bool s3 = c.mode == pi::BOOT_ON_S3_RESUME;
  // Scans the function's whole 4 KiB configuration space, so a stray write at another offset fails
  // the case too.
  const auto host_bridge = WritesTo(writes, false, EcamAddress(0, 0, 0), EcamAddress(0, 0, 0xFFF));
  const std::vector<Write> s3_writes = {MmioW(1, EcamAddress(0, 0, 0x80), 0x30),
                                        MmioW(1, EcamAddress(0, 0, 0x85), 0x33),
                                        MmioW(1, EcamAddress(0, 0, 0x86), 0x33)};
  EXPECT_EQ(host_bridge, s3 ? s3_writes : std::vector<Write>{});
  // The installed system-agent policy leads the flash-update write to its window.
  EXPECT_EQ(sa_window.Get(0x5D10), c.mode == pi::BOOT_ON_FLASH_UPDATE ? 1u : 0u);

  // The reset PPI comes last.
  std::vector<sim::InstalledPpi> ppis = world.foundation.InstalledPpis();
  // Has to stop the test on failure, because back() on an empty vector is undefined.
  ASSERT_FALSE(ppis.empty());
  EXPECT_EQ(memcmp(&ppis.back().guid, &premem::kResetPpiGuid, 16), 0);
  EXPECT_TRUE(world.machine.unclaimed().empty()) << world.machine.UnclaimedReport();
}

// S3 runs with and without a pending wake, which shows that the host bridge writes follow the boot
// mode while the sleep type follows the wake bit alone.
INSTANTIATE_TEST_SUITE_P(
    Modes, MainSequenceTest,
    ::testing::Values(MainCase{"Full", pi::BOOT_WITH_FULL_CONFIGURATION, false},
                      MainCase{"FullWakeStatus", pi::BOOT_WITH_FULL_CONFIGURATION, true},
                      MainCase{"S3", pi::BOOT_ON_S3_RESUME, true},
                      MainCase{"S3NoWake", pi::BOOT_ON_S3_RESUME, false},
                      MainCase{"FlashUpdate", pi::BOOT_ON_FLASH_UPDATE, false}),
    [](const ::testing::TestParamInfo<MainCase>& info) { return std::string(info.param.name); });

// A system-agent policy whose block 0 holds the window base at offset 16.
struct FakeSaPolicy {
  premem::ConfigBlockTableHeader header;
  // 24 bytes leave room for the block header at the start and the 32-bit base in bytes 16 to 19.
  uint8_t block0[24];
};

// Calls the notification function directly, without ModuleEntry or MainSequence, so Arrange has to
// supply what they would have prepared. Each boot mode is run with and without the platform
// record.
class OnSaPolicyTest : public ::testing::TestWithParam<pi::BootMode> {
 protected:
  // Returns void because it uses ASSERT macros, which leave only this function when they fail.
  void Arrange(bool with_platform_info) {
    pch = sim::BuildPchMachine(world.machine);
    // Early chipset setup does not run here, so the sideband window is opened by hand. With base
    // 0xFD000000, port 0xAE and offset 0x720 give 0xFDAE0720, the register that is masked.
    pch.p2sb->Set(0x10, 4, 0xFD000000);
    pch.p2sb->Set(0x04, 2, 0x2);
    pch.sideband[0xAE]->Set(0x720, 0xFFFFFFFF);
    window.Define(0x5D10, 1, 0);
    world.machine.MapMmio(0xFED10000, 0x8000, &window);

    memset(&policy, 0, sizeof policy);
    policy.header.marker = premem::kConfigBlockTableMarker;
    policy.header.block_count = 1;
    policy.header.block_offset[0] = offsetof(FakeSaPolicy, block0);
    const premem::ConfigBlockHeader block_header = {0, 1, sizeof policy.block0};
    memcpy(policy.block0, &block_header, sizeof block_header);
    const uint32_t base = 0xFED10000;
    memcpy(policy.block0 + 16, &base, 4);
    descriptor = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                  &premem::kSaPolicyPpiGuid, &policy};
    ASSERT_EQ(world.foundation.InstallPpi(&descriptor), pi::EFI_SUCCESS);
    if (with_platform_info) {
      // A zeroed record is enough: the callback checks that the HOB can be found and reads none of
      // its fields.
      premem::PlatformInfoRecord record = {};
      ASSERT_NE(peim::HobAddGuidData(&premem::kPlatformInfoHobGuid, &record, sizeof record),
                nullptr);
    }
  }

  // GetParam works in this initializer because the framework sets the parameter before it
  // constructs the fixture.
  sim::ModuleWorld world{WithBootMode(GetParam())};
  sim::PchDevices pch;
  sim::RegisterBlock window{"system agent window"};
  // The policy and its descriptor are members because the installed descriptor points at the
  // policy after Arrange has returned.
  FakeSaPolicy policy;
  pi::PpiDescriptor descriptor;
};

TEST_P(OnSaPolicyTest, S3MaskAndFlashUpdateByte) {
  Arrange(true);
  const pi::BootMode mode = GetParam();
  EXPECT_EQ(peim::OnSaPolicyInstalled(world.services(), nullptr, nullptr), pi::EFI_SUCCESS);
  const std::vector<Write> writes = sim::Writes(world.machine.trace());
  const bool s3 = mode == pi::BOOT_ON_S3_RESUME;
  const bool flash = mode == pi::BOOT_ON_FLASH_UPDATE;
  // All ones ANDed with the mask leave the mask itself, so bits 31, 26 and 9 survive.
  EXPECT_EQ(pch.sideband[0xAE]->Get(0x720), s3 ? 0x84000200u : 0xFFFFFFFFu);
  EXPECT_EQ(Contains(writes, MmioW(4, kS3MaskRegister, 0x84000200)), s3);
  EXPECT_EQ(window.Get(0x5D10), flash ? 1u : 0u);
  EXPECT_EQ(Contains(writes, MmioW(1, 0xFED15D10, 1)), flash);
  // The two special modes exclude each other, so each makes a single write and the other modes
  // make none.
  EXPECT_EQ(writes.size(), (s3 || flash) ? 1u : 0u);
  EXPECT_TRUE(world.machine.unclaimed().empty()) << world.machine.UnclaimedReport();
}

// In flash-update mode the policy is present, yet the window byte stays 0 because the failed
// platform lookup returns first.
TEST_P(OnSaPolicyTest, WithoutPlatformInfoStopsAfterTheS3Mask) {
  Arrange(false);
  const pi::BootMode mode = GetParam();
  EXPECT_EQ(peim::OnSaPolicyInstalled(world.services(), nullptr, nullptr), pi::EFI_NOT_FOUND);
  EXPECT_EQ(pch.sideband[0xAE]->Get(0x720),
            mode == pi::BOOT_ON_S3_RESUME ? 0x84000200u : 0xFFFFFFFFu);
  EXPECT_EQ(window.Get(0x5D10), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, OnSaPolicyTest,
                         ::testing::Values(pi::BOOT_WITH_FULL_CONFIGURATION, pi::BOOT_ON_S3_RESUME,
                                           pi::BOOT_ON_FLASH_UPDATE, pi::BOOT_ON_S4_RESUME),
                         [](const testing::TestParamInfo<pi::BootMode>& info) -> std::string {
                           switch (info.param) {
                             case pi::BOOT_WITH_FULL_CONFIGURATION:
                               return "FullConfiguration";
                             case pi::BOOT_ON_S3_RESUME:
                               return "S3Resume";
                             case pi::BOOT_ON_FLASH_UPDATE:
                               return "FlashUpdate";
                             case pi::BOOT_ON_S4_RESUME:
                               return "S4Resume";
                             default:
                               return "Mode" + std::to_string(info.param);
                           }
                         });

}  // namespace
