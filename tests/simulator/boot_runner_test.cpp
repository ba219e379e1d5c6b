// Whole simulated boots: every shipped scenario with the facts that define
// it, variables from store images, fault injection and the report facts.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <functional>
#include <set>

#include "premem/boot_mode.h"
#include "premem/guids.h"
#include "sim/firmware/varstore.h"
#include "sim/foundation/guid.h"
#include "sim/report/boot_facts.h"
#include "sim/report/reports.h"
#include "sim/scenario/boot_runner.h"

namespace {

using sim::BootFacts;

bool HasPpi(const BootFacts& f, const pi::Guid& guid) {
  for (const sim::PpiFact& p : f.ppis) {
    if (sim::SameGuid(p.guid, guid)) return true;
  }
  return false;
}

bool HasGuidHob(const BootFacts& f, const pi::Guid& guid) {
  for (const sim::HobFact& h : f.hobs) {
    if (h.has_guid && sim::SameGuid(h.guid, guid)) return true;
  }
  return false;
}

bool ReadVariable(const BootFacts& f, const std::string& name) {
  for (const auto& r : f.variable_reads) {
    if (r.name == name) return true;
  }
  return false;
}

uint64_t DeviceWrites(const BootFacts& f, const std::string& device) {
  auto it = f.devices.find(device);
  return it == f.devices.end() ? 0 : it->second.writes;
}

struct Booted {
  std::unique_ptr<sim::BootRun> run;
  BootFacts facts;
};

Booted Boot(const sim::Scenario& scenario) {
  Booted b;
  b.run = std::make_unique<sim::BootRun>(scenario);
  b.run->Run();
  b.facts = sim::CollectFacts(*b.run);
  return b;
}

std::string ScenarioPath(const std::string& name) { return std::string(PREMEM_SCENARIO_DIR) + "/" + name; }

// A cold boot that ran to its end: the main sequence published its PPIs and
// the memory phase ran.
void ExpectCompleteBoot(const BootFacts& f) {
  EXPECT_FALSE(f.reset.requested);
  for (const sim::PhaseRecord& p : f.phases) EXPECT_TRUE(p.ran) << p.name << ": " << p.skipped_because;
  EXPECT_TRUE(HasPpi(f, sim::kResetPpiGuid));
  EXPECT_TRUE(HasPpi(f, premem::kMasterBootModePpiGuid));
  EXPECT_TRUE(HasGuidHob(f, premem::kPlatformInfoHobGuid));
}

struct ScenarioCase {
  const char* file;
  pi::BootMode boot_mode;
  std::function<void(const BootFacts&)> check;
};

const ScenarioCase kScenarios[] = {
    {"default.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const BootFacts& f) {
       ExpectCompleteBoot(f);
       EXPECT_TRUE(HasPpi(f, premem::kNotS3ResumePpiGuid));
       EXPECT_TRUE(HasGuidHob(f, premem::kTscFrequencyHobGuid));
       EXPECT_TRUE(ReadVariable(f, "BootState"));
     }},
    {"defaults-boot.json", pi::BOOT_WITH_DEFAULT_SETTINGS, ExpectCompleteBoot},
    {"previous-boot-incomplete.json", pi::BOOT_WITH_FULL_CONFIGURATION, ExpectCompleteBoot},
    {"flash-update-capsule.json", pi::BOOT_ON_FLASH_UPDATE, ExpectCompleteBoot},
    {"s3-resume.json", pi::BOOT_ON_S3_RESUME,
     [](const BootFacts& f) {
       ExpectCompleteBoot(f);
       EXPECT_FALSE(HasPpi(f, premem::kNotS3ResumePpiGuid));
     }},
    {"s4-resume.json", pi::BOOT_ON_S4_RESUME, ExpectCompleteBoot},
    {"s5-resume.json", pi::BOOT_WITH_FULL_CONFIGURATION,
     [](const BootFacts& f) {
       ExpectCompleteBoot(f);
       EXPECT_FALSE(ReadVariable(f, "BootState"));  // nothing of the previous boot counts
     }},
    {"lp-series.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES, ExpectCompleteBoot},
    {"locked-mirrors.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const BootFacts& f) {
       ExpectCompleteBoot(f);
       EXPECT_EQ(DeviceWrites(f, "mirror port 0xEF"), 0u);
     }},
    {"busy-device22.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const BootFacts& f) {
       ExpectCompleteBoot(f);
       // Every wait gave up at its bound: far later than a normal boot's 2 ms.
       EXPECT_GT(f.phases[2].end_ns - f.phases[2].start_ns, 1000000000u);
     }},
    {"no-variable-ppi.json", pi::BOOT_WITH_FULL_CONFIGURATION,
     [](const BootFacts& f) {
       EXPECT_FALSE(f.phases[2].ran);
       EXPECT_TRUE(f.phases[3].ran);
       EXPECT_FALSE(HasPpi(f, sim::kResetPpiGuid));
       EXPECT_FALSE(f.board_known);
     }},
    {"no-memory.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const BootFacts& f) {
       EXPECT_FALSE(f.phases[3].ran);
       EXPECT_FALSE(HasPpi(f, sim::kPermanentMemoryInstalledPpiGuid));
       EXPECT_TRUE(HasPpi(f, sim::kResetPpiGuid));
     }},
    {"injected-hob-failure.json", pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
     [](const BootFacts& f) {
       // The fourth CreateHob is the board record's: it is missing, the rest goes on.
       EXPECT_FALSE(f.board_known);
       EXPECT_FALSE(HasGuidHob(f, premem::kPlatformInfoHobGuid));
       EXPECT_TRUE(HasPpi(f, sim::kResetPpiGuid));
     }},
    {"ovmf-variable-store.json", pi::BOOT_WITH_FULL_CONFIGURATION, nullptr},
};

TEST(ShippedScenarios, EachBootShowsTheFactsThatDefineIt) {
  for (const ScenarioCase& c : kScenarios) {
    SCOPED_TRACE(c.file);
    sim::Scenario scenario = sim::LoadScenarioFile(ScenarioPath(c.file));
    if (!scenario.variable_store.empty() && access(scenario.variable_store.c_str(), R_OK) != 0) {
      printf("skipping %s: %s is not installed\n", c.file, scenario.variable_store.c_str());
      continue;
    }
    Booted b = Boot(scenario);
    EXPECT_EQ(b.facts.final_boot_mode, c.boot_mode);
    if (c.check) c.check(b.facts);
  }
}

TEST(ShippedScenarios, EveryFileHasItsCase) {
  std::set<std::string> known;
  for (const ScenarioCase& c : kScenarios) known.insert(c.file);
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
    std::string path = testing::TempDir() + "/store.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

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
  if (access(path, R_OK) != 0) GTEST_SKIP() << path << " is not installed (Debian package ovmf-ia32)";
  sim::Scenario s;
  s.variable_store = path;
  EXPECT_NO_THROW(sim::BootRun run(s));
}

TEST(VariableStore, DamagedOrMissingStore_IsAScenarioErrorNamingTheKey) {
  std::string bad = testing::TempDir() + "/bad-store.bin";
  std::vector<uint8_t> junk(256, 0x5A);
  std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(junk.data()), junk.size());
  std::string truncated = testing::TempDir() + "/truncated-store.bin";
  std::vector<uint8_t> image = sim::BuildVariableStore(sim::StoreFormat::kAuthenticated, {});
  image.resize(image.size() / 2 + 1);
  std::ofstream(truncated, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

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
  std::string path = testing::TempDir() + "/not-a-volume.fv";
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
  uint32_t words[3] = {0x11111111, uint32_t(reinterpret_cast<uintptr_t>(inner)), 0x33333333};
  memcpy(record, words, sizeof(words));
  uint32_t inner_words[2] = {uint32_t(reinterpret_cast<uintptr_t>(leaf)), 0};
  memcpy(inner, inner_words, sizeof(inner_words));
  memset(leaf, 0x44, 4);
  static const pi::Guid kGuid = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  pi::PpiDescriptor descriptor = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST, &kGuid, record};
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
}

TEST(Facts, HumanReport_ShowsBootModeBoardPpisAndPhases) {
  Booted b = Boot(sim::Scenario());
  std::string report = sim::HumanReport(b.facts);
  for (const char* text : {"Boot mode: 0x02 BOOT_ASSUMING_NO_CONFIGURATION_CHANGES", "PlatformInfoHob",
                           "EFI_PEI_RESET_PPI", "TscFrequencyHob", "dispatch", "variables", "memory",
                           "acpi pm block"}) {
    EXPECT_NE(report.find(text), std::string::npos) << text;
  }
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
      EXPECT_EQ(e["ph"], "X");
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
