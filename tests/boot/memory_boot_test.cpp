// A whole boot through memory discovery: the main sequence publishes the
// system-agent policy, the memory initialization code (played by the test)
// calls services of its memory-init service table, then installs permanent
// memory, and the module's notification sets the caches and reports the
// fixed ranges.
#include <gtest/gtest.h>

#include <vector>

#include "pi/pi_hob.h"
#include "platform/module_entry.h"
#include "premem/guids.h"
#include "premem/meminit_services.h"
#include "premem/sa_config_blocks.h"
#include "premem/spd_range.h"
#include "sim/machine/board/board_machine.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/machine/gpio/gpio_communities.h"
#include "sim/machine/post_code.h"
#include "sim/machine/smbus/spd_eeprom.h"
#include "sim/ppis/cache_ppi.h"
#include "sim/testing/module_world.h"
#include "sim/testing/processor_stub.h"
#include "sim/testing/variable_stub.h"

namespace {

using Cache = sim::CachePpi;

// Keeps the order in which the foundation lists its HOBs; the checks by index further down depend
// on it.
std::vector<const pi::HobHeader*> HobsOfType(const sim::PeiFoundation& f, uint16_t type) {
  std::vector<const pi::HobHeader*> out;
  for (const pi::HobHeader* h : f.Hobs()) {
    if (h->type == type) out.push_back(h);
  }
  return out;
}

// Neighbouring bytes differ (0x3C, 0x3D, 0x3E and so on), so data copied to a shifted position
// shows up in the comparison. The cast keeps the low byte, so the pattern repeats after 256 bytes.
// Bytes 2 and 387 are then overwritten with values the SPD reader is to recognize.
std::vector<uint8_t> Ddr4Spd() {
  std::vector<uint8_t> image(premem::kSpdSize);
  for (uint32_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i ^ 0x3C);
  image[2] = premem::kSpdTypeDdr4;
  image[387] = 0x20;  // a profile header of a known revision
  return image;
}

// The set-up follows the dependencies: the board needs the PCH devices, the GPIO communities need
// the sideband ports, and the SPD EEPROM hangs on the board's SMBus host. The PCH configuration is
// a parameter because it must be known before the machine is built, as the S3 test needs.
struct MemoryBoot {
  explicit MemoryBoot(const sim::PchConfig& config = sim::PchConfig()) {
    pch = sim::BuildPchMachine(world.machine, config);
    board = sim::AddBoard(world.machine, pch);
    sim::GpioOptions gpio;
    gpio.ports = &pch.sideband;
    sim::AddGpioCommunities(world.machine, sim::GpioSeries::kH, gpio);
    // 0x50 is the 7-bit SMBus address. The page select target is there because one SMBus command
    // byte reaches only 256 bytes, and the profile header lies at 384.
    spd = board.smbus_host->AddTarget<sim::SpdEeprom>(0x50, sim::AddSpdPageSelect(board.smbus_host),
                                                      Ddr4Spd());
    post_codes = world.machine.Add<sim::PostCodePort>(world.machine.clock());
    world.machine.MapIo(sim::PostCodePort::kPort, sim::PostCodePort::kSize, post_codes);
    world.machine.costs().pause_ns = 10000;
    sim::SetPlainProcessor(world.machine);
    // Reports 0x80000008 as the highest extended leaf, which tells a reader that the next one
    // exists.
    world.machine.SetCpuid(0x80000000, 0x80000008, 0, 0, 0);
    // The low byte, 0x27, is the number of physical address bits: 39, the value the CPU HOB is
    // checked for below.
    world.machine.SetCpuid(0x80000008, 0x3027, 0, 0, 0);
  }
  // The cache PPI goes in before the variable PPI, because installing the latter runs the main
  // sequence. Variables all read as not found, so the policies come from defaults.
  void RunMainSequence() {
    EXPECT_EQ(world.foundation.Dispatch(&ModuleEntry), pi::EFI_SUCCESS);
    EXPECT_EQ(cache.Install(world.foundation), pi::EFI_SUCCESS);
    EXPECT_EQ(sim::InstallEmptyVariablePpi(world.foundation), pi::EFI_SUCCESS);
  }
  // Block 5 of the published system-agent policy, found as the memory
  // initialization code finds it.
  const premem::MemoryInitServiceTable* ServiceTable() {
    void* ppi = nullptr;
    if (world.foundation.LocatePpi(&premem::kSaPolicyPpiGuid, 0, nullptr, &ppi) !=
        pi::EFI_SUCCESS) {
      return nullptr;
    }
    const auto* header = static_cast<const premem::ConfigBlockTableHeader*>(ppi);
    // Offsets count from the start of the table, and a block is recognized by its id, so its
    // position in the table does not matter. Null means that the policy or the block is absent.
    for (uint32_t i = 0; i < header->block_count; ++i) {
      const auto* block = reinterpret_cast<const premem::ConfigBlockHeader*>(
          static_cast<const uint8_t*>(ppi) + header->block_offset[i]);
      if (block->block_id == premem::kMemoryInitServiceTableId) {
        return reinterpret_cast<const premem::MemoryInitServiceTable*>(block);
      }
    }
    return nullptr;
  }
  // Call this after RunMainSequence: the module's notification has to be registered before memory
  // arrives.
  void InstallMemory() {
    // 2 GiB of system memory from 1 MiB.
    EXPECT_EQ(world.foundation.InstallPermanentMemory(0x100000, 0x80000000), pi::EFI_SUCCESS);
  }

  // Declared first, so the world is built before the other members and destroyed after them. The
  // raw pointers below refer to devices added to its machine and are not deleted here.
  sim::ModuleWorld world;
  sim::PchDevices pch;
  sim::BoardDevices board;
  sim::SpdEeprom* spd = nullptr;
  sim::PostCodePort* post_codes = nullptr;
  Cache cache;
};

TEST(MemoryBoot, MemoryInitCodeReadsSpdAndTheClockThroughTheServiceTable) {
  MemoryBoot boot;
  boot.RunMainSequence();
  // The clock registers hold BCD, in the order second, minute, hour, day, month, year: 08:15:30 on
  // 22 December 2026. The hour and the year are checked below.
  boot.pch.cmos->SetTime(0x30, 0x15, 0x08, 0x22, 0x12, 0x26);
  boot.pch.cmos->Set(0x8E, 0x77);
  const premem::MemoryInitServiceTable* table = boot.ServiceTable();
  ASSERT_NE(table, nullptr);
  const premem::MemoryInitServices& svc = table->services;
  // The main sequence leaves the SMBus controller closed; the memory
  // initialization code opens it at the I/O base the policy names.
  boot.pch.smbus->Set(sim::SmbusFunction::kHostBase, 4, 0xEFA0 | 1);
  boot.pch.smbus->Set(sim::PciConfigSpace::kCommand, 2, sim::PciConfigSpace::kCommandIoSpace);
  // Comes after both register writes, so that the mapping is made with the new base and with I/O
  // decoding enabled.
  boot.pch.smbus->Remap();

  // SPD bytes 0-127 and the profile header at 384 on the DDR4 module at 0x50.
  const premem::SpdRangeEntry ranges[] = {{0, 127, 0x01, {}}, {384, 390, 0x01, {}}};
  std::vector<uint8_t> buffer(premem::kSpdSize, 0);
  // The service takes the address in 8-bit form, 0x50 << 1 = 0xA0, and the size of the range list
  // in bytes, not entries.
  EXPECT_EQ(svc.read_spd(0, 0xA0, buffer.data(), nullptr, 0, ranges, sizeof ranges, nullptr, 0),
            1u);
  const std::vector<uint8_t> image = Ddr4Spd();
  // Range ends are inclusive: 0 to 127 gives 128 bytes, and 384 to 390 gives 7, hence the end at
  // 391.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 128, buffer.begin()));
  EXPECT_TRUE(std::equal(image.begin() + 384, image.begin() + 391, buffer.begin() + 384));

  uint8_t s = 0, m = 0, h = 0, d = 0, mo = 0;
  uint16_t y = 0;
  EXPECT_EQ(svc.rtc_time(&s, &m, &h, &d, &mo, &y), 2026);
  EXPECT_EQ(h, 8);
  EXPECT_EQ(svc.cmos_read(0x8E), 0x77);

  std::vector<uint8_t> memory_init_data(0x2500, 0);
  EXPECT_EQ(svc.checkpoint(memory_init_data.data(), 0xD4A1), 0xD4A1u);
  // Has to be an ASSERT, since back() on an empty list is undefined. The last write is the low
  // byte of the checkpoint: 0xD4A1 ends with 0xA1.
  ASSERT_GE(boot.post_codes->writes().size(), 2u);
  EXPECT_EQ(boot.post_codes->writes().back().value, 0xA1u);
  EXPECT_EQ(svc.stage_hook(memory_init_data.data(), 0x43), pi::EFI_SUCCESS);
}

TEST(MemoryBoot, MemoryDiscoveryCachesMemoryAndReportsTheFixedRanges) {
  MemoryBoot boot;
  boot.RunMainSequence();
  // Shows that the main sequence alone adds no CPU HOB, so the one found later comes from memory
  // discovery.
  ASSERT_TRUE(HobsOfType(boot.world.foundation, pi::HOB_TYPE_CPU).empty()) << "before memory";
  boot.InstallMemory();
  const sim::PeiFoundation& f = boot.world.foundation;

  // Memory ends at 0x100000 + 0x80000000 = 0x80100000. The second range runs on to 0x90000000, and
  // the third covers exactly the excess: 0x80100000 + 0x0FF00000 = 0x90000000. The first ends at 4
  // GiB.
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
  // Index 0 is the foundation's own resource, so 1 and 8 are the first and the last of the
  // reserved ranges.
  EXPECT_EQ(reinterpret_cast<const pi::ResourceHob*>(resources[1])->physical_start, 0xE0000000u);
  EXPECT_EQ(reinterpret_cast<const pi::ResourceHob*>(resources[8])->physical_start, 0xFF700000u);
  EXPECT_EQ(HobsOfType(f, pi::HOB_TYPE_MEMORY_ALLOCATION).size(), 8u);
  EXPECT_TRUE(boot.world.machine.unclaimed().empty()) << boot.world.machine.UnclaimedReport();
}

TEST(MemoryBoot, S3ResumeCachesMemoryButReportsNoRange) {
  sim::PchConfig config;  // woken from S3: wake status with sleep type 5
  config.pm1_status = 0x8000;
  // The sleep type sits in bits 10 to 12: 5 << 10 = 0x1400. The wake status is bit 15, 0x8000.
  config.pm1_control = 0x1400;
  MemoryBoot boot(config);
  boot.RunMainSequence();
  boot.InstallMemory();
  const sim::PeiFoundation& f = boot.world.foundation;
  // Checked before the counts, which mean nothing unless the module took this for a resume.
  ASSERT_EQ(f.boot_mode(), pi::BOOT_ON_S3_RESUME);
  EXPECT_EQ(boot.cache.active().size(), 3u);
  EXPECT_EQ(HobsOfType(f, pi::HOB_TYPE_CPU).size(), 1u);
  // The one resource left is the system memory that the foundation reports itself.
  EXPECT_EQ(HobsOfType(f, pi::HOB_TYPE_RESOURCE_DESCRIPTOR).size(), 1u);
  EXPECT_TRUE(HobsOfType(f, pi::HOB_TYPE_MEMORY_ALLOCATION).empty());
}

}  // namespace
