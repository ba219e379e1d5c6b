// A whole boot through memory discovery: the main sequence runs, then the
// memory initialization module installs permanent memory, and the module's
// notification sets the caches and reports the fixed ranges.
#include <gtest/gtest.h>

#include <vector>

#include "pi/pi_hob.h"
#include "platform/module_entry.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/ppis/cache_ppi.h"
#include "sim/testing/module_world.h"
#include "sim/testing/variable_stub.h"

namespace {

using Cache = sim::CachePpi;

std::vector<const pi::HobHeader*> HobsOfType(const sim::PeiFoundation& f, uint16_t type) {
  std::vector<const pi::HobHeader*> out;
  for (const pi::HobHeader* h : f.Hobs()) {
    if (h->type == type) out.push_back(h);
  }
  return out;
}

struct MemoryBoot {
  explicit MemoryBoot(const sim::PchConfig& config = sim::PchConfig()) {
    pch = sim::BuildPchMachine(world.machine, config);
    world.machine.costs().pause_ns = 10000;
    world.machine.SetCpuid(0x80000000, 0x80000008, 0, 0, 0);
    world.machine.SetCpuid(0x80000008, 0x3027, 0, 0, 0);
  }
  void Run() {
    EXPECT_EQ(world.foundation.Dispatch(&ModuleEntry), pi::EFI_SUCCESS);
    EXPECT_EQ(cache.Install(world.foundation), pi::EFI_SUCCESS);
    EXPECT_EQ(sim::InstallEmptyVariablePpi(world.foundation), pi::EFI_SUCCESS);
    ASSERT_TRUE(HobsOfType(world.foundation, pi::HOB_TYPE_CPU).empty()) << "before memory";
    // 2 GiB of system memory from 1 MiB.
    EXPECT_EQ(world.foundation.InstallPermanentMemory(0x100000, 0x80000000), pi::EFI_SUCCESS);
  }

  sim::ModuleWorld world;
  sim::PchDevices pch;
  Cache cache;
};

TEST(MemoryBoot, MemoryDiscoveryCachesMemoryAndReportsTheFixedRanges) {
  MemoryBoot boot;
  boot.Run();
  const sim::PeiFoundation& f = boot.world.foundation;

  EXPECT_EQ(boot.cache.active(),
            (std::vector<Cache::Record>{Cache::SetRange(0xFF700000, 0x900000, 5),
                                        Cache::SetRange(0, 0x90000000, 6),
                                        Cache::SetRange(0x80100000, 0x0FF00000, 0)}));
  const auto cpu = HobsOfType(f, pi::HOB_TYPE_CPU);
  ASSERT_EQ(cpu.size(), 1u);
  EXPECT_EQ(reinterpret_cast<const pi::CpuHob*>(cpu[0])->memory_space_bits, 39);
  // The foundation's system-memory resource plus the eight reserved ranges.
  const auto resources = HobsOfType(f, pi::HOB_TYPE_RESOURCE_DESCRIPTOR);
  ASSERT_EQ(resources.size(), 9u);
  EXPECT_EQ(reinterpret_cast<const pi::ResourceHob*>(resources[1])->physical_start, 0xE0000000u);
  EXPECT_EQ(reinterpret_cast<const pi::ResourceHob*>(resources[8])->physical_start, 0xFF700000u);
  EXPECT_EQ(HobsOfType(f, pi::HOB_TYPE_MEMORY_ALLOCATION).size(), 8u);
  EXPECT_TRUE(boot.world.machine.unclaimed().empty()) << boot.world.machine.UnclaimedReport();
}

TEST(MemoryBoot, S3ResumeCachesMemoryButReportsNoRange) {
  sim::PchConfig config;  // woken from S3: wake status with sleep type 5
  config.pm1_status = 0x8000;
  config.pm1_control = 0x1400;
  MemoryBoot boot(config);
  boot.Run();
  const sim::PeiFoundation& f = boot.world.foundation;
  ASSERT_EQ(f.boot_mode(), pi::BOOT_ON_S3_RESUME);
  EXPECT_EQ(boot.cache.active().size(), 3u);
  EXPECT_EQ(HobsOfType(f, pi::HOB_TYPE_CPU).size(), 1u);
  EXPECT_EQ(HobsOfType(f, pi::HOB_TYPE_RESOURCE_DESCRIPTOR).size(), 1u);
  EXPECT_TRUE(HobsOfType(f, pi::HOB_TYPE_MEMORY_ALLOCATION).empty());
}

}  // namespace
