// Whole boots with the memory-initialization client: what it read through the
// memory-init services per slot, the modules it decoded, the memory map it
// published, and that a copy of it compiled with other flags gets the same
// results from every slot it calls.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pi/pi_hob.h"
#include "premem/cache_ppi.h"
#include "premem/config_block.h"
#include "premem/guids.h"
#include "sim/foundation/guid.h"
#include "sim/machine/smbus/ddr4_spd.h"
#include "sim/report/boot_facts.h"
#include "sim/report/reports.h"
#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"
#include "sim/testing/temp_dir.h"

extern "C" MemInitStatus MemInitClientRunOther(const void* const* pei_services,
                                               const MemInitClientConfig* config,
                                               MemInitClientResult* result);

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kConfigWindow = 0xE0000000;

struct Booted {
  std::unique_ptr<sim::BootRun> run;
  sim::BootFacts facts;
};

Booted Boot(const sim::Scenario& scenario, sim::BootRun::MemoryInitRunner runner = nullptr) {
  Booted b;
  b.run = std::make_unique<sim::BootRun>(scenario);
  if (runner) b.run->set_memory_init_runner(std::move(runner));
  b.run->Run();
  b.facts = sim::CollectFacts(*b.run);
  return b;
}

sim::Scenario Load(const std::string& file) {
  return file.empty() ? sim::Scenario()
                      : sim::LoadScenarioFile(std::string(PREMEM_SCENARIO_DIR) + "/" + file);
}

// The ReserveSize word of block 5 in the published SaPolicyPpi record.
uint64_t PolicyReserveSize(const sim::BootFacts& f) {
  for (const sim::PpiFact& p : f.ppis) {
    if (!sim::SameGuid(p.guid, premem::kSaPolicyPpiGuid)) continue;
    const std::vector<uint8_t>& b = p.record.bytes;
    premem::ConfigBlockTableHeader table;
    memcpy(&table, b.data(), sizeof table);
    for (uint32_t i = 0; i < table.block_count; ++i) {
      premem::ConfigBlockHeader block;
      memcpy(&block, b.data() + table.block_offset[i], sizeof block);
      uint64_t reserve = 0;
      if (block.block_id == 5)
        memcpy(&reserve, b.data() + table.block_offset[i] + 0xF0, sizeof reserve);
      if (block.block_id == 5) return reserve;
    }
  }
  ADD_FAILURE() << "no SaPolicyPpi with block 5";
  return 0;
}

struct Range {
  uint32_t type;
  uint64_t base, length;
};

// The system-memory and reserved resource HOBs below the fixed windows (what
// a memory-init publishes), in list order.
std::vector<Range> MemoryHobs(const sim::BootFacts& f) {
  std::vector<Range> out;
  for (const sim::HobFact& h : f.hobs) {
    if (h.type != pi::HOB_TYPE_RESOURCE_DESCRIPTOR || h.bytes.size() < sizeof(pi::ResourceHob))
      continue;
    pi::ResourceHob r;
    memcpy(&r, h.bytes.data(), sizeof r);
    if (r.resource_type != pi::RESOURCE_SYSTEM_MEMORY &&
        r.resource_type != pi::RESOURCE_MEMORY_RESERVED)
      continue;
    if (r.resource_type == pi::RESOURCE_MEMORY_RESERVED && r.physical_start >= kConfigWindow &&
        r.physical_start < 4 * kGiB) {
      continue;
    }
    out.push_back({r.resource_type, r.physical_start, r.resource_length});
  }
  return out;
}

const sim::MemorySlotSpec* ScenarioSlot(const sim::Scenario& s, uint8_t address_byte,
                                        size_t* index) {
  for (size_t i = 0; i < s.memory.slots.size(); ++i) {
    if (uint8_t(s.memory.slots[i].address << 1) == address_byte) {
      *index = i;
      return &s.memory.slots[i];
    }
  }
  return nullptr;
}

struct MemoryCase {
  const char* file;  // "" for the built-in default
  uint8_t states[MEMINIT_CLIENT_SLOTS];
  uint64_t total;  // 0: the client stops
};

constexpr uint8_t kOk = MEMINIT_MODULE_OK, kAbsent = MEMINIT_MODULE_ABSENT;
const MemoryCase kMemoryCases[] = {
    {"", {kOk, kAbsent, kAbsent, kAbsent}, 8 * kGiB},
    {"memory-two-dimms.json", {kOk, kAbsent, kOk, kAbsent}, 24 * kGiB},
    {"memory-small-dimm.json", {kOk, kAbsent, kAbsent, kAbsent}, 2 * kGiB},
    {"memory-down.json", {kOk, kOk, kAbsent, kAbsent}, 4 * kGiB},
    {"memory-empty-slot.json", {kAbsent, kOk, kAbsent, kAbsent}, 4 * kGiB},
    {"memory-smbus-errors.json", {kOk, MEMINIT_MODULE_SMBUS_ERRORS, kAbsent, kAbsent}, 8 * kGiB},
    {"memory-smbus-errors-only.json", {MEMINIT_MODULE_SMBUS_ERRORS, kAbsent, kAbsent, kAbsent}, 0},
    {"memory-damaged-spd.json", {MEMINIT_MODULE_DAMAGED, kOk, kAbsent, kAbsent}, 4 * kGiB},
    {"s3-resume.json", {kOk, kAbsent, kAbsent, kAbsent}, 8 * kGiB},
};

// Per slot: the state, and for SMBus modules the SPD bytes the client holds
// are the EEPROM's over every range it asked SvcReadSpd for; every check the
// client made of a service result held; the map it published is the HOB
// list's, ReserveSize from the table at the top of low memory; memory
// discovery then caches up to that top.
TEST(MemoryInitClient, ReadsEachSlotAndPublishesTheMapItsModulesGive) {
  for (const MemoryCase& c : kMemoryCases) {
    SCOPED_TRACE(*c.file ? c.file : "built-in default");
    const sim::Scenario scenario = Load(c.file);
    Booted b = Boot(scenario);
    const MemInitClientResult* r = b.run->meminit();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->block_offset, 957u);  // block 5 at its odd offset
    EXPECT_EQ(r->calls_dropped, 0u);
    for (uint32_t i = 0; i < r->call_count; ++i) {
      EXPECT_NE(r->calls[i].check, MEMINIT_CHECK_FAILED)
          << "call " << i << " slot 0x" << std::hex << r->calls[i].slot;
    }
    EXPECT_EQ(r->io_delay_clobbered, 0u);
    for (uint32_t i = 0; i < MEMINIT_CLIENT_SLOTS; ++i) {
      const MemInitClientModule& m = r->modules[i];
      SCOPED_TRACE("slot " + std::to_string(i));
      EXPECT_EQ(m.state, c.states[i]);
      EXPECT_EQ(m.spd_address, 0xA0 + 2 * i);
      if (m.source != MEMINIT_SOURCE_SMBUS || m.state == kAbsent) continue;
      size_t index = 0;
      const sim::MemorySlotSpec* slot = ScenarioSlot(scenario, m.spd_address, &index);
      ASSERT_NE(slot, nullptr);
      const sim::SpdEeprom* eeprom = b.run->spd_eeproms().at(index);
      ASSERT_NE(eeprom, nullptr);
      ASSERT_GT(m.range_count, 0u);
      const std::vector<uint8_t>& image = eeprom->image();
      for (uint32_t k = 0; k < m.range_count; ++k) {
        for (uint32_t at = m.ranges[k].first; at <= m.ranges[k].last; ++at) {
          const int limit = slot->errors_from_byte < 0 ? 512 : slot->errors_from_byte;
          if (int(at) >= limit) continue;  // those reads failed: the bytes are zero
          ASSERT_EQ(m.spd[at], image[at]) << "SPD byte " << at;
        }
      }
      if (m.state == kOk) {
        EXPECT_EQ(m.size, slot->ddr4.size);
        EXPECT_EQ(m.ranks, slot->ddr4.ranks);
        EXPECT_EQ(m.device_width, slot->ddr4.width);
      }
    }
    EXPECT_EQ(r->total_size, c.total);
    if (c.total == 0) {
      EXPECT_EQ(r->status, MEMINIT_NOT_FOUND);
      ASSERT_NE(r->error, nullptr);
      EXPECT_EQ(b.run->phase("memory")->status, pi::EFI_NOT_FOUND);
      EXPECT_FALSE(b.run->foundation().permanent_memory_installed());
      EXPECT_TRUE(MemoryHobs(b.facts).empty());
      continue;
    }
    ASSERT_EQ(r->status, MEMINIT_SUCCESS) << (r->error ? r->error : "");
    const uint64_t low = c.total < kConfigWindow ? c.total : kConfigWindow;
    const uint64_t reserve = PolicyReserveSize(b.facts);
    EXPECT_EQ(r->reserve_size, reserve);
    std::vector<Range> want = {{pi::RESOURCE_SYSTEM_MEMORY, 0, 0xA0000},
                               {pi::RESOURCE_SYSTEM_MEMORY, kMiB, low - reserve - kMiB},
                               {pi::RESOURCE_MEMORY_RESERVED, low - reserve, reserve}};
    if (c.total > low) want.push_back({pi::RESOURCE_SYSTEM_MEMORY, 4 * kGiB, c.total - low});
    const std::vector<Range> got = MemoryHobs(b.facts);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].type, want[i].type) << i;
      EXPECT_EQ(got[i].base, want[i].base) << i;
      EXPECT_EQ(got[i].length, want[i].length) << i;
    }
    const bool s3 = b.facts.final_boot_mode == pi::BOOT_ON_S3_RESUME;
    for (uint32_t i = 0; i < r->range_count; ++i) {
      EXPECT_EQ(r->ranges[i].attributes, s3 ? 0x3C03u : 0x3C07u) << i;
    }
    EXPECT_TRUE(b.run->foundation().permanent_memory_installed());
    EXPECT_EQ(r->pei_memory_status, MEMINIT_SUCCESS);
    EXPECT_EQ(r->pei_memory_base + r->pei_memory_length, low - reserve);
    if (!s3) {
      // Write-back up to the next 256 MiB boundary at or above the top.
      const uint64_t top = (low + 0x0FFFFFFF) & ~0x0FFFFFFFull;
      EXPECT_NE(std::find(b.facts.cache_calls.begin(), b.facts.cache_calls.end(),
                          sim::CachePpi::SetRange(0, top, premem::kCacheWriteBack)),
                b.facts.cache_calls.end());
    }
  }
}

// Memory-down boards: the images come from SpdImages through the copy
// service; no SPD EEPROM is read.
TEST(MemoryInitClient, MemoryDownReadsNoEeprom) {
  Booted b = Boot(Load("memory-down.json"));
  const MemInitClientResult* r = b.run->meminit();
  ASSERT_NE(r, nullptr);
  for (uint32_t i = 0; i < r->call_count; ++i) {
    EXPECT_NE(r->calls[i].slot, uint32_t(offsetof(MemoryInitServiceTable, services.read_spd)));
    EXPECT_NE(r->calls[i].slot,
              uint32_t(offsetof(MemoryInitServiceTable, services.smbus_read_byte)));
  }
  EXPECT_EQ(r->modules[0].source, MEMINIT_SOURCE_MEMORY_DOWN);
  EXPECT_EQ(r->modules[0].dram_type, MEMINIT_SPD_TYPE_F1);
}

// Fixed memory: no client, the scenario's map.
TEST(MemoryInitClient, FixedMemoryRunsNoClient) {
  Booted b = Boot(Load("cache-ranges.json"));
  EXPECT_EQ(b.run->meminit(), nullptr);
  const std::vector<Range> got = MemoryHobs(b.facts);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].base, kMiB);
  EXPECT_EQ(got[0].length, 0x7EF00000u);
}

// An SPD image file in a slot: a DDR3 module (2 Gbit x8 dies, two ranks, its
// CRC over bytes 0-116) is read with the DDR3 range table and decoded from
// the DDR3 layout; an image longer than an SPD is refused by name.
TEST(MemoryInitClient, Ddr3ImageFileIsReadWithItsRangeTable) {
  sim::ScopedTempDir dir;
  std::vector<uint8_t> ddr3(256, 0);
  ddr3[0] = 0x92;  // 176 bytes used, CRC over 0-116
  ddr3[1] = 0x13;
  ddr3[2] = 0x0B;  // DDR3
  ddr3[3] = 0x03;
  ddr3[4] = 0x03;                                                        // 2 Gbit, 8 banks
  ddr3[7] = 0x09;                                                        // two ranks of x8
  ddr3[8] = 0x03;                                                        // 64-bit bus
  for (uint32_t i = 128; i < 146; ++i) ddr3[i] = uint8_t('A' + i % 26);  // part number
  const uint16_t crc = sim::SpdCrc16(ddr3.data(), 117);
  ddr3[126] = uint8_t(crc);
  ddr3[127] = uint8_t(crc >> 8);
  const std::string file = dir.File("ddr3.spd");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(ddr3.data()), ddr3.size());

  sim::Scenario scenario;
  scenario.memory.slots[0].spd_image = file;
  Booted b = Boot(scenario);
  const MemInitClientResult* r = b.run->meminit();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->status, MEMINIT_SUCCESS) << (r->error ? r->error : "");
  const MemInitClientModule& m = r->modules[0];
  EXPECT_EQ(m.state, MEMINIT_MODULE_OK);
  EXPECT_EQ(m.dram_type, MEMINIT_SPD_TYPE_DDR3);
  EXPECT_EQ(m.ranks, 2u);
  EXPECT_EQ(m.device_width, 8u);
  EXPECT_EQ(m.size, 4 * kGiB);
  ASSERT_EQ(m.range_count, 3u);  // 0-127, 128-175, 176-254
  EXPECT_EQ(m.ranges[2].last, 254);
  for (uint32_t at = 0; at < 255; ++at) ASSERT_EQ(m.spd[at], ddr3[at]) << at;
  EXPECT_EQ(r->total_size, 4 * kGiB);

  const std::string big = dir.File("big.spd");
  std::ofstream(big, std::ios::binary) << std::string(513, '\0');
  scenario.memory.slots[0].spd_image = big;
  try {
    sim::BootRun run(scenario);
    ADD_FAILURE() << "a 513-byte SPD image was accepted";
  } catch (const sim::ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find("$.memory.slots[0].spd_image"), std::string::npos)
        << e.what();
  }
}

// The CPU HOB's address width, as memory discovery publishes it.
uint32_t CpuHobAddressBits(const sim::BootFacts& f) {
  for (const sim::HobFact& h : f.hobs) {
    if (h.type != pi::HOB_TYPE_CPU || h.bytes.size() < sizeof(pi::CpuHob)) continue;
    pi::CpuHob cpu;
    memcpy(&cpu, h.bytes.data(), sizeof cpu);
    return cpu.memory_space_bits;
  }
  ADD_FAILURE() << "no CPU HOB";
  return 0;
}

// Four modules of 256 GiB (32 Gbit x8 dies, eight ranks) are 1 TiB: the map
// the client publishes ends where the processor's addresses do, at the
// width the CPU HOB states, and the rest is reported as not mapped.
TEST(MemoryInitClient, MapEndsAtTheProcessorsAddressWidth) {
  struct Case {
    const char* what;
    uint32_t eax;  // CPUID 0x80000008; 0: the scenario's default (39 bits)
    uint32_t bits;
  };
  const Case cases[] = {
      {"39 address bits", 0, 39},
      {"36 address bits", 0x3024, 36},
      {"46 address bits: all of it mapped", 0x302E, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Scenario scenario;
    scenario.memory.slots.clear();
    for (uint8_t i = 0; i < MEMINIT_CLIENT_SLOTS; ++i) {
      sim::MemorySlotSpec slot;
      slot.address = uint8_t(0x50 + i);
      slot.ddr4.size = 256 * kGiB;
      slot.ddr4.ranks = 8;
      slot.ddr4.width = 8;
      scenario.memory.slots.push_back(slot);
    }
    if (c.eax != 0) scenario.processor.cpuid[0x80000008] = sim::CpuidLeaf{c.eax, 0, 0, 0};
    Booted b = Boot(scenario);
    const MemInitClientResult* r = b.run->meminit();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->status, MEMINIT_SUCCESS) << (r->error ? r->error : "");
    EXPECT_EQ(r->total_size, 1024 * kGiB);
    const uint64_t limit = 1ull << c.bits;
    const uint64_t high = std::min(r->total_size - kConfigWindow, limit - 4 * kGiB);
    EXPECT_EQ(r->top_of_low, kConfigWindow);
    EXPECT_EQ(r->high_size, high);
    EXPECT_EQ(r->unmapped_size, r->total_size - kConfigWindow - high);
    EXPECT_EQ(CpuHobAddressBits(b.facts), c.bits);
    const std::vector<Range> got = MemoryHobs(b.facts);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().base, 4 * kGiB);
    EXPECT_EQ(got.back().length, high);
    for (const Range& range : got) EXPECT_LE(range.base + range.length, limit);
    const std::string report = sim::HumanReport(b.facts);
    EXPECT_EQ(report.find("not mapped") != std::string::npos, r->unmapped_size != 0);
  }
}

// A module whose geometry gives no memory (x32 devices on an 8-bit bus: no
// die fills the bus) is an empty slot, not a used one of 0 MiB; with no
// other module the client has nothing to install.
TEST(MemoryInitClient, ModuleOfNoSizeCountsAsEmpty) {
  sim::ScopedTempDir dir;
  std::vector<uint8_t> spd = sim::Ddr4Spd(sim::Ddr4SpdSpec());
  ASSERT_FALSE(spd.empty());
  spd[12] = uint8_t((spd[12] & ~0x7) | 3);  // x32 devices
  spd[13] = 0x00;                           // an 8-bit primary bus
  const uint16_t crc = sim::SpdCrc16(spd.data(), 126);
  spd[126] = uint8_t(crc);
  spd[127] = uint8_t(crc >> 8);
  const std::string file = dir.File("x32-on-8-bit.spd");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(spd.data()), spd.size());

  sim::Scenario alone;
  alone.memory.slots[0].spd_image = file;
  sim::Scenario beside = alone;
  sim::MemorySlotSpec other;
  other.address = 0x52;
  beside.memory.slots.push_back(other);
  for (const sim::Scenario* scenario : {&alone, &beside}) {
    SCOPED_TRACE(scenario == &alone ? "alone" : "beside an 8 GiB module");
    Booted b = Boot(*scenario);
    const MemInitClientResult* r = b.run->meminit();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->modules[0].state, MEMINIT_MODULE_ABSENT);
    EXPECT_EQ(r->modules[0].size, 0u);
    EXPECT_NE(sim::HumanReport(b.facts).find("slot 0: SPD address 0xA0 (SMBus): empty"),
              std::string::npos);
    if (scenario == &alone) {
      EXPECT_EQ(r->status, MEMINIT_NOT_FOUND);
      EXPECT_TRUE(MemoryHobs(b.facts).empty());
    } else {
      EXPECT_EQ(r->status, MEMINIT_SUCCESS);
      EXPECT_EQ(r->modules[2].state, MEMINIT_MODULE_OK);
      EXPECT_EQ(r->total_size, 8 * kGiB);
    }
  }
}

// Fixed memory with a map of several resource HOBs: memory discovery sums
// system memory from 1 MiB, reserved memory only with the attributes of the
// boot (0x3C07, on S3 0x3C03), never other resource types; on S3 the memory
// above 4 GiB is taken off the top.
struct FixedMapCase {
  const char* file;
  uint64_t write_back, uncacheable_base, uncacheable_length;
};
const FixedMapCase kFixedMaps[] = {
    {"fixed-memory-map.json", 0x80000000, 0x7F000000, 0x1000000},
    {"fixed-memory-map-s3.json", 0x40000000, 0x3E000000, 0x2000000},
};

TEST(MemoryInitClient, FixedMemoryMapsReachTheWalksCases) {
  for (const FixedMapCase& c : kFixedMaps) {
    SCOPED_TRACE(c.file);
    Booted b = Boot(Load(c.file));
    EXPECT_EQ(b.run->meminit(), nullptr);
    EXPECT_EQ(MemoryHobs(b.facts).size(),
              5u);  // the four system and reserved ones, then the memory's
    const std::vector<sim::CachePpi::Record> want = {
        sim::CachePpi::Reset(),
        sim::CachePpi::SetRange(0xFF700000, 0x900000, premem::kCacheWriteProtected),
        sim::CachePpi::SetRange(0, c.write_back, premem::kCacheWriteBack),
        sim::CachePpi::SetRange(c.uncacheable_base, c.uncacheable_length,
                                premem::kCacheUncacheable),
        sim::CachePpi::Activate(),
    };
    EXPECT_TRUE(b.facts.cache_calls == want);
  }
}

// The client compiled at the other optimisation level calls every slot with
// the same arguments and gets the same results, statuses and SPD bytes, and
// the boot publishes the same HOBs. (One boot at a time: the HOB region is
// at its fixed address only while no other boot holds it.)
struct ClientOutcome {
  std::unique_ptr<MemInitClientResult> result;
  std::vector<std::vector<uint8_t>> hobs;
};

ClientOutcome BootOnce(const char* file, sim::BootRun::MemoryInitRunner runner) {
  Booted b = Boot(Load(file), std::move(runner));
  ClientOutcome out;
  if (b.run->meminit() != nullptr)
    out.result = std::make_unique<MemInitClientResult>(*b.run->meminit());
  for (const sim::HobFact& h : b.facts.hobs) out.hobs.push_back(h.bytes);
  return out;
}

TEST(MemoryInitClient, ACopyCompiledWithOtherFlagsGetsTheSameResults) {
  for (const char* file :
       {"", "memory-two-dimms.json", "memory-down.json", "memory-smbus-errors.json"}) {
    SCOPED_TRACE(*file ? file : "built-in default");
    const ClientOutcome native = BootOnce(file, nullptr);
    const ClientOutcome other =
        BootOnce(file, [](const void* const* services, const MemInitClientConfig* config,
                          MemInitClientResult* result) {
          return pi::Status(MemInitClientRunOther(services, config, result));
        });
    ASSERT_NE(native.result, nullptr);
    ASSERT_NE(other.result, nullptr);
    MemInitClientResult& a = *native.result;
    MemInitClientResult& b = *other.result;
    EXPECT_EQ(a.status, MEMINIT_SUCCESS);
    ASSERT_EQ(a.call_count, b.call_count);
    for (uint32_t i = 0; i < a.call_count; ++i) {
      EXPECT_EQ(memcmp(&a.calls[i], &b.calls[i], sizeof a.calls[i]), 0)
          << "call " << i << " slot 0x" << std::hex << a.calls[i].slot;
    }
    a.error = b.error = nullptr;  // each copy has its own sentences
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(native.hobs, other.hobs);
  }
}

}  // namespace

// For the test that every shipped file has its case.
std::vector<std::string> MemoryScenarioFiles() {
  std::vector<std::string> files;
  for (const MemoryCase& c : kMemoryCases) {
    if (*c.file) files.push_back(c.file);
  }
  for (const FixedMapCase& c : kFixedMaps) files.push_back(c.file);
  return files;
}
