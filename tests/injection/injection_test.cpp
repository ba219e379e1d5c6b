// Every shipped scenario, booted with each pool allocation and each HOB
// creation failed in turn, and with every call of that service failed from
// the n-th on. Each boot must end (a reset request, a device model's stop or
// the access limit counts as an end), publish only records a fault-free boot
// of the scenario publishes, each of them whole (no service table with null slots, no CPU
// policy without its linked records, reserved ranges in resource/allocation
// pairs), and name the failed call among its failed service calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/foundation/pei_foundation.h"
#include "sim/report/boot_facts.h"
#include "sim/report/published_set.h"
#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> ShippedScenarios() {
  std::vector<std::string> names{"built-in-default"};
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(PREMEM_SCENARIO_DIR)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().stem().string());
  }
  std::sort(files.begin(), files.end());
  names.insert(names.end(), files.begin(), files.end());
  return names;
}

sim::Scenario Load(const std::string& name) {
  if (name == "built-in-default") return sim::Scenario();
  return sim::LoadScenarioFile(std::string(PREMEM_SCENARIO_DIR) + "/" + name + ".json");
}

// The boots spin through the module's delays on PAUSE; a coarser PAUSE makes
// the scenarios whose waits run out (10 s of virtual time) quick to boot
// without changing any bound counted in polls. The fault-free boot each
// faulted one is compared with runs the same way.
constexpr uint64_t kPauseNs = 100000;

// A faulted boot is stopped once it has made twice the accesses of the
// fault-free one (and a million more): a boot that gets there has not ended
// and fails the test (with every HOB creation failed the time base cannot
// keep its frequency; were a delay to calibrate again each time, the SMBus
// waits on the virtual machine's open bus would take hours). Its records are
// still checked as they stand.
uint64_t AccessLimit(uint64_t clean_accesses) { return 2 * clean_accesses + (1u << 20); }

// Nothing checked here reads the machine's access trace: it is not kept.
void Boot(sim::BootRun* run, uint64_t access_limit = UINT64_MAX) {
  run->machine().costs().pause_ns = kPauseNs;
  run->machine().trace().set_enabled(false);
  run->machine().trace().set_limit(access_limit);
  run->Run();
}

struct Calls {
  uint32_t pool = 0;
  uint32_t hob = 0;
};

Calls CountCalls(const sim::BootRun& run) {
  Calls calls;
  for (const sim::Event& e : run.foundation().events()) {
    calls.pool += e.kind == sim::EventKind::kPoolAllocated;
    calls.hob += e.kind == sim::EventKind::kHobCreated && (e.flags & sim::kOwnHob) == 0;
  }
  return calls;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// Boots `scenario` with the fault and checks what it published against the
// fault-free records.
// True when the access limit stopped the boot.
bool Check(sim::Scenario scenario, bool pool, uint32_t n, bool from_then_on,
           const std::vector<std::string>& clean, uint64_t access_limit) {
  scenario.faults = sim::FaultSpec();
  (pool ? scenario.faults.fail_pool_allocation : scenario.faults.fail_hob_creation) = n;
  scenario.faults.from_then_on = from_then_on;
  SCOPED_TRACE(std::string(pool ? "AllocatePool" : "CreateHob") +
               (from_then_on ? " from call " : " call ") + std::to_string(n));
  sim::BootRun run(scenario);
  Boot(&run, access_limit);
  const std::vector<std::string> problems = sim::InconsistentRecords(run);
  EXPECT_TRUE(problems.empty()) << Join(problems);
  const std::vector<std::string> records = sim::PublishedRecords(run);
  const std::vector<std::string> extra = sim::MissingRecords(records, clean);
  EXPECT_TRUE(extra.empty()) << "records a fault-free boot does not publish:" << Join(extra);
  const std::vector<sim::FailedCall> failed = sim::FailedServiceCalls(run);
  const std::string service = pool ? "AllocatePool" : "CreateHob";
  const bool named = std::any_of(failed.begin(), failed.end(), [&](const sim::FailedCall& call) {
    return call.service == service && call.number == n && call.status == pi::EFI_OUT_OF_RESOURCES;
  });
  EXPECT_TRUE(named) << "the injected failure is not among the failed calls";
  const bool stopped = run.machine().trace().recorded() > access_limit;
  EXPECT_FALSE(stopped) << "the boot had not ended after " << access_limit << " accesses";
  return stopped;
}

struct Case {
  std::string scenario;
  bool pool;          // AllocatePool, else CreateHob
  bool from_then_on;  // every call from the n-th on, else the n-th alone
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.scenario << ", " << (c.pool ? "AllocatePool" : "CreateHob")
      << (c.from_then_on ? " failed from then on" : " failed once");
}

// One case per scenario, service and mode, so that the slow scenarios' boots
// spread over the test runner's jobs.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const std::string& name : ShippedScenarios()) {
    for (bool pool : {true, false}) {
      for (bool from_then_on : {false, true}) cases.push_back({name, pool, from_then_on});
    }
  }
  return cases;
}

class Injection : public testing::TestWithParam<Case> {};

TEST_P(Injection, EveryFailureLeavesAConsistentPublishedSet) {
  sim::RegisterModuleGuidNames();
  const Case& c = GetParam();
  const sim::Scenario scenario = Load(c.scenario);
  sim::Scenario clean_scenario = scenario;
  clean_scenario.faults = sim::FaultSpec();
  sim::BootRun clean_run(clean_scenario);
  Boot(&clean_run);
  ASSERT_TRUE(sim::InconsistentRecords(clean_run).empty())
      << Join(sim::InconsistentRecords(clean_run));
  const std::vector<std::string> clean = sim::PublishedRecords(clean_run);
  const Calls calls = CountCalls(clean_run);
  const uint64_t limit = AccessLimit(clean_run.machine().trace().recorded());
  const uint32_t count = c.pool ? calls.pool : calls.hob;
  uint32_t stopped = 0;
  for (uint32_t n = 1; n <= count; ++n)
    stopped += Check(scenario, c.pool, n, c.from_then_on, clean, limit);
  printf("%s: %u %s calls, each failed %s; %u boots stopped at %llu accesses\n", c.scenario.c_str(),
         count, c.pool ? "AllocatePool" : "CreateHob", c.from_then_on ? "from then on" : "alone",
         stopped, static_cast<unsigned long long>(limit));
}

INSTANTIATE_TEST_SUITE_P(Shipped, Injection, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string n = info.param.scenario +
                                           (info.param.pool ? "_pool" : "_hob") +
                                           (info.param.from_then_on ? "_from_then_on" : "_once");
                           for (char& c : n) {
                             if (c == '-') c = '_';
                           }
                           return n;
                         });

}  // namespace
