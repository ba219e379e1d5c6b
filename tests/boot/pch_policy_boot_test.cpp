// A whole boot from bare reset publishes PchPolicyPpi second, with the PCH
// record built from the compiled-in options, the board and the PCH models.
#include <gtest/gtest.h>
#include <string.h>

#include "platform/module_entry.h"
#include "premem/guids.h"
#include "premem/pch_policy.h"
#include "sim/machine/board/board_machine.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/machine/gpio/gpio_communities.h"
#include "sim/testing/module_world.h"
#include "sim/testing/processor_stub.h"
#include "sim/testing/variable_stub.h"

namespace {

TEST(PchPolicyBoot, ColdBootInstallsTheRecordSecond) {
  sim::ModuleWorld world;
  sim::PchConfig config;
  config.io_decode_open_at_reset = false;
  sim::PchDevices pch = sim::BuildPchMachine(world.machine, config);
  sim::AddBoard(world.machine, pch);  // the FRU names board 86
  sim::GpioOptions gpio;
  gpio.ports = &pch.sideband;
  sim::AddGpioCommunities(world.machine, sim::GpioSeries::kH, gpio);
  sim::SetPlainProcessor(world.machine);  // the policies read the processor
  ASSERT_EQ(world.foundation.Dispatch(&ModuleEntry), pi::EFI_SUCCESS);
  ASSERT_EQ(sim::InstallEmptyVariablePpi(world.foundation), pi::EFI_SUCCESS);

  const std::vector<sim::InstalledPpi> ppis = world.foundation.InstalledPpis();
  const premem::PchPolicy* policy = nullptr;
  size_t pch_index = 0;
  size_t early_index = 0;
  for (size_t i = 0; i < ppis.size(); ++i) {
    if (memcmp(&ppis[i].guid, &premem::kEarlyResourcePolicyPpiGuid, 16) == 0) early_index = i;
    if (memcmp(&ppis[i].guid, &premem::kPchPolicyPpiGuid, 16) != 0) continue;
    ASSERT_EQ(policy, nullptr) << "installed once";
    policy = static_cast<const premem::PchPolicy*>(ppis[i].interface);
    pch_index = i;
    EXPECT_EQ(ppis[i].flags, 0x80000010u);
  }
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(pch_index, early_index + 1) << "right after the early-resource policy";

  // H series of the latest stepping, LAN usable, "PciePwrMgmt" absent.
  EXPECT_EQ(policy->revision, 18);
  EXPECT_EQ(policy->field_002, 0x1800);
  EXPECT_EQ(policy->smbus_io_base, 0xEFA0);
  EXPECT_EQ(policy->field_abc & 0x7, 0x7u);
  EXPECT_EQ(policy->field_b9c & 1, 1u);
  EXPECT_EQ(policy->interrupt_count, 47);
  for (uint32_t n = 0; n < premem::kPchMaxRootPorts; ++n) {
    EXPECT_EQ(policy->root_ports[n].flags & ~0xF800u, 0x02020025u) << "root port " << n;
    EXPECT_EQ(policy->root_ports[n].field_10, 4) << "root port " << n;
  }
  // Board 86: no assignments, the USB bytes of family 2, the generic tuning.
  EXPECT_EQ(policy->field_abc & 0xF80, 0u);
  const uint8_t family2[4] = {7, 0, 2, 1};
  EXPECT_EQ(memcmp(policy->usb.usb2[0].field_8, family2, 4), 0);
  EXPECT_EQ(policy->root_port_lane_tuning[0].word0, 0x11u);
  EXPECT_EQ(policy->sata_lane_tuning[0].word0, 0x24000u);
  EXPECT_EQ(policy->field_d5c, 0u);
  EXPECT_EQ(policy->field_aa0, 1u);
  EXPECT_TRUE(world.machine.unclaimed().empty()) << world.machine.UnclaimedReport();
}

}  // namespace
