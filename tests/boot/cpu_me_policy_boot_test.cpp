// A whole cold boot with the SGX and ME variables set: the main sequence
// publishes CpuPolicyPpi and MePolicyPpi with the records those variables
// and the processor decide, and MeDataHob beside them.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "platform/module_entry.h"
#include "premem/cpu_policy.h"
#include "premem/guids.h"
#include "premem/me_policy.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/ppis/variable_ppi.h"
#include "sim/testing/module_world.h"
#include "sim/testing/processor_stub.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Boots a simulated machine once and compares the published records with fixed values. The
// constructor assembles chipset and processor, the test then sets MSRs and variables, Run
// dispatches the module and installs the variable PPI, and Ppi fetches the results. The order
// matters: the main sequence starts when the variable PPI is installed, so inputs set after Run
// come too late for it.
struct Boot {
  Boot() {
    sim::PchConfig config;
    config.io_decode_open_at_reset = false;
    pch = sim::BuildPchMachine(world.machine, config);
    world.machine.costs().pause_ns = 10000;
    sim::SetPlainProcessor(world.machine);
  }
  void Run() {
    // A failed ASSERT leaves only Run, not the calling test: the variable PPI then stays
    // uninstalled and the test goes on to its own checks.
    ASSERT_EQ(world.foundation.Dispatch(&ModuleEntry), pi::EFI_SUCCESS);
    ASSERT_EQ(variables.Install(world.foundation), pi::EFI_SUCCESS);
  }
  // The interface of the PPI and its descriptor's flags; null when absent.
  const void* Ppi(const pi::Guid& guid, uint32_t* flags) {
    pi::PpiDescriptor* descriptor = nullptr;
    void* ppi = nullptr;
    // On failure *flags is left untouched, so the caller has to check the returned pointer before
    // reading the flags.
    if (world.foundation.LocatePpi(&guid, 0, &descriptor, &ppi) != pi::EFI_SUCCESS) return nullptr;
    *flags = descriptor->flags;
    return ppi;
  }

  sim::ModuleWorld world;
  sim::PchDevices pch;
  sim::VariablePpi variables;
};

TEST(CpuMePolicyBoot, MainSequencePublishesBothRecords) {
  Boot boot;
  boot.world.machine.SetMsr(0xFE, 1u << 12);
  boot.world.machine.SetMsr(0x1FB, (1u << 6) | (1u << 7));  // 64 and 128 MiB
  boot.variables.Set(u"SoftwareGuardTech", premem::kPlatformVariableGuid, 7, {1, 2, 0, 0, 0});
  // The bytes are little-endian: 0x05000000 is 80 MiB. That exceeds the 64 MiB choice in MSR
  // 0x1FB, so the record is expected to hold the next one, 0x08000000.
  boot.variables.Set(u"EPCSW", premem::kEpcVariableGuid, 7, {0, 0, 0, 0x05});  // 80 MiB
  Bytes options(42, 0);
  options[0] = options[9] = 1;
  options[2] = options[6] = 1;
  options[12] = 2;
  options[13] = 1;
  boot.variables.Set(u"MeOptions", premem::kPlatformVariableGuid, 7, options);
  Bytes extension(26, 0);
  extension[8] = extension[10] = 1;
  boot.variables.Set(u"MeBiosExtensionSetup", premem::kMeExtensionVariableGuid, 7, extension);
  boot.Run();

  uint32_t flags = 0;
  const auto* cpu =
      static_cast<const premem::CpuPolicy*>(boot.Ppi(premem::kCpuPolicyPpiGuid, &flags));
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(flags, 0x80000010u);
  EXPECT_EQ(cpu->revision, 12);
  EXPECT_EQ(cpu->flags, 0x30u) << "SGX on, not the 906E9 processor";
  EXPECT_EQ(cpu->prmrr_size, 0x08000000u) << "80 MiB rounded up to 128 MiB";
  EXPECT_EQ(cpu->extension, nullptr);
  ASSERT_NE(cpu->aux, nullptr);
  EXPECT_NE(cpu->aux->detail, nullptr);

  const auto* me = static_cast<const uint8_t*>(boot.Ppi(premem::kMePolicyPpiGuid, &flags));
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(flags, 0x80000010u);
  // 16-bit values are little-endian: 0x84, 0x03 is 0x0384 = 900 and 0x58, 0x02 is 0x0258 = 600.
  EXPECT_EQ(Bytes(me, me + 8), (Bytes{2, 0x39, 0, 0, 0x84, 0x03, 0x58, 0x02}))
      << "bits 0, 3, 4, 5; 900 and 600";

  const auto hobs = boot.world.foundation.GuidHobs(premem::kMeDataHobGuid);
  ASSERT_EQ(hobs.size(), 1u);
  const auto* data = reinterpret_cast<const uint8_t*>(hobs[0]) + sizeof(pi::GuidHob);
  EXPECT_EQ(Bytes(data, data + 12), (Bytes{0x45, 0, 0, 0, 0x31, 0, 0, 0, 0x32, 0, 0, 0}));
}

}  // namespace
