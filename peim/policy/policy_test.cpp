// The policy assembly: which PPIs appear, in which order, through which
// descriptors, with which small records, and what an exhausted pool costs.
#include "policy/policy.h"

#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/config_block.h"
#include "foundation/hob.h"
#include "policy/policy_steps.h"
#include "premem/cpu_policy.h"
#include "premem/guids.h"
#include "premem/meminit_services.h"
#include "premem/platform_info.h"
#include "premem/policy_ppis.h"
#include "sim/machine/chipset/cmos_ram.h"
#include "sim/machine/pci_config_space.h"
#include "sim/testing/module_world.h"
#include "sim/testing/processor_stub.h"

namespace peim {
namespace {

struct Named {
  const char* name;
  const pi::Guid* guid;
};
// The expected installation order. The GUID addresses matter as well as their contents, since one
// test compares descriptor pointers with them.
const Named kOrder[] = {
    {"EarlyResource", &premem::kEarlyResourcePolicyPpiGuid},
    {"Pch", &premem::kPchPolicyPpiGuid},
    {"Cpu", &premem::kCpuPolicyPpiGuid},
    {"Flags", &premem::kFlagsPolicyPpiGuid},
    {"Sa", &premem::kSaPolicyPpiGuid},
    {"Me", &premem::kMePolicyPpiGuid},
};

bool SameGuid(const pi::Guid& a, const pi::Guid* b) { return memcmp(&a, b, sizeof a) == 0; }

const char* NameOf(const pi::Guid& guid) {
  for (const Named& n : kOrder) {
    if (SameGuid(guid, n.guid)) return n.name;
  }
  // An unexpected PPI gets a name that is not in kOrder, so comparing the installed names with the
  // expected ones fails visibly.
  return "other";
}

// A world in which the policy steps find what they read: a processor, a host
// bridge, the CMOS RAM and, unless told otherwise, a PlatformInfoHob.
struct PolicyWorld {
  explicit PolicyWorld(int not_identified = 0) {
    sim::SetPlainProcessor(world.machine);
    world.machine.SetCpuid(1, 0x806EA, 0, 0, 0);
    world.machine.MapPci(0, 0, 0,
                         world.machine.Add<sim::PciConfigSpace>("host bridge", 0x8086, 0x5904));
    world.machine.MapIo(sim::CmosRam::kIndexPort, 2, world.machine.Add<sim::CmosRam>());
    if (not_identified >= 0) {
      premem::PlatformInfoRecord record = {};
      record.board_id = premem::kFallbackBoardId;
      record.not_identified = uint8_t(not_identified);
      EXPECT_NE(HobAddGuidData(&premem::kPlatformInfoHobGuid, &record, sizeof record), nullptr);
    }
    world.foundation.ClearEvents();
  }
  std::vector<std::string> Installed() const {
    std::vector<std::string> names;
    for (const sim::InstalledPpi& p : world.foundation.InstalledPpis())
      names.push_back(NameOf(p.guid));
    return names;
  }
  std::optional<sim::InstalledPpi> Find(const pi::Guid* guid) const {
    for (const sim::InstalledPpi& p : world.foundation.InstalledPpis()) {
      if (SameGuid(p.guid, guid)) return p;
    }
    return std::nullopt;
  }
  // 1-based number of the pool allocation that returned `address`; 0 if none.
  uint32_t AllocationOf(const void* address) const {
    uint32_t n = 0;
    for (const sim::Event& e : world.foundation.events()) {
      if (e.kind != sim::EventKind::kPoolAllocated) continue;
      ++n;
      if (e.address == reinterpret_cast<uintptr_t>(address)) return n;
    }
    return 0;
  }
  sim::ModuleWorld world;
};

// The policies of a normal run: the fixed order, less the policies whose
// creation step creates no record in this build.
std::vector<std::string> ExpectedOrder() {
  std::vector<std::string> names;
  for (const Named& n : kOrder) {
    if (n.guid == &premem::kPchPolicyPpiGuid || n.guid == &premem::kCpuPolicyPpiGuid) {
      PolicyWorld probe;
      void* handle = nullptr;
      const bool creates = n.guid == &premem::kPchPolicyPpiGuid
                               ? CreatePchPolicy(&handle) == pi::EFI_SUCCESS
                               : CreateCpuPolicy(&handle) == pi::EFI_SUCCESS;
      if (!creates) continue;
    }
    names.push_back(n.name);
  }
  return names;
}

TEST(AssemblePolicies, InstallsInOrderEachThroughItsOwnSingleEntryDescriptor) {
  PolicyWorld w;
  EXPECT_EQ(AssemblePolicies(), pi::EFI_SUCCESS);
  EXPECT_EQ(w.Installed(), ExpectedOrder());
  const auto installed = w.world.foundation.InstalledPpis();
  for (size_t i = 0; i < installed.size(); ++i) {
    const sim::InstalledPpi& p = installed[i];
    SCOPED_TRACE(NameOf(p.guid));
    EXPECT_EQ(p.descriptor->flags, 0x80000010u);
    EXPECT_EQ(p.descriptor->ppi, p.interface);
    EXPECT_NE(w.AllocationOf(p.descriptor), 0u) << "descriptor from the pool";
    // The GUID is referenced in the module's constant data, not copied.
    bool referenced = false;
    for (const Named& n : kOrder) referenced |= p.descriptor->guid == n.guid;
    EXPECT_TRUE(referenced);
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(installed[j].descriptor, p.descriptor);
      EXPECT_NE(installed[j].interface, p.interface);
    }
  }
  // Each list is installed on its own.
  uint32_t installs = 0;
  for (const sim::Event& e : w.world.foundation.events())
    installs += e.kind == sim::EventKind::kPpiInstalled;
  EXPECT_EQ(installs, installed.size());
  EXPECT_TRUE(w.world.machine.unclaimed().empty()) << w.world.machine.UnclaimedReport();
}

TEST(AssemblePolicies, SmallRecordsByteForByte) {
  PolicyWorld w;
  (void)AssemblePolicies();
  std::optional<sim::InstalledPpi> early = w.Find(&premem::kEarlyResourcePolicyPpiGuid);
  std::optional<sim::InstalledPpi> flags = w.Find(&premem::kFlagsPolicyPpiGuid);
  ASSERT_TRUE(early);
  const uint8_t early_bytes[20] = {2,    2,    10,   0,    0x00, 0x00, 0x60, 0xFE, 0x00, 0x00,
                                   0x20, 0x00, 0x00, 0xD0, 0x10, 0x00, 0,    0,    0,    0};
  const uint8_t* early_record = static_cast<const uint8_t*>(early->interface);
  EXPECT_EQ(std::vector<uint8_t>(early_record, early_record + 20),
            std::vector<uint8_t>(early_bytes, early_bytes + 20));
  ASSERT_TRUE(flags);
  const uint8_t flags_bytes[4] = {2, 0x06, 0, 0};
  const uint8_t* flags_record = static_cast<const uint8_t*>(flags->interface);
  EXPECT_EQ(std::vector<uint8_t>(flags_record, flags_record + 4),
            std::vector<uint8_t>(flags_bytes, flags_bytes + 4));
  std::optional<sim::InstalledPpi> me = w.Find(&premem::kMePolicyPpiGuid);
  ASSERT_TRUE(me);
  const uint8_t* me_bytes = static_cast<const uint8_t*>(me->interface);
  EXPECT_EQ(me_bytes[0], 2);
  EXPECT_EQ(me_bytes[1] & 0x14, 0x14);

  struct Sized {
    const pi::Guid* guid;
    uint32_t size;
  } sizes[] = {{&premem::kEarlyResourcePolicyPpiGuid, 20},
               {&premem::kFlagsPolicyPpiGuid, 4},
               {&premem::kMePolicyPpiGuid, 8}};
  for (const Sized& s : sizes) {
    std::optional<sim::InstalledPpi> p = w.Find(s.guid);
    uint32_t n = 0;
    for (const sim::Event& e : w.world.foundation.events()) {
      if (e.kind == sim::EventKind::kPoolAllocated &&
          e.address == reinterpret_cast<uintptr_t>(p->interface)) {
        n = e.value;
      }
    }
    EXPECT_EQ(n, s.size) << NameOf(p->guid);
  }
}

TEST(AssemblePolicies, EarlyResourceFlagsCarryBitZeroOfNotIdentified) {
  struct Case {
    int not_identified;  // -1: no PlatformInfoHob
    uint32_t flags;
  } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {0xFF, 1}, {-1, 0}};
  // Values 2 and 3 show that bit 0 alone is carried over: 2 gives 0 and 3 gives 1. With -1 there
  // is no HOB to read and the flags keep the zero of the fresh record.
  for (const Case& c : cases) {
    PolicyWorld w(c.not_identified);
    (void)AssemblePolicies();
    std::optional<sim::InstalledPpi> early = w.Find(&premem::kEarlyResourcePolicyPpiGuid);
    ASSERT_TRUE(early);
    EXPECT_EQ(static_cast<const premem::EarlyResourcePolicy*>(early->interface)->flags, c.flags)
        << "NotIdentified " << c.not_identified;
  }
}

// Which allocation fails, named by what it was for in a normal run.
enum class Role { kRecord, kDescriptor };

// Takes the number of an allocation from an undisturbed run and makes that same allocation fail in
// a second world. This works because both worlds are set up alike, so the allocations come in the
// same order.
TEST(AssemblePolicies, ExhaustedPoolSkipsOnlyThatPolicyUntilTheMePolicy) {
  // Find the allocation numbers in an undisturbed run.
  PolicyWorld normal;
  (void)AssemblePolicies();
  const std::vector<std::string> all = normal.Installed();

  // The result is EFI_SUCCESS even for the ME rows, because AssemblePolicies reports an ME policy
  // it could not allocate as success. What tells the cases apart is the list of installed PPIs.
  struct Case {
    const char* policy;
    Role role;
    pi::Status result;
  } cases[] = {
      {"EarlyResource", Role::kRecord, pi::EFI_SUCCESS},
      {"EarlyResource", Role::kDescriptor, pi::EFI_SUCCESS},
      {"Pch", Role::kRecord, pi::EFI_SUCCESS},
      {"Pch", Role::kDescriptor, pi::EFI_SUCCESS},
      {"Cpu", Role::kRecord, pi::EFI_SUCCESS},
      {"Cpu", Role::kDescriptor, pi::EFI_SUCCESS},
      {"Flags", Role::kRecord, pi::EFI_SUCCESS},
      {"Flags", Role::kDescriptor, pi::EFI_SUCCESS},
      {"Sa", Role::kRecord, pi::EFI_SUCCESS},
      {"Sa", Role::kDescriptor, pi::EFI_SUCCESS},
      {"Me", Role::kRecord, pi::EFI_SUCCESS},
      {"Me", Role::kDescriptor, pi::EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.policy) + (c.role == Role::kRecord ? " record" : " descriptor"));
    std::optional<sim::InstalledPpi> p;
    for (const Named& n : kOrder) {
      if (std::string(n.name) == c.policy) p = normal.Find(n.guid);
    }
    if (!p) continue;  // this build creates no such policy
    // A policy's record is known by its interface address. If a creation step makes further
    // allocations, those are not made to fail here.
    const uint32_t n = normal.AllocationOf(c.role == Role::kRecord ? p->interface : p->descriptor);
    // AllocationOf returns 0 for an address that no pool allocation returned, and then there would
    // be no allocation to fail.
    ASSERT_NE(n, 0u);

    PolicyWorld w;
    w.world.foundation.FailNthAllocatePool(n);
    EXPECT_EQ(AssemblePolicies(), c.result);
    std::vector<std::string> expected;
    // Exactly the policy whose allocation failed may be missing; the rest must appear in their
    // usual order.
    for (const std::string& name : all) {
      if (name != c.policy) expected.push_back(name);
    }
    EXPECT_EQ(w.Installed(), expected);
  }
}

// Every pool allocation of the assembly failed in turn, and every one from the
// n-th on: a policy whose record carries pointers is published whole or not
// at all. The CPU policy is not installed when its update could not link its
// two small records; the system-agent table is not installed when a buffer of
// the memory-init service table is missing (its 44 slots would be null).
TEST(AssemblePolicies, EveryPoolFailurePublishesPointerRecordsWholeOrNotAtAll) {
  PolicyWorld normal;
  (void)AssemblePolicies();
  uint32_t allocations = 0;
  for (const sim::Event& e : normal.world.foundation.events()) {
    allocations += e.kind == sim::EventKind::kPoolAllocated;
  }
  ASSERT_GT(allocations, 10u);
  uint32_t cpu_absent = 0, sa_absent = 0;
  for (bool from_on : {false, true}) {
    for (uint32_t n = 1; n <= allocations; ++n) {
      SCOPED_TRACE(std::string(from_on ? "from allocation " : "allocation ") + std::to_string(n));
      PolicyWorld w;
      if (from_on) {
        w.world.foundation.FailAllocatePoolFrom(n);
      } else {
        w.world.foundation.FailNthAllocatePool(n);
      }
      (void)AssemblePolicies();
      if (std::optional<sim::InstalledPpi> cpu = w.Find(&premem::kCpuPolicyPpiGuid)) {
        const auto* policy = static_cast<const premem::CpuPolicy*>(cpu->interface);
        ASSERT_NE(policy->aux, nullptr);
        EXPECT_NE(policy->aux->detail, nullptr);
      } else {
        ++cpu_absent;
      }
      if (std::optional<sim::InstalledPpi> sa = w.Find(&premem::kSaPolicyPpiGuid)) {
        void* block = nullptr;
        ASSERT_EQ(GetConfigBlock(sa->interface, 5, &block), pi::EFI_SUCCESS);
        const auto* services = static_cast<const MemoryInitServiceTable*>(block);
        const auto* slots = reinterpret_cast<const uint8_t*>(&services->services);
        for (uint32_t slot = 0; slot < sizeof(services->services) / 4; ++slot) {
          uint32_t word;
          memcpy(&word, slots + 4 * slot, sizeof word);
          EXPECT_NE(word, 0u) << "slot " << slot;
        }
        EXPECT_NE(services->spd_images, nullptr);
        EXPECT_NE(services->board_mem_values, nullptr);
      } else {
        ++sa_absent;
      }
      if (!from_on && n < allocations) {
        EXPECT_TRUE(w.Find(&premem::kMePolicyPpiGuid) || n >= allocations - 1)
            << "a single failure before the ME policy leaves it installed";
      }
    }
  }
  // Single failures: the CPU record, its descriptor and its two linked
  // records; the SA table, its four buffers and its descriptor.
  EXPECT_GE(cpu_absent, 4u);
  EXPECT_GE(sa_absent, 6u);
}

TEST(InstallCpuPolicy, OwnDescriptorOrOutOfResources) {
  PolicyWorld w;
  // A local array will do as the record because InstallCpuPolicy neither reads nor copies it; the
  // check on interface below expects this very address.
  uint8_t record[36] = {};
  EXPECT_EQ(InstallCpuPolicy(record), pi::EFI_SUCCESS);
  std::optional<sim::InstalledPpi> p = w.Find(&premem::kCpuPolicyPpiGuid);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->interface, record);
  EXPECT_EQ(p->descriptor->flags, 0x80000010u);

  PolicyWorld exhausted;
  // The descriptor is the first allocation InstallCpuPolicy makes, so failing number 1 hits it and
  // nothing gets installed.
  exhausted.world.foundation.FailNthAllocatePool(1);
  EXPECT_EQ(InstallCpuPolicy(record), pi::EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(exhausted.world.foundation.InstalledPpis().empty());
}

}  // namespace
}  // namespace peim
