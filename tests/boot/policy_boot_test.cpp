// A whole boot publishes the policy PPIs: in their order, after the boot mode
// and before the reset PPI, with records that consumers can use as they are.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "foundation/config_block.h"
#include "platform/module_entry.h"
#include "premem/boot_mode.h"
#include "premem/guids.h"
#include "premem/meminit_services.h"
#include "premem/platform_info.h"
#include "premem/policy_ppis.h"
#include "premem/sa_config_blocks.h"
#include "sim/machine/board/board_machine.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/machine/gpio/gpio_communities.h"
#include "sim/testing/module_world.h"
#include "sim/testing/processor_stub.h"
#include "sim/testing/variable_stub.h"

namespace {

// Boots a machine with a board and an empty variable store, then inspects what was installed. The
// PolicyBoot constructor runs the whole boot, so each test starts from a finished one and only
// reads results. One test walks the list of installed PPIs and maps each GUID to its place in this
// table to check order and adjacency; the other follows the interface pointers into the records
// and calls some of the service functions. The position of an entry here is the number the order
// test uses.
const pi::Guid* const kPolicyOrder[] = {
    &premem::kEarlyResourcePolicyPpiGuid, &premem::kPchPolicyPpiGuid, &premem::kCpuPolicyPpiGuid,
    &premem::kFlagsPolicyPpiGuid,         &premem::kSaPolicyPpiGuid,  &premem::kMePolicyPpiGuid,
};

bool Same(const pi::Guid& a, const pi::Guid& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Position in the fixed policy order, or -1 for another PPI.
int PolicyIndex(const pi::Guid& guid) {
  // The bound is the number of entries in kPolicyOrder and has to change together with the table.
  for (int i = 0; i < 6; ++i) {
    if (Same(guid, *kPolicyOrder[i])) return i;
  }
  return -1;
}

struct PolicyBoot {
  PolicyBoot() {
    sim::PchConfig config;
    config.io_decode_open_at_reset = false;
    pch = sim::BuildPchMachine(world.machine, config);
    sim::AddBoard(world.machine, pch);
    sim::GpioOptions gpio;
    // The GPIO options keep a pointer into pch, which is a member and not a local, so it stays
    // valid after the constructor returns.
    gpio.ports = &pch.sideband;
    sim::AddGpioCommunities(world.machine, sim::GpioSeries::kH, gpio);
    sim::SetPlainProcessor(world.machine);
    // Comes after SetPlainProcessor so that this leaf 1 value is the one in force during the boot.
    // By the CPUID layout 0x000806E9 is family 6, model 0x8E, stepping 9.
    world.machine.SetCpuid(1, 0x000806E9, 0, 0, 0);
    world.machine.costs().pause_ns = 10000;
    // EXPECT rather than ASSERT: a fatal assertion returns from the function with a void
    // expression, which a constructor does not allow.
    EXPECT_EQ(world.foundation.Dispatch(&ModuleEntry), pi::EFI_SUCCESS);
    EXPECT_EQ(sim::InstallEmptyVariablePpi(world.foundation), pi::EFI_SUCCESS);
  }
  const void* Interface(const pi::Guid& guid) const {
    for (const sim::InstalledPpi& p : world.foundation.InstalledPpis()) {
      if (Same(p.guid, guid)) return p.interface;
    }
    return nullptr;
  }
  sim::ModuleWorld world;
  sim::PchDevices pch;
};

TEST(PolicyBoot, PoliciesAppearInOrderBetweenTheBootModeAndTheResetPpi) {
  PolicyBoot boot;
  const std::vector<sim::InstalledPpi> ppis = boot.world.foundation.InstalledPpis();
  int last_policy = -1;
  // The start values make a missing PPI fail the checks below: without a boot mode PPI,
  // boot_mode_at stays at size(), which is not less than first_at, and without a reset PPI,
  // reset_at stays 0, which is not greater than last_at.
  size_t first_at = ppis.size(), last_at = 0, reset_at = 0, boot_mode_at = ppis.size();
  std::vector<int> seen;
  for (size_t i = 0; i < ppis.size(); ++i) {
    const int index = PolicyIndex(ppis[i].guid);
    if (Same(ppis[i].guid, premem::kResetPpiGuid)) reset_at = i;
    if (Same(ppis[i].guid, premem::kMasterBootModePpiGuid)) boot_mode_at = i;
    if (index < 0) continue;
    // Strictly greater, so a policy installed twice fails as well as one out of order. Gaps pass:
    // 0, 3, 4, 5 is a valid sequence here.
    EXPECT_GT(index, last_policy) << "policy " << index << " out of order";
    last_policy = index;
    seen.push_back(index);
    first_at = std::min(first_at, i);
    last_at = std::max(last_at, i);
    EXPECT_EQ(ppis[i].descriptor->flags, 0x80000010u);
  }
  // The policies built here are always there; PCH and CPU when their steps create records.
  for (int required : {0, 3, 4, 5}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), required), seen.end()) << "policy " << required;
  }
  // Adjacent policies span as many positions as were seen: six of them at 5 to 10 give 10 - 5 + 1
  // = 6, and a foreign PPI in between would make the span larger.
  EXPECT_EQ(last_at - first_at + 1, seen.size()) << "nothing else between the policies";
  EXPECT_LT(boot_mode_at, first_at) << "the boot mode is published before the policies";
  EXPECT_GT(reset_at, last_at) << "the reset PPI comes after the policies";
  EXPECT_TRUE(boot.world.machine.unclaimed().empty()) << boot.world.machine.UnclaimedReport();
}

TEST(PolicyBoot, RecordsCarryTheBoardAndTheServiceTableWorks) {
  PolicyBoot boot;
  auto info_hobs = boot.world.foundation.GuidHobs(premem::kPlatformInfoHobGuid);
  ASSERT_EQ(info_hobs.size(), 1u);
  const auto* info = reinterpret_cast<const premem::PlatformInfoRecord*>(
      reinterpret_cast<const uint8_t*>(info_hobs[0]) + sizeof(pi::GuidHob));

  const auto* early = static_cast<const premem::EarlyResourcePolicy*>(
      boot.Interface(premem::kEarlyResourcePolicyPpiGuid));
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(early->flags, uint32_t(info->not_identified & 1));
  EXPECT_EQ(early->mmio_base, 0xFE600000u);

  const void* table = boot.Interface(premem::kSaPolicyPpiGuid);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(static_cast<const premem::ConfigBlockTableHeader*>(table)->block_count, 10);
  void* block = nullptr;
  ASSERT_EQ(peim::GetConfigBlock(table, premem::kSaMiscConfigId, &block), pi::EFI_SUCCESS);
  EXPECT_EQ(static_cast<const premem::SaMiscConfig*>(block)->register_window_base, 0xFED10000u);
  ASSERT_EQ(peim::GetConfigBlock(table, premem::kMemoryInitServiceTableId, &block),
            pi::EFI_SUCCESS);
  const auto* services = static_cast<const premem::MemoryInitServiceTable*>(block);
  EXPECT_EQ(services->header.revision, 9);
  ASSERT_NE(services->spd_images, nullptr);
  EXPECT_EQ(services->spd_images[2], 0xF1);
  // The same byte 2, one step of 1024 bytes further on.
  EXPECT_EQ(services->spd_images[1024 + 2], 0xF1);

  // The memory initialization code calls back through the slots.
  ASSERT_NE(services->services.pci_cf8_address, nullptr);
  // Enable bit 0x80000000, device 31 << 11 = 0xF800, function 4 << 8 = 0x400 and register 0x20 add
  // up to 0x8000FC20.
  EXPECT_EQ(services->services.pci_cf8_address(0, 31, 4, 0x20), 0x8000FC20u);
  // 0xF8000 is device 31 << 15, function 0, and offset 2 is the PCI device id. The slot's result
  // is compared with the LPC model's own register, so no id is fixed here.
  EXPECT_EQ(services->services.reg_read16(0xE0000000 + 0xF8000 + 2), boot.pch.lpc->Get16(2))
      << "LPC device id through the register slot";
  uint64_t remainder = 0;
  // The dividend does not fit in 32 bits, so a service that truncated it would give a wrong
  // quotient.
  EXPECT_EQ(services->services.div64x64(1000000000007ull, 1000, &remainder), 1000000000ull);
  EXPECT_EQ(remainder, 7u);
}

}  // namespace
