// A whole boot with variables: the system-agent policy PPI appears with the
// table the update filled, and the memory HOBs beside it.
#include <gtest/gtest.h>
#include <string.h>

#include "foundation/config_block.h"
#include "platform/module_entry.h"
#include "premem/guids.h"
#include "premem/meminit_services.h"
#include "premem/memory_type_info.h"
#include "premem/sa_config_blocks.h"
#include "premem/sa_inputs.h"
#include "sim/machine/board/board_machine.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/machine/gpio/gpio_communities.h"
#include "sim/ppis/variable_ppi.h"
#include "sim/testing/module_world.h"
#include "sim/testing/processor_stub.h"

namespace {

// Feeds a boot with two variables and a CMOS byte and checks where they end up. All inputs are in
// place before the variable PPI is installed, because that installation starts the main sequence.
// The test then locates the policy table, fetches single blocks from it by id, and finally looks
// at the HOBs and the CMOS byte. The one block pointer is reused for each lookup, and an ASSERT on
// each status keeps a stale pointer from being read as another block type.
TEST(SaPolicyBoot, PpiCarriesTheUpdatedTableAndTheMemoryHobsExist) {
  sim::ModuleWorld world;
  sim::PchDevices pch = sim::BuildPchMachine(world.machine);
  sim::AddBoard(world.machine, pch);  // "Yarrin ULT": board 86
  sim::GpioOptions gpio;
  gpio.ports = &pch.sideband;
  sim::AddGpioCommunities(world.machine, sim::GpioSeries::kH, gpio);
  sim::SetPlainProcessor(world.machine);
  world.machine.costs().pause_ns = 10000;
  pch.cmos->Set(0x40, 0x01);

  sim::VariablePpi variables;
  // Six little-endian 32-bit words with the distinct values 1 to 6, so the expected result below
  // shows which source word landed in which place.
  variables.Set(premem::kS3MemoryVariable, premem::kS3MemoryVariableGuid, 7,
                {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0});
  variables.Set(premem::kMemoryConfigVariable, premem::kMemoryConfigVariableGuid, 7, {9, 8, 7});
  ASSERT_EQ(world.foundation.Dispatch(&ModuleEntry), pi::EFI_SUCCESS);
  ASSERT_EQ(variables.Install(world.foundation), pi::EFI_SUCCESS);

  pi::PpiDescriptor* descriptor = nullptr;
  void* table = nullptr;
  ASSERT_EQ(world.foundation.LocatePpi(&premem::kSaPolicyPpiGuid, 0, &descriptor, &table),
            pi::EFI_SUCCESS);
  void* block = nullptr;
  ASSERT_EQ(peim::GetConfigBlock(table, premem::kSaMiscConfigId, &block), pi::EFI_SUCCESS);
  const auto* misc = static_cast<const premem::SaMiscConfig*>(block);
  EXPECT_EQ(misc->byte48, 5);
  EXPECT_EQ(misc->word36, 0x02000000u);
  EXPECT_EQ(misc->word56, 0x290u);
  uint32_t s3[5];
  memcpy(s3, misc->s3_memory, sizeof s3);
  // The order is not that of the variable: the record holds source words 0, 1, 4, 5 and 2, and the
  // value 4 of word 3 is not among these five.
  EXPECT_EQ(std::vector<uint32_t>(s3, s3 + 5), (std::vector<uint32_t>{1, 2, 5, 6, 3}));
  ASSERT_NE(misc->memory_config_data, 0u);
  // The field holds the address of the data as an integer, hence the cast through uintptr_t and
  // the check for zero before it is followed.
  EXPECT_EQ(
      memcmp(reinterpret_cast<const void*>(uintptr_t(misc->memory_config_data)), "\x09\x08\x07", 3),
      0);

  ASSERT_EQ(peim::GetConfigBlock(table, premem::kConfigBlock4Id, &block), pi::EFI_SUCCESS);
  const auto* block4 = static_cast<const premem::ConfigBlock4*>(block);
  EXPECT_EQ(block4->word96, 100000000u);
  EXPECT_EQ(block4->byte64, 3);
  EXPECT_EQ(block4->byte196, 0xAA);
  EXPECT_EQ(block4->word90, 12488);

  ASSERT_EQ(peim::GetConfigBlock(table, premem::kMemoryInitServiceTableId, &block),
            pi::EFI_SUCCESS);
  const auto* services = static_cast<const premem::MemoryInitServiceTable*>(block);
  // The mask leaves other flags out of the comparison.
  EXPECT_EQ(services->flags & premem::kMemoryClearRequested, 1u);
  // 0x24C04000 is 588 MiB plus 16 KiB.
  EXPECT_EQ(services->reserve_size, 0x24C04000u);
  // The CMOS request was consumed.
  EXPECT_EQ(pch.cmos->Get(0x40), 0x00);

  EXPECT_EQ(world.foundation.GuidHobs(premem::kMemoryTypeInformationGuid).size(), 1u);
  // ASSERT, because the next statement takes element 0 of the same list.
  ASSERT_EQ(world.foundation.GuidHobs(premem::kGraphicsPresenceHobGuid).size(), 1u);
  const auto* presence = reinterpret_cast<const uint8_t*>(
                             world.foundation.GuidHobs(premem::kGraphicsPresenceHobGuid)[0]) +
                         sizeof(pi::GuidHob);
  EXPECT_EQ(*presence, 0) << "no device 0:2.0 on this machine";
  EXPECT_TRUE(world.machine.unclaimed().empty()) << world.machine.UnclaimedReport();
}

}  // namespace
