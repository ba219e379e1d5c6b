// Whole simulated boots: every shipped scenario with the facts that define
// it, variables from store images, fault injection and the report facts.
#include "sim/scenario/boot_runner.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "pi/pi_hob.h"
#include "premem/board_settings.h"
#include "premem/boot_mode.h"
#include "premem/cache_ppi.h"
#include "premem/config_block.h"
#include "premem/guids.h"
#include "premem/me_policy.h"
#include "premem/meminit_services.h"
#include "premem/memory_type_info.h"
#include "premem/pch_policy.h"
#include "premem/platform_info.h"
#include "premem/sa_config_blocks.h"
#include "premem/variable_store.h"
#include "sim/firmware/varstore.h"
#include "sim/foundation/guid.h"
#include "sim/report/boot_facts.h"
#include "sim/report/reports.h"
#include "sim/scenario/sample_images.h"
#include "sim/testing/temp_dir.h"

namespace {

using sim::BootFacts;

bool HasPpi(const BootFacts& f, const pi::Guid& guid) {
  for (const sim::PpiFact& p : f.ppis) {
    if (sim::SameGuid(p.guid, guid)) return true;
  }
  return false;
}

// HOBs of other types carry no GUID, so has_guid is tested before the GUID is compared.
bool HasGuidHob(const BootFacts& f, const pi::Guid& guid) {
  for (const sim::HobFact& h : f.hobs) {
    if (h.has_guid && sim::SameGuid(h.guid, guid)) return true;
  }
  return false;
}

// Matches on the name alone; the vendor GUID and the status of the read are not looked at, so a
// failed read counts too.
bool ReadVariable(const BootFacts& f, const std::string& name) {
  for (const auto& r : f.variable_reads) {
    if (r.name == name) return true;
  }
  return false;
}

// A device without an entry in the facts counts as having 0 writes.
uint64_t DeviceWrites(const BootFacts& f, const std::string& device) {
  auto it = f.devices.find(device);
  return it == f.devices.end() ? 0 : it->second.writes;
}

// The run is kept beside its facts because some checks look at the simulated devices themselves
// after the boot.
struct Booted {
  std::unique_ptr<sim::BootRun> run;
  BootFacts facts;
};

// Facts are gathered after Run() returns, so they describe the finished boot. Tests that must
// prepare devices between construction and Run() build a BootRun themselves.
Booted Boot(const sim::Scenario& scenario) {
  Booted b;
  b.run = std::make_unique<sim::BootRun>(scenario);
  b.run->Run();
  b.facts = sim::CollectFacts(*b.run);
  return b;
}

std::string ScenarioPath(const std::string& name) {
  return std::string(PREMEM_SCENARIO_DIR) + "/" + name;
}

// A cold boot that ran to its end: the main sequence published its PPIs and
// the memory phase ran.
void ExpectCompleteBoot(const BootFacts& f) {
  EXPECT_FALSE(f.reset.requested);
  for (const sim::PhaseRecord& p : f.phases)
    EXPECT_TRUE(p.ran) << p.name << ": " << p.skipped_because;
  EXPECT_TRUE(HasPpi(f, sim::kResetPpiGuid));
  EXPECT_TRUE(HasPpi(f, premem::kMasterBootModePpiGuid));
  EXPECT_TRUE(HasGuidHob(f, premem::kPlatformInfoHobGuid));
}

// `boot_mode` is the mode expected at the end of the boot. `check` may be null when the boot mode
// is the one fact to verify.
struct ScenarioCase {
  const char* file;
  pi::BootMode boot_mode;
  std::function<void(const Booted&)> check;
};

// Returns the first match as a pointer into f.hobs, so the result must not outlive `f`; null when
// there is none.
const sim::HobFact* FindGuidHob(const BootFacts& f, const pi::Guid& guid) {
  for (const sim::HobFact& h : f.hobs) {
    if (h.has_guid && sim::SameGuid(h.guid, guid)) return &h;
  }
  return nullptr;
}

// A missing HOB or field is recorded as a test failure here, and the all-ones result lets the
// caller carry on without a null check.
uint64_t HobField(const BootFacts& f, const pi::Guid& guid, const std::string& name) {
  const sim::HobFact* h = FindGuidHob(f, guid);
  if (h == nullptr) {
    ADD_FAILURE() << "no HOB " << sim::FormatGuid(guid);
    return ~0ull;
  }
  for (const sim::Field& field : h->fields) {
    if (field.name == name) return field.value;
  }
  ADD_FAILURE() << "no field " << name;
  return ~0ull;
}

bool PostCode(const BootFacts& f, uint32_t value) {
  for (const sim::PostCodeFact& c : f.post_codes) {
    if (c.value == value) return true;
  }
  return false;
}

// The board record: id and family; board setup always leaves NotIdentified 0.
void ExpectBoard(const BootFacts& f, uint16_t id, uint8_t family) {
  // A failed ASSERT leaves this helper only; the calling check continues with its remaining
  // expectations.
  ASSERT_TRUE(f.board_known);
  EXPECT_EQ(f.board_id, id);
  EXPECT_EQ(HobField(f, premem::kPlatformInfoHobGuid, "BoardFamily"), family);
  EXPECT_EQ(HobField(f, premem::kPlatformInfoHobGuid, "NotIdentified"), 0u);
}

// The board settings chosen from the platform type, and the PCD value passed on.
void ExpectSettings(const BootFacts& f, uint32_t kind, uint16_t pcd) {
  EXPECT_EQ(HobField(f, premem::kBoardSettingsHobGuid, "Kind"), kind);
  EXPECT_EQ(HobField(f, premem::kBoardSettingsHobGuid, "PcdValue"), pcd);
  // Exactly one PCD set is expected, and stopping here on an empty list keeps the index below in
  // range.
  ASSERT_EQ(f.pcd_sets.size(), 1u);
  EXPECT_EQ(f.pcd_sets[0].token, premem::kBoardPcdToken);
  EXPECT_EQ(f.pcd_sets[0].value, pcd);
}

// The GPE0 groups 6, 3 and 4 are assigned in the PMC window and in each
// community, or nothing there is written.
void ExpectGpeGroupsAssigned(const Booted& b, bool assigned) {
  const sim::PchDevices& pch = b.run->pch();
  // The low 12 bits hold three 4-bit group numbers, lowest first: 0x436 is group 6, then 3, then
  // 4. The unassigned case compares with the window's reset value, so a changed register shows.
  EXPECT_EQ(pch.pmc_memory->Get(sim::PmcMemoryWindow::kGpe0GroupConfig) & 0xFFF,
            assigned ? 0x436u : sim::PmcMemoryWindow::kGpe0GroupConfigReset);
  for (uint8_t port : {0xAF, 0xAE, 0xAD, 0xAC}) {
    // The communities hold the same three numbers 8 bits higher, so 0x436 appears there as 0x43600
    // before the shift. Unassigned communities must read 0 in that field.
    uint32_t routing = b.run->gpio()->community(port)->Get(sim::kGpioGpeRouting);
    EXPECT_EQ((routing >> 8) & 0xFFF, assigned ? 0x436u : 0u) << "community " << int(port);
  }
  EXPECT_EQ(b.facts.unclaimed_total, 0u);
}

// An identified board on an H-series PCH.
void ExpectKnownBoard(const Booted& b, uint16_t id, uint8_t family) {
  ExpectCompleteBoot(b.facts);
  ExpectBoard(b.facts, id, family);
  // This post code goes with an unrecognized product name; an identified board must not produce
  // it.
  EXPECT_FALSE(PostCode(b.facts, 0xBD40));
  ExpectGpeGroupsAssigned(b, false);
}

// The store HOB of board 86 (base with the first delta), and whether the
// plain-format copy was made at memory discovery.
void ExpectBoard86Store(const BootFacts& f, bool plain_copy) {
  const sim::HobFact* store = FindGuidHob(f, premem::kAuthStoreSignatureGuid);
  ASSERT_NE(store, nullptr);
  sim::ParsedStore parsed;
  std::string error;
  ASSERT_TRUE(
      sim::ParseVariableStore(store->bytes.data() + 24, store->bytes.size() - 24, &parsed, &error))
      << error;
  ASSERT_EQ(parsed.variables.size(), 2u);
  EXPECT_EQ(parsed.variables[1].name, sim::kSampleDefaultsVariableName);
  EXPECT_EQ(parsed.variables[1].data, (std::vector<uint8_t>{0x56, 0x01, 0x02, 0x03}));
  EXPECT_EQ(HasGuidHob(f, premem::kPlainStoreSignatureGuid), plain_copy);
}

// For scenarios that need no fact beyond the final boot mode and a boot that ran to its end.
void Complete(const Booted& b) { ExpectCompleteBoot(b.facts); }

const sim::PpiFact* FindPpi(const BootFacts& f, const pi::Guid& guid) {
  for (const sim::PpiFact& p : f.ppis) {
    if (sim::SameGuid(p.guid, guid)) return &p;
  }
  return nullptr;
}

// The clear-memory flag (bit 0 at +0x108) of the memory-init service table,
// block 5 of the system-agent policy, found through the table's offsets.
int ClearMemoryFlag(const BootFacts& f) {
  const sim::PpiFact* sa = FindPpi(f, premem::kSaPolicyPpiGuid);
  if (sa == nullptr) return -1;
  const std::vector<uint8_t>& b = sa->record.bytes;
  premem::ConfigBlockTableHeader table;
  memcpy(&table, b.data(), sizeof(table));
  for (uint32_t i = 0; i < table.block_count; ++i) {
    premem::ConfigBlockHeader block;
    memcpy(&block, b.data() + table.block_offset[i], sizeof(block));
    if (block.block_id == 5) return b[table.block_offset[i] + 0x108] & 1;
  }
  return -1;
}

// How many SATA ports got a lane tuning entry (a valid bit in word 0 or 1)
// in the PCH policy record.
int SataPortsTuned(const BootFacts& f) {
  const sim::PpiFact* pch = FindPpi(f, premem::kPchPolicyPpiGuid);
  if (pch == nullptr || pch->record.bytes.size() < sizeof(premem::PchPolicy)) return -1;
  int tuned = 0;
  for (uint32_t port = 0; port < premem::kPchMaxSataPorts; ++port) {
    premem::PchSataLaneTuning t;
    memcpy(
        &t,
        pch->record.bytes.data() + offsetof(premem::PchPolicy, sata_lane_tuning) + port * sizeof(t),
        sizeof(t));
    tuned += (t.word0 & ((1u << 14) | (1u << 21))) != 0 || (t.word1 & 1) != 0;
  }
  return tuned;
}

// Memory discovery without the cache PPI: no caching, but the CPU HOB and the
// fixed windows as reserved memory-mapped I/O with their allocations.
void ExpectRangesWithoutCaching(const Booted& b) {
  ExpectCompleteBoot(b.facts);
  EXPECT_FALSE(b.facts.cache_present);
  EXPECT_FALSE(HasPpi(b.facts, premem::kCachePpiGuid));
  bool cpu = false, io_apic = false, allocation = false;
  for (const sim::HobFact& h : b.facts.hobs) {
    std::map<std::string, sim::Field> named;
    for (const sim::Field& field : h.fields) named[field.name] = field;
    if (h.type == pi::HOB_TYPE_CPU)
      cpu = named["SizeOfMemorySpace"].value == 39 && named["SizeOfIoSpace"].value == 16;
    if (h.type == pi::HOB_TYPE_RESOURCE_DESCRIPTOR && named["PhysicalStart"].value == 0xFEC00000) {
      io_apic = named["ResourceTypeName"].text == "memory-mapped I/O" &&
                named["Attributes"].text == "PRESENT|INITIALIZED|UNCACHEABLE" &&
                named["ResourceLength"].value == 0x1000;
    }
    if (h.type == pi::HOB_TYPE_MEMORY_ALLOCATION && named["MemoryBase"].value == 0xFF700000) {
      allocation = named["MemoryTypeName"].text == "MemoryMappedIO" &&
                   named["MemoryLength"].value == 0x900000;
    }
  }
  EXPECT_TRUE(cpu);
  EXPECT_TRUE(io_apic);
  EXPECT_TRUE(allocation);
}

const ScenarioCase kScenarios[] = {
    {"default.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       ExpectKnownBoard(b, 86, 2);
       ExpectSettings(b.facts, 4, 0x82C0);
       EXPECT_TRUE(HasPpi(b.facts, premem::kNotS3ResumePpiGuid));
       EXPECT_TRUE(HasGuidHob(b.facts, premem::kTscFrequencyHobGuid));
       EXPECT_TRUE(ReadVariable(b.facts, "BootState"));
       EXPECT_FALSE(HasGuidHob(b.facts, premem::kAuthStoreSignatureGuid));
       EXPECT_EQ(ClearMemoryFlag(b.facts), 0);
       EXPECT_GT(SataPortsTuned(b.facts), 0);
       EXPECT_EQ(b.run->pch().cmos->writes().size(), 0u);
     }},
    {"board-mini-yarrin-ult.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) { ExpectKnownBoard(b, 87, 2); }},
    {"board-yarrin-ult.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) { ExpectKnownBoard(b, 86, 2); }},
    {"board-yarrin-a0.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       ExpectKnownBoard(b, 85, 2);
       ExpectSettings(b.facts, 3, 0x82BF);
     }},
    {"board-yarrin-x0.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       ExpectKnownBoard(b, 84, 2);
       ExpectSettings(b.facts, 2, 0x8115);
     }},
    {"board-glimmerpond.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       ExpectKnownBoard(b, 88, 1);
       ExpectSettings(b.facts, 1, 0x802E);
     }},
    {"board-unknown-name.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       // The name is readable but matches no board, so the fallback id 66 is used.
       // ExpectKnownBoard does not fit: here the post code must appear and the GPE groups must be
       // assigned.
       ExpectCompleteBoot(b.facts);
       ExpectBoard(b.facts, 66, 1);
       EXPECT_TRUE(PostCode(b.facts, 0xBD40));
       ExpectGpeGroupsAssigned(b, true);
     }},
    {"dead-eeprom.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       ExpectCompleteBoot(b.facts);
       ExpectBoard(b.facts, 66, 1);
       EXPECT_FALSE(PostCode(b.facts, 0xBD40));
       ExpectGpeGroupsAssigned(b, true);
       ASSERT_FALSE(b.run->board().smbus_host->transactions().empty());
       EXPECT_NE(b.run->board().smbus_host->transactions()[0].error, 0);
     }},
    {"smbus-never-idle.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       ExpectCompleteBoot(b.facts);
       ExpectBoard(b.facts, 66, 1);
       EXPECT_TRUE(b.facts.post_codes.empty());
       EXPECT_TRUE(b.run->board().smbus_host->transactions().empty()) << "no read ever started";
       // 1,000,000 waits of 10 us.
       EXPECT_GT(b.facts.phases[2].end_ns - b.facts.phases[2].start_ns, 10000000000u);
     }},
    {"recovery-default-store.json", pi::BOOT_IN_RECOVERY_MODE,
     [](const Booted& b) {
       ExpectCompleteBoot(b.facts);
       // Recovery and default-settings boots both publish the store HOB; the plain-format copy is
       // what differs, expected here and ruled out for the default-settings boot.
       ExpectBoard86Store(b.facts, true);
     }},
    {"defaults-boot.json", pi::BOOT_WITH_DEFAULT_SETTINGS,
     [](const Booted& b) {
       ExpectCompleteBoot(b.facts);
       ExpectBoard86Store(b.facts, false);
     }},
    {"previous-boot-incomplete.json", pi::BOOT_WITH_FULL_CONFIGURATION, Complete},
    {"flash-update-capsule.json", pi::BOOT_ON_FLASH_UPDATE, Complete},
    {"s3-resume.json", pi::BOOT_ON_S3_RESUME,
     [](const Booted& b) {
       ExpectCompleteBoot(b.facts);
       // Other modules could take this PPI as a sign of a normal boot, so its absence is what
       // defines the resume.
       EXPECT_FALSE(HasPpi(b.facts, premem::kNotS3ResumePpiGuid));
     }},
    {"s4-resume.json", pi::BOOT_ON_S4_RESUME, Complete},
    {"s5-resume.json", pi::BOOT_WITH_FULL_CONFIGURATION,
     [](const Booted& b) {
       ExpectCompleteBoot(b.facts);
       EXPECT_FALSE(ReadVariable(b.facts, "BootState"));  // nothing of the previous boot counts
     }},
    {"lp-series.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       ExpectCompleteBoot(b.facts);
       ExpectBoard(b.facts, 86, 2);
       // The H-series board table stops at its first entry: no pad is written.
       const sim::GpioCommunities* gpio = b.run->gpio();
       ASSERT_EQ(gpio->series(), sim::GpioSeries::kLp);
       for (uint32_t g = 0; g < gpio->groups().size(); ++g) {
         for (uint32_t pad = 0; pad < gpio->group(g).pad_count; ++pad) {
           ASSERT_EQ(gpio->Dw0(g, pad), sim::GpioResetValues().dw0)
               << "group " << g << " pad " << pad;
         }
       }
     }},
    {"locked-mirrors.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       ExpectCompleteBoot(b.facts);
       EXPECT_EQ(DeviceWrites(b.facts, "mirror port 0xEF"), 0u);
     }},
    {"busy-device22.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       ExpectCompleteBoot(b.facts);
       // Every wait gave up at its bound: far later than a normal boot's 2 ms.
       EXPECT_GT(b.facts.phases[2].end_ns - b.facts.phases[2].start_ns, 1000000000u);
     }},
    {"no-variable-ppi.json", pi::BOOT_WITH_FULL_CONFIGURATION,
     [](const Booted& b) {
       // Without the variable PPI the phase at index 2 is skipped while the one at index 3 still
       // runs. The reset PPI and the board record must then be missing, so ExpectCompleteBoot
       // cannot be used.
       EXPECT_FALSE(b.facts.phases[2].ran);
       EXPECT_TRUE(b.facts.phases[3].ran);
       EXPECT_FALSE(HasPpi(b.facts, sim::kResetPpiGuid));
       EXPECT_FALSE(b.facts.board_known);
     }},
    {"no-memory.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       EXPECT_FALSE(b.facts.phases[3].ran);
       EXPECT_FALSE(HasPpi(b.facts, sim::kPermanentMemoryInstalledPpiGuid));
       // The main sequence comes before the memory phase, so its reset PPI is there even though
       // permanent memory was not installed.
       EXPECT_TRUE(HasPpi(b.facts, sim::kResetPpiGuid));
     }},
    {"injected-hob-failure.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       // The fourth CreateHob is the board record's: it is missing, the rest goes on.
       EXPECT_FALSE(b.facts.board_known);
       EXPECT_FALSE(HasGuidHob(b.facts, premem::kPlatformInfoHobGuid));
       // The reset PPI shows that the sequence went on after the failed HOB creation.
       EXPECT_TRUE(HasPpi(b.facts, sim::kResetPpiGuid));
     }},
    {"injected-pool-failure.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       // The PCH policy's record is the allocation that fails: that policy
       // alone is missing.
       ExpectCompleteBoot(b.facts);
       EXPECT_FALSE(HasPpi(b.facts, premem::kPchPolicyPpiGuid));
       for (const pi::Guid& g :
            {premem::kEarlyResourcePolicyPpiGuid, premem::kCpuPolicyPpiGuid,
             premem::kFlagsPolicyPpiGuid, premem::kSaPolicyPpiGuid, premem::kMePolicyPpiGuid}) {
         EXPECT_TRUE(HasPpi(b.facts, g)) << sim::FormatGuid(g);
       }
     }},
    {"cmos-memory-clear.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       ExpectCompleteBoot(b.facts);
       EXPECT_EQ(ClearMemoryFlag(b.facts), 1);
       // The request bit is consumed and the checksum of 0x40-0x6D (0x02 + 0x10)
       // stored high byte first.
       const sim::CmosRam& cmos = *b.run->pch().cmos;
       EXPECT_EQ(cmos.Get(0x40), 0x02);
       EXPECT_EQ(cmos.Get(0x41), 0x10);
       EXPECT_EQ(cmos.Get(0x6E), 0x00);
       EXPECT_EQ(cmos.Get(0x6F), 0x12);
     }},
    {"sata-lanes-as-pcie.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       ExpectCompleteBoot(b.facts);
       EXPECT_EQ(SataPortsTuned(b.facts), 0);
     }},
    {"no-cache-ppi.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES, ExpectRangesWithoutCaching},
    {"cache-ranges.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const Booted& b) {
       ExpectCompleteBoot(b.facts);
       using C = sim::CachePpi;
       ASSERT_TRUE(b.facts.cache_present);
       EXPECT_EQ(
           b.facts.cache_active,
           (std::vector<C::Record>{C::SetRange(0xFF700000, 0x900000, premem::kCacheWriteProtected),
                                   C::SetRange(0, 0x80000000, premem::kCacheWriteBack),
                                   C::SetRange(0x7F000000, 0x1000000, premem::kCacheUncacheable)}));
       ASSERT_EQ(b.facts.cache_calls.size(), 5u);
       EXPECT_EQ(b.facts.cache_calls.front(), C::Reset());
       EXPECT_EQ(b.facts.cache_calls.back(), C::Activate());
       // Offered by the harness in the memory phase, before permanent memory.
       const sim::PpiFact* cache = FindPpi(b.facts, premem::kCachePpiGuid);
       const sim::PpiFact* memory = FindPpi(b.facts, sim::kPermanentMemoryInstalledPpiGuid);
       ASSERT_TRUE(cache && memory);
       EXPECT_FALSE(cache->by_module);
       EXPECT_EQ(cache->phase, "memory");
       EXPECT_LT(cache->order, memory->order);
     }},
    {"ovmf-variable-store.json", pi::BOOT_WITH_FULL_CONFIGURATION, nullptr},
};

// One test per shipped scenario, so that they run in parallel.
class ShippedScenario : public testing::TestWithParam<size_t> {};

TEST_P(ShippedScenario, BootShowsTheFactsThatDefineIt) {
  const ScenarioCase& c = kScenarios[GetParam()];
  sim::Scenario scenario = sim::LoadScenarioFile(ScenarioPath(c.file));
  if (!scenario.variable_store.empty() && access(scenario.variable_store.c_str(), R_OK) != 0) {
    GTEST_SKIP() << c.file << ": " << scenario.variable_store << " is not installed";
  }
  Booted b = Boot(scenario);
  EXPECT_EQ(b.facts.final_boot_mode, c.boot_mode);
  if (c.check) c.check(b);
}

INSTANTIATE_TEST_SUITE_P(Each, ShippedScenario, testing::Range(size_t{0}, std::size(kScenarios)),
                         [](const testing::TestParamInfo<size_t>& info) {
                           std::string n = kScenarios[info.param].file;
                           n = n.substr(0, n.rfind(".json"));
                           for (char& c : n) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

// The JSON facts without the heap addresses of the harness's own PPIs (they
// depend on the process's allocations, not on the boot).
std::string FactsWithoutHarnessAddresses(const BootFacts& facts) {
  nlohmann::json j = sim::JsonReport(facts);
  for (auto& p : j["ppis"]) {
    if (p["installed_by"] != "harness") continue;
    for (const char* key : {"descriptor", "interface"}) p.erase(key);
    if (p["record"].is_object()) p["record"].erase("address");
  }
  return j.dump();
}

// Boots are library calls: many in one process, each as if it were the
// first (no state carried from one to the next).
TEST(BootRun, ManyBootsInOneProcessRepeatExactly) {
  const sim::Scenario cold;
  const sim::Scenario s3 = sim::LoadScenarioFile(ScenarioPath("s3-resume.json"));
  const std::string first = FactsWithoutHarnessAddresses(Boot(cold).facts);
  const std::string resume = FactsWithoutHarnessAddresses(Boot(s3).facts);
  EXPECT_NE(first, resume);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(FactsWithoutHarnessAddresses(Boot(i % 2 ? s3 : cold).facts), i % 2 ? resume : first);
  }
}

}  // namespace

std::vector<std::string> KeyScenarioFiles();     // scenario_keys_test.cpp
std::vector<std::string> MemoryScenarioFiles();  // meminit_client_test.cpp

namespace {

TEST(ShippedScenarios, EveryFileHasItsCase) {
  std::set<std::string> known;
  for (const ScenarioCase& c : kScenarios) known.insert(c.file);
  for (const std::string& file : KeyScenarioFiles()) known.insert(file);
  for (const std::string& file : MemoryScenarioFiles()) known.insert(file);
  DIR* dir = opendir(PREMEM_SCENARIO_DIR);
  ASSERT_NE(dir, nullptr);
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() > 5 && name.substr(name.size() - 5) == ".json") {
      EXPECT_TRUE(known.count(name)) << name << " is shipped but no test checks what defines it";
    }
  }
  closedir(dir);
}

// The committed sample volume is what make-default-store writes today.
TEST(SampleImages, CommittedDefaultStoreVolume_MatchesItsBuilder) {
  std::ifstream in(ScenarioPath("default-store.fv"), std::ios::binary);
  ASSERT_TRUE(in);
  std::vector<uint8_t> committed((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  EXPECT_TRUE(committed == sim::SampleDefaultStoreVolume())
      << "regenerate it: build/host/tools/premem-boot/make-default-store "
         "scenarios/default-store.fv";
}

// The delta sections apply cumulatively up to the first section naming the
// board: 85 gets the base, 87 both deltas; the base section stops there.
TEST(SampleImages, DefaultStoreVolume_GivesEachBoardItsStore) {
  const struct {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"Yarrin A0", {0x00, 0x01, 0x02, 0x03}},        // 85: base
      {"mini Yarrin ULT", {0x56, 0x57, 0x02, 0x03}},  // 87: base + both deltas
      {"Bramble", {0x56, 0x01, 0x02, 0x03}},          // 66: base + first delta
  };
  sim::ScopedTempDir dir;
  std::string volume = dir.File("default-store.fv");
  std::vector<uint8_t> bytes = sim::SampleDefaultStoreVolume();
  std::ofstream(volume, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Scenario s;
    s.boot_mode = pi::BOOT_WITH_DEFAULT_SETTINGS;
    s.board.fru_product_name = c.name;
    s.firmware_volumes = {volume};
    Booted b = Boot(s);
    const sim::HobFact* store = FindGuidHob(b.facts, premem::kAuthStoreSignatureGuid);
    ASSERT_NE(store, nullptr);
    sim::ParsedStore parsed;
    std::string error;
    ASSERT_TRUE(sim::ParseVariableStore(store->bytes.data() + 24, store->bytes.size() - 24, &parsed,
                                        &error));
    ASSERT_EQ(parsed.variables.size(), 2u);
    EXPECT_EQ(parsed.variables[1].data, c.data);
  }
}

// A raw FRU image from a file (shorter than the EEPROM: the rest reads
// erased) identifies the board; a bus error on the first read falls back.
TEST(BoardKeys, FruImageFileAndBusError) {
  sim::ScopedTempDir dir;
  std::string path = dir.File("fru.bin");
  std::vector<uint8_t> image = sim::FruImageForProductName("GlimmerPond");
  image.resize(64);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), image.size());
  sim::Scenario from_file;
  from_file.board.fru_image = path;
  const BootFacts short_image = Boot(from_file).facts;
  EXPECT_EQ(short_image.board_id, 88);
  EXPECT_EQ(short_image.input_notes,
            std::vector<std::string>{"the FRU image " + path +
                                     " has 64 bytes: the EEPROM reads 0xFF from byte 64 to 255"});
  EXPECT_NE(sim::HumanReport(short_image).find("has 64 bytes"), std::string::npos);
  EXPECT_TRUE(Boot(sim::Scenario()).facts.input_notes.empty());

  sim::Scenario bus_error;
  bus_error.board.smbus_bus_error_at_byte = 0;
  Booted b = Boot(bus_error);
  EXPECT_EQ(b.facts.board_id, premem::kFallbackBoardId);
  EXPECT_FALSE(PostCode(b.facts, 0xBD40));

  std::string big = dir.File("fru-big.bin");
  std::ofstream(big, std::ios::binary) << std::string(257, '\xFF');
  for (const std::string& file : {big, std::string("/nonexistent/fru.bin")}) {
    sim::Scenario s;
    s.board.fru_image = file;
    try {
      sim::BootRun run(s);
      ADD_FAILURE() << "accepted " << file;
    } catch (const sim::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find("$.board.fru_image"), std::string::npos) << e.what();
    }
  }
}

pi::Status NotTheHostModule(pi::FileHandle, pi::Services) { return pi::EFI_SUCCESS; }

// Option and GPIO table overrides reach only the host build's module: with
// another entry (the image's) the boot refuses them by key.
TEST(BuildConfig, AnotherEntry_RefusesTheOverrides) {
  sim::Scenario options;
  options.build_config.options[sim::OptionGroupId::kSa][268] = 0;
  sim::Scenario tables;
  tables.build_config.gpio_table_b = sim::CompiledGpioTable(false);
  for (const auto& [s, key] :
       {std::pair{options, "$.options: "}, std::pair{tables, "$.gpio_tables: "}}) {
    sim::BootRun run(s);
    run.set_entry(&NotTheHostModule);
    try {
      run.Run();
      ADD_FAILURE() << "ran with " << key;
    } catch (const sim::ScenarioError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(key, 0), 0u) << e.what();
    }
  }
  sim::BootRun plain{sim::Scenario()};
  plain.set_entry(&NotTheHostModule);
  EXPECT_NO_THROW(plain.Run());
}

// Without the PCD PPI board setup passes no value on and goes on.
TEST(BoardKeys, NoPcdPpi_BoardSettingsStillPublished) {
  sim::Scenario s;
  s.ppis.pcd = false;
  Booted b = Boot(s);
  EXPECT_TRUE(b.facts.pcd_sets.empty());
  EXPECT_FALSE(HasPpi(b.facts, premem::kPcdPpiGuid));
  // The value chosen for the default board is still recorded in the HOB, although no PPI was there
  // to receive it.
  EXPECT_EQ(HobField(b.facts, premem::kBoardSettingsHobGuid, "PcdValue"), 0x82C0u);
}

// The board table the platform type selects is what the pads hold after the
// boot: the tables differ in seven pads (type 0: table B, else table A).
TEST(WholeBoot, PlatformTypeChoosesTheGpioTableOnThePads) {
  struct Pad {
    uint32_t group, pad;
    uint32_t config_a, config_b;  // Config0 of the pad in each table
  };
  const Pad pads[] = {
      {1, 5, 0x02A022F1, 0x02A02143},  {4, 11, 0x02A022F1, 0x026002C3},
      {4, 12, 0x02A022F1, 0x026002C3}, {8, 5, 0x02A002C3, 0x02A022F1},
      {8, 6, 0x12A002C3, 0x02A022F1},  {8, 9, 0x02A002C3, 0x02A022F1},
      {8, 10, 0x12A002C3, 0x02A022F1},
  };
  // What each Config0 value does: DW0 mask/value, DW1 mask/value, whether it
  // sets the pad's host ownership bit.
  struct Effect {
    uint32_t config, mask0, value0, mask1, value1;
    bool host_owned;
  };
  const Effect effects[] = {
      {0x02A022F1, 0xC09E1F00, 0x80000100, 0x3C00, 0, true},
      {0x02A02143, 0xC01E1F00, 0x80000600, 0x3C00, 0, false},
      {0x026002C3, 0xC0801F00, 0x40000500, 0x3C00, 0, false},
      {0x02A002C3, 0xC0801F00, 0x80000500, 0x3C00, 0, false},
      {0x12A002C3, 0xC0801F00, 0x80000500, 0x3C00, 0x1000, false},
  };
  for (uint8_t platform_type : {0x00, 0x01, 0x40, 0x0B}) {
    SCOPED_TRACE(testing::Message() << "platform type " << int(platform_type));
    const bool table_a = (platform_type & 0x3F) != 0;
    sim::Scenario s;
    s.board.platform_type = platform_type;
    sim::BootRun run(s);
    const sim::GpioCommunities& gpio = *run.gpio();
    // Distinct starting contents, so that kept bits show.
    for (const Pad& p : pads) {
      gpio.Set(p.group, gpio.group(p.group).Dw0(p.pad), 0x3D61E0FE);
      gpio.Set(p.group, gpio.group(p.group).Dw1(p.pad), 0x00FFC3FF);
    }
    run.Run();
    for (const Pad& p : pads) {
      SCOPED_TRACE(testing::Message() << "group " << p.group << " pad " << p.pad);
      const uint32_t config = table_a ? p.config_a : p.config_b;
      const Effect* e = nullptr;
      for (const Effect& candidate : effects) {
        if (candidate.config == config) e = &candidate;
      }
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(gpio.Dw0(p.group, p.pad), (0x3D61E0FEu & ~e->mask0) | e->value0);
      EXPECT_EQ(gpio.Dw1(p.group, p.pad), (0x00FFC3FFu & ~e->mask1) | e->value1);
      const uint32_t host = gpio.Get(p.group, gpio.group(p.group).host_ownership);
      EXPECT_EQ((host >> p.pad) & 1, e->host_owned ? 1u : 0u);
    }
  }
}

// The module reads the real store's contents: "BootState" from the file
// decides the boot mode.
TEST(VariableStore, BootStateFromAStoreImage_DecidesTheBootMode) {
  for (sim::StoreFormat format : {sim::StoreFormat::kAuthenticated, sim::StoreFormat::kPlain}) {
    sim::Variable boot_state;
    boot_state.name = premem::kBootStateVariableName;
    boot_state.vendor = premem::kBootStateVariableGuid;
    boot_state.attributes = sim::kVariableNvBsRt;
    boot_state.data = {0};
    std::vector<uint8_t> image = sim::BuildVariableStore(format, {boot_state});
    sim::ScopedTempDir dir;
    std::string path = dir.File("store.bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), image.size());

    sim::Scenario s;
    s.variables.clear();
    s.variable_store = path;
    Booted b = Boot(s);
    EXPECT_EQ(b.facts.final_boot_mode, pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES);
    ASSERT_FALSE(b.facts.variable_reads.empty());
    EXPECT_EQ(b.facts.variable_reads[0].status, pi::EFI_SUCCESS);
  }
}

TEST(VariableStore, OvmfStore_Loads) {
  const char* path = "/usr/share/OVMF/OVMF32_VARS_4M.fd";
  if (access(path, R_OK) != 0)
    GTEST_SKIP() << path << " is not installed (Debian package ovmf-ia32)";
  sim::Scenario s;
  s.variable_store = path;
  EXPECT_NO_THROW(sim::BootRun run(s));
}

TEST(VariableStore, DamagedOrMissingStore_IsAScenarioErrorNamingTheKey) {
  sim::ScopedTempDir dir;
  std::string bad = dir.File("bad-store.bin");
  std::vector<uint8_t> junk(256, 0x5A);
  std::ofstream(bad, std::ios::binary)
      .write(reinterpret_cast<const char*>(junk.data()), junk.size());
  std::string truncated = dir.File("truncated-store.bin");
  std::vector<uint8_t> image = sim::BuildVariableStore(sim::StoreFormat::kAuthenticated, {});
  image.resize(image.size() / 2 + 1);
  std::ofstream(truncated, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), image.size());

  for (const std::string& path : {bad, truncated, std::string("/nonexistent/store.fd")}) {
    sim::Scenario s;
    s.variable_store = path;
    try {
      sim::BootRun run(s);
      ADD_FAILURE() << "accepted " << path;
    } catch (const sim::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find("$.variable_store"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST(FirmwareVolumes, UnusableVolumeFile_IsAScenarioError) {
  sim::ScopedTempDir dir;
  std::string path = dir.File("not-a-volume.fv");
  std::ofstream(path, std::ios::binary) << std::string(128, '\xFF');
  sim::Scenario s;
  s.firmware_volumes = {path};
  try {
    sim::BootRun run(s);
    FAIL();
  } catch (const sim::ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find("$.firmware_volumes[0]"), std::string::npos) << e.what();
  }
}

// A PPI record in pool memory is reported to the end of its allocation, with
// the pool buffers its pointers lead to (also through another buffer).
TEST(Facts, PoolRecord_WithTheBuffersItPointsAt) {
  sim::Scenario s;
  sim::BootRun run(s);
  run.Run();
  sim::PeiFoundation& f = run.foundation();
  void* record = nullptr;
  void* inner = nullptr;
  void* leaf = nullptr;
  ASSERT_EQ(f.AllocatePool(12, &record), pi::EFI_SUCCESS);
  ASSERT_EQ(f.AllocatePool(8, &inner), pi::EFI_SUCCESS);
  ASSERT_EQ(f.AllocatePool(4, &leaf), pi::EFI_SUCCESS);
  uint32_t words[3] = {0x12345678, uint32_t(reinterpret_cast<uintptr_t>(inner)), 0x33333333};
  memcpy(record, words, sizeof(words));
  uint32_t inner_words[2] = {uint32_t(reinterpret_cast<uintptr_t>(leaf)), 0};
  memcpy(inner, inner_words, sizeof(inner_words));
  memset(leaf, 0x44, 4);
  static const pi::Guid kGuid = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  pi::PpiDescriptor descriptor = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                                  &kGuid, record};
  ASSERT_EQ(f.InstallPpi(&descriptor), pi::EFI_SUCCESS);

  BootFacts facts = sim::CollectFacts(run);
  const sim::PpiFact& p = facts.ppis.back();
  ASSERT_TRUE(p.record_known);
  EXPECT_EQ(p.record.bytes.size(), 12u);
  EXPECT_EQ(memcmp(p.record.bytes.data(), words, 12), 0);
  ASSERT_EQ(p.buffers.size(), 2u);
  EXPECT_EQ(p.buffers[0].address, uint32_t(reinterpret_cast<uintptr_t>(inner)));
  EXPECT_EQ(p.buffers[0].bytes.size(), 8u);
  EXPECT_EQ(p.buffers[1].bytes, std::vector<uint8_t>(4, 0x44));

  // A PPI the report has no layout for (a policy that lands later) shows
  // with its GUID and its bytes.
  std::string report = sim::HumanReport(facts);
  EXPECT_NE(report.find("12345678-0001-0002-0304-05060708090A"), std::string::npos) << report;
  EXPECT_NE(report.find("0000: 78 56 34 12"), std::string::npos) << report;
}

// The system-agent table's block 5 sits at an odd offset; the four memory
// data buffers it points at are buffers of SaPolicyPpi, in field order, with
// their sizes and the board's data.
TEST(Facts, SaPolicy_MemoryDataBuffersOfBlock5) {
  Booted b = Boot(sim::Scenario());
  const sim::PpiFact* sa = nullptr;
  for (const sim::PpiFact& p : b.facts.ppis) {
    if (sim::SameGuid(p.guid, premem::kSaPolicyPpiGuid)) sa = &p;
  }
  ASSERT_NE(sa, nullptr);
  ASSERT_TRUE(sa->record_known);
  const std::vector<uint8_t>& table = sa->record.bytes;
  premem::ConfigBlockTableHeader header;
  memcpy(&header, table.data(), sizeof header);
  const uint32_t block = header.block_offset[premem::kMemoryInitServiceTableId];
  ASSERT_EQ(block % 2, 1u) << "block 5 is expected at an odd offset";
  ASSERT_EQ(sa->buffers.size(), 4u);
  const size_t pointers[] = {offsetof(premem::MemoryInitServiceTable, spd_images),
                             offsetof(premem::MemoryInitServiceTable, lane_mask_table),
                             offsetof(premem::MemoryInitServiceTable, lane_permutation_table),
                             offsetof(premem::MemoryInitServiceTable, board_mem_values)};
  const size_t sizes[] = {2048, 24, 16, 16};
  for (size_t i = 0; i < 4; ++i) {
    uint32_t pointer = 0;
    memcpy(&pointer, table.data() + block + pointers[i], 4);
    EXPECT_EQ(sa->buffers[i].address, pointer) << i;
    EXPECT_EQ(sa->buffers[i].bytes.size(), sizes[i]) << i;
  }
  // The board's SPD image (device type 0xF1 in byte 2) twice, 1 KiB apart,
  // zeros after each copy's 128 bytes.
  const std::vector<uint8_t>& spd = sa->buffers[0].bytes;
  const uint8_t spd_head[] = {0x91, 0x20, 0xF1, 0x03};
  EXPECT_EQ(memcmp(spd.data(), spd_head, 4), 0);
  EXPECT_EQ(memcmp(spd.data() + 1024, spd.data(), 128), 0);
  EXPECT_EQ(std::count(spd.begin() + 128, spd.begin() + 1024, 0), 1024 - 128);
  EXPECT_EQ(std::count(spd.begin() + 1024 + 128, spd.end(), 0), 1024 - 128);
  const std::vector<uint8_t> mask = {0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00,
                                     0xFF, 0x00, 0xFF, 0x00, 0x33, 0xCC, 0x00, 0xCC,
                                     0x33, 0xCC, 0x33, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  EXPECT_EQ(sa->buffers[1].bytes, mask);
  const std::vector<uint8_t> permutation = {0, 1, 3, 2, 4, 5, 6, 7, 1, 0, 4, 5, 2, 3, 6, 7};
  EXPECT_EQ(sa->buffers[2].bytes, permutation);
  // Board 86 keeps the values built into the service table.
  const uint16_t want_values[8] = {200, 81, 162, 100, 40, 40, 23, 40};
  uint16_t values[8];
  memcpy(values, sa->buffers[3].bytes.data(), sizeof values);
  EXPECT_EQ(b.facts.board_id, 86);
  EXPECT_EQ(memcmp(values, want_values, sizeof values), 0);
}

// The small policy records by name and field; the big ones summarized.
TEST(Facts, PolicyRecords_DecodedByName) {
  Booted b = Boot(sim::Scenario());
  const struct {
    pi::Guid guid;
    bool hob;
    const char* field;
    uint64_t value;
  } cases[] = {
      {premem::kEarlyResourcePolicyPpiGuid, false, "MmioBase", 0xFE600000},
      {premem::kEarlyResourcePolicyPpiGuid, false, "IoLength", 0x10},
      {premem::kEarlyResourcePolicyPpiGuid, false, "NotIdentified", 0},
      {premem::kFlagsPolicyPpiGuid, false, "Flags", 0x06},
      {premem::kMePolicyPpiGuid, false, "Revision", 2},
      {premem::kCpuPolicyPpiGuid, false, "Revision", 12},
      {premem::kCpuPolicyPpiGuid, false, "Value16", 0x4000},
      {premem::kPchPolicyPpiGuid, false, "Size", 5160},
      {premem::kSaPolicyPpiGuid, false, "BlockCount", 10},
      {premem::kMeDataHobGuid, true, "Value0", 0x45},
      {premem::kMeDataHobGuid, true, "Value8", 0x32},
      {premem::kGraphicsPresenceHobGuid, true, "Present", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sim::FormatGuid(c.guid) + " " + c.field);
    if (c.hob) {
      EXPECT_EQ(HobField(b.facts, c.guid, c.field), c.value);
      continue;
    }
    const sim::PpiFact* p = FindPpi(b.facts, c.guid);
    ASSERT_NE(p, nullptr);
    bool found = false;
    for (const sim::Field& f : p->fields) {
      if (f.name == c.field) {
        found = true;
        EXPECT_EQ(f.value, c.value);
      }
    }
    EXPECT_TRUE(found);
  }
  // Each block of the table by its own header; memory type entries by name.
  std::string report = sim::HumanReport(b.facts);
  for (const char* text : {"Block5: id 5 revision 9 size 272 at +0x",
                           "Entry0: ACPIReclaimMemory (9):", ": end of list (15): 0 pages",
                           "GraphicsPresenceHob", "MeDataHob"}) {
    EXPECT_NE(report.find(text), std::string::npos) << text;
  }
  // --json keeps every byte of the big records.
  nlohmann::json j = sim::JsonReport(b.facts);
  for (const auto& p : j["ppis"]) {
    if (p["name"] == "PchPolicyPpi") {
      EXPECT_EQ(p["record"]["bytes"].get<std::string>().size(), 2u * 5160);
    }
  }
}

// A table whose block offsets point outside its record is listed without
// reading past the record.
TEST(Facts, ConfigBlockTable_OffsetsOutsideTheRecord) {
  sim::Scenario s;
  sim::BootRun run(s);
  run.Run();
  void* record = nullptr;
  const uint32_t size = sizeof(premem::ConfigBlockTableHeader) + 8;
  ASSERT_EQ(run.foundation().AllocatePool(size, &record), pi::EFI_SUCCESS);
  memset(record, 0, size);
  premem::ConfigBlockTableHeader table = {};
  table.marker = premem::kConfigBlockTableMarker;
  table.block_count = 200;  // more than a table holds
  table.block_offset[0] = sizeof(table);
  table.block_offset[1] = size - 2;  // header would run past the end
  table.block_offset[2] = 0xFFFFFFF0;
  memcpy(record, &table, sizeof(table));
  const premem::ConfigBlockHeader block = {7, 3, 8};
  memcpy(static_cast<uint8_t*>(record) + sizeof(table), &block, sizeof(block));
  pi::PpiDescriptor descriptor = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                                  &premem::kSaPolicyPpiGuid, record};
  ASSERT_EQ(run.foundation().InstallPpi(&descriptor), pi::EFI_SUCCESS);

  BootFacts facts = sim::CollectFacts(run);
  std::map<std::string, std::string> texts;
  size_t blocks = 0;
  for (const sim::Field& f : facts.ppis.back().fields) {
    texts[f.name] = f.text;
    blocks += f.name.rfind("Block", 0) == 0 && f.name != "BlockCount";
  }
  EXPECT_EQ(blocks, premem::kMaxConfigBlocks);
  EXPECT_EQ(texts["Block0"], "id 7 revision 3 size 8 at +0x118");
  EXPECT_EQ(texts["Block1"], "at +0x11E: outside the record");
  EXPECT_EQ(texts["Block2"], "at +0xFFFFFFF0: outside the record");
}

TEST(Facts, HumanReport_ShowsBootModeBoardPpisAndPhases) {
  Booted b = Boot(sim::Scenario());
  std::string report = sim::HumanReport(b.facts);
  for (const char* text :
       {"Boot mode: 0x02 BOOT_ASSUMING_NO_CONFIGURATION_CHANGES", "PlatformInfoHob",
        "EFI_PEI_RESET_PPI", "TscFrequencyHob", "dispatch", "variables", "memory", "acpi pm block",
        "Cache settings", "SetRange 0xFF700000 + 0x00900000 (0x100000000) write-protected",
        "MemoryTypeName: MemoryMappedIO", "ResourceTypeName: memory-mapped I/O"}) {
    EXPECT_NE(report.find(text), std::string::npos) << text;
  }
}

// A boot with an injected fault names the failed call (service, number,
// status), the callbacks that did not succeed and what it lacks against a
// fault-free boot; a clean boot lists none and has nothing to compare.
TEST(Facts, Failures_NameTheCallTheCallbackAndTheMissingRecords) {
  sim::Scenario hob;
  hob.faults.fail_hob_creation = 4;  // the module's PlatformInfoHob
  Booted b = Boot(hob);
  ASSERT_EQ(b.facts.failed_calls.size(), 1u);
  EXPECT_EQ(b.facts.failed_calls[0].service, "CreateHob");
  EXPECT_EQ(b.facts.failed_calls[0].number, 4u);
  EXPECT_EQ(b.facts.failed_calls[0].status, pi::EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(b.facts.fault_injected);
  // Without the board record the rest of the boot publishes less too; the
  // board record comes first, and nothing listed is in this boot's set.
  ASSERT_FALSE(b.facts.missing_records.empty());
  EXPECT_EQ(b.facts.missing_records[0], "HOB GUID extension PlatformInfoHob");
  EXPECT_TRUE(sim::MissingRecords(sim::PublishedRecords(*b.run), b.facts.missing_records).size() ==
              sim::PublishedRecords(*b.run).size());
  ASSERT_EQ(b.facts.failed_callbacks.size(), 1u);
  EXPECT_NE(b.facts.failed_callbacks[0].status, pi::EFI_SUCCESS);
  EXPECT_TRUE(b.facts.inconsistent_records.empty());
  const std::string report = sim::HumanReport(b.facts);
  for (const char* text :
       {"Failed service calls:\n  CreateHob call 4: EFI_OUT_OF_RESOURCES (phase variables)",
        "Callbacks that did not succeed:\n  notification of SaPolicyPpi",
        "does not:\n  HOB GUID extension PlatformInfoHob\n  HOB "}) {
    EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report.substr(0, 2000);
  }
  const nlohmann::json j = sim::JsonReport(b.facts)["failures"];
  EXPECT_EQ(j["service_calls"][0]["service"], "CreateHob");
  EXPECT_EQ(j["service_calls"][0]["number"], 4);
  EXPECT_EQ(j["service_calls"][0]["status_name"], "EFI_OUT_OF_RESOURCES");
  EXPECT_EQ(j["callbacks"].size(), 1u);
  EXPECT_EQ(j["missing_records"], nlohmann::json(b.facts.missing_records));

  sim::Scenario pool;
  pool.faults.fail_pool_allocation = 3;  // the PCH policy record
  Booted p = Boot(pool);
  ASSERT_EQ(p.facts.failed_calls.size(), 1u);
  EXPECT_EQ(p.facts.failed_calls[0].service, "AllocatePool");
  EXPECT_EQ(p.facts.failed_calls[0].number, 3u);
  EXPECT_EQ(p.facts.missing_records, (std::vector<std::string>{"PPI PchPolicyPpi"}));

  Booted clean = Boot(sim::Scenario());
  EXPECT_TRUE(clean.facts.failed_calls.empty());
  EXPECT_TRUE(clean.facts.failed_callbacks.empty());
  EXPECT_FALSE(clean.facts.fault_injected);
  const std::string clean_report = sim::HumanReport(clean.facts);
  EXPECT_NE(clean_report.find("Failed service calls: none\nCallbacks that did not succeed: none\n"),
            std::string::npos);
  EXPECT_EQ(clean_report.find("fault-free"), std::string::npos);
  EXPECT_TRUE(sim::JsonReport(clean.facts)["failures"]["missing_records"].is_null());
}

// Each phase's virtual time is given to the devices whose accesses (and the
// waits after them) it went to, all of it once the first access is made; the
// report's table names the waits that define the slow scenarios.
// One case per boot, so that the long ones run side by side.
struct TimeCase {
  const char* name;
  const char* file;    // null: the built-in default (with the SMBus controller absent if named so)
  const char* device;  // took most of the variables phase
  uint64_t at_least_ns;
  const char* row;  // a line start of the report's table
};

const TimeCase kTimeCases[] = {
    {"Default", nullptr, "smbus host", 1000000,
     "  variables      1018.600 us     1261.120 us     1003.460 us"},
    {"BusyDevice22", "busy-device22.json", "device 22 function 0 control", 10000000000ull,
     "  variables      1018.600 us"},
    {"SmbusNeverIdle", "smbus-never-idle.json", "smbus host", 10000000000ull,
     "  variables      1018.600 us 12059995.060 us"},
    // Its polls go to ports nobody answers.
    {"SmbusControllerAbsent", "31.4 absent", "unclaimed", 10000000000ull,
     "  variables      1018.600 us        0.000 us"},
};

class VirtualTime : public testing::TestWithParam<TimeCase> {};

TEST_P(VirtualTime, EachPhaseGoesToTheDevicesItWaitedOn) {
  const TimeCase& c = GetParam();
  sim::Scenario scenario;
  if (std::string(c.file ? c.file : "") == "31.4 absent") {
    scenario.pch.absent.insert({31, 4});
  } else if (c.file) {
    scenario = sim::LoadScenarioFile(ScenarioPath(c.file));
  }
  Booted b = Boot(scenario);
  for (const sim::PhaseRecord& p : b.facts.phases) {
    if (!p.ran || p.name == "platform" || p.name == "dispatch") continue;
    uint64_t sum = 0;
    for (const auto& [device, ns] : p.device_ns) sum += ns;
    EXPECT_EQ(sum, p.end_ns - p.start_ns) << p.name;
  }
  const sim::PhaseRecord* variables = b.run->phase("variables");
  ASSERT_NE(variables, nullptr);
  auto longest = std::max_element(variables->device_ns.begin(), variables->device_ns.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
  ASSERT_NE(longest, variables->device_ns.end());
  EXPECT_EQ(longest->first, c.device);
  EXPECT_GE(longest->second, c.at_least_ns);
  const std::string report = sim::HumanReport(b.facts);
  EXPECT_NE(report.find("\nWhere the virtual time went"), std::string::npos);
  EXPECT_NE(report.find("\n" + std::string(c.row)), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Facts, VirtualTime, testing::ValuesIn(kTimeCases),
                         [](const testing::TestParamInfo<TimeCase>& info) {
                           return info.param.name;
                         });

// A module writing POST codes in a loop fills the port's log and no more:
// the report keeps the first writes and says how many more there were.
TEST(Facts, PostCodeLoop_KeepsTheFirstWritesAndReportsTheRest) {
  std::unique_ptr<sim::BootRun> run = std::make_unique<sim::BootRun>(sim::Scenario());
  run->Run();
  const size_t booted = run->post_codes().writes().size();
  ASSERT_GT(booted, 0u);
  for (size_t i = 0; i < sim::PostCodePort::kKept; ++i) run->machine().PortWrite(0x80, 1, 0x5A);
  EXPECT_EQ(run->machine().PortRead(0x80, 1), 0x5Au);  // the latch still follows every write
  const BootFacts facts = sim::CollectFacts(*run);
  ASSERT_EQ(facts.post_codes.size(), sim::PostCodePort::kKept);
  EXPECT_EQ(facts.post_codes_dropped, booted);
  EXPECT_NE(facts.post_codes[booted - 1].value, 0x5Au);  // the boot's own codes come first
  EXPECT_EQ(facts.post_codes[booted].value, 0x5Au);
  const std::string text = sim::HumanReport(facts);
  EXPECT_NE(text.find("(log full: " + std::to_string(booted) + " more writes not kept)"),
            std::string::npos);
  EXPECT_EQ(sim::JsonReport(facts)["post_codes_dropped"], booted);
  // A boot that stays within the log says nothing of it.
  Booted clean = Boot(sim::Scenario());
  EXPECT_EQ(sim::HumanReport(clean.facts).find("log full"), std::string::npos);
  EXPECT_FALSE(sim::JsonReport(clean.facts).contains("post_codes_dropped"));
}

// A module calling services in a loop fills the Foundation's log and no
// more: the report says how many calls were not kept, and a dispatch past
// the bound still runs and returns its entry's status.
TEST(Facts, FoundationLogFull_KeepsTheFirstEventsAndReportsTheRest) {
  std::unique_ptr<sim::BootRun> run = std::make_unique<sim::BootRun>(sim::Scenario());
  run->Run();
  sim::PeiFoundation& f = run->foundation();
  const size_t kept = sim::PeiFoundation::kEventsKept;
  ASSERT_LT(f.events().size(), kept);
  pi::BootMode mode = pi::BOOT_WITH_FULL_CONFIGURATION;
  while (f.events().size() < kept) ASSERT_EQ(f.GetBootMode(&mode), pi::EFI_SUCCESS);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(f.GetBootMode(&mode), pi::EFI_SUCCESS);
  EXPECT_EQ(f.events().size(), kept);
  EXPECT_EQ(f.events_dropped(), 5u);
  EXPECT_EQ(f.Dispatch([](pi::FileHandle, pi::Services) { return pi::EFI_DEVICE_ERROR; }),
            pi::EFI_DEVICE_ERROR);
  EXPECT_EQ(f.events_dropped(), 6u);
  const BootFacts facts = sim::CollectFacts(*run);
  EXPECT_EQ(facts.foundation_events_dropped, 6u);
  EXPECT_NE(sim::HumanReport(facts).find("(Foundation log full: 6 later calls and events not kept"),
            std::string::npos);
  EXPECT_EQ(sim::JsonReport(facts)["failures"]["foundation_events_dropped"], 6u);
  Booted clean = Boot(sim::Scenario());
  EXPECT_FALSE(sim::JsonReport(clean.facts)["failures"].contains("foundation_events_dropped"));
}

TEST(Facts, ChromeTrace_HasThePhasesAndEveryAccessInVirtualTime) {
  Booted b = Boot(sim::Scenario());
  nlohmann::json trace = sim::ChromeTrace(*b.run, b.facts);
  size_t accesses = 0;
  std::set<std::string> phases;
  double last = 0;
  for (const auto& e : trace["traceEvents"]) {
    if (e.value("cat", "") == "phase") {
      phases.insert(e["name"].get<std::string>());
      // A phase that took virtual time is a span; one that took none (the
      // outside PPIs' installation touches no device) a moment.
      const sim::PhaseRecord* p = b.run->phase(e["name"].get<std::string>());
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(e["ph"], p->end_ns > p->start_ns ? "X" : "i") << e["name"];
    }
    if (e.value("cat", "") == "access") {
      ++accesses;
      EXPECT_GE(e["ts"].get<double>(), last);
      last = e["ts"].get<double>();
    }
  }
  EXPECT_EQ(phases, (std::set<std::string>{"platform", "dispatch", "variables", "memory"}));
  EXPECT_EQ(accesses, b.run->machine().trace().entries().size());
  EXPECT_DOUBLE_EQ(last, b.run->machine().trace().entries().back().time_ns / 1000.0);
}

}  // namespace
