// Processor helpers on the simulated processor.
#include "foundation/cpu.h"

#include <gtest/gtest.h>

#include "sim/testing/module_world.h"

namespace peim {
namespace {

using sim::AccessKind;

// Each call asks for one register and passes null for the rest, which must be skipped.
TEST(Cpuid, StoresOnlyTheRegistersAskedFor) {
  sim::ModuleWorld world;
  world.machine.SetCpuid(0x80000008, 0x3027, 0, 0, 0);
  // edx starts at 0x77 so that the 0 expected later can only come from a real store.
  uint32_t eax = 0, edx = 0x77;
  EXPECT_EQ(Cpuid(0x80000008, &eax, nullptr, nullptr, nullptr), 0x80000008u);
  EXPECT_EQ(eax, 0x3027u);
  EXPECT_EQ(Cpuid(0x80000008, nullptr, nullptr, nullptr, &edx), 0x80000008u);
  EXPECT_EQ(edx, 0u);
}

TEST(Msr, ReadAndWriteReachTheProcessor) {
  sim::ModuleWorld world;
  world.machine.SetMsr(0x1A2, 0x00641400);
  EXPECT_EQ(ReadMsr(0x1A2), 0x00641400u);
  // The wrapper returns the value it was given, so the next check asks the machine itself whether
  // the write arrived.
  EXPECT_EQ(WriteMsr(0x1A2, 0x1122334455667788ull), 0x1122334455667788ull);
  EXPECT_EQ(world.machine.MsrValue(0x1A2), 0x1122334455667788ull);
  EXPECT_TRUE(world.machine.unclaimed().empty());
}

TEST(Rdrand32, RetriesUntilAnAttemptSucceeds) {
  sim::ModuleWorld world;
  // Five failures and then a success make six attempts.
  world.machine.set_rdrand_failures(5);
  const uint32_t value = Rdrand32();
  EXPECT_NE(value, 0u);
  EXPECT_EQ(world.machine.rdrand_attempts(), 6u);
}

TEST(Rdrand32, GivesUpAfterTheBoundWithTheLastAttemptsValue) {
  sim::ModuleWorld world;
  // With -1 no attempt succeeds, so the loop runs to its full bound of 0x800000.
  world.machine.set_rdrand_failures(-1);
  EXPECT_EQ(Rdrand32(), 0u);
  EXPECT_EQ(world.machine.rdrand_attempts(), 0x800000u);
}

TEST(GetSecCapabilities, SetsSmxeOnlyAroundGetsecAndRestoresCr4) {
  sim::ModuleWorld world;
  world.machine.SetCpuid(1, 0x906E9, 0, sim::Machine::kCpuid1EcxSmx, 0);
  world.machine.set_cr4(0x00000620);
  world.machine.set_getsec_capabilities(0x0000007F);
  // Emptied after the setup, so the entries compared below come from the call alone.
  world.machine.trace().Clear();
  EXPECT_EQ(GetSecCapabilities(), 0x7Fu);
  EXPECT_EQ(world.machine.cr4(), 0x620u);
  // SMXE is bit 14, so 0x620 becomes 0x4620 for GETSEC and returns to 0x620 afterwards. The order
  // matters as much as the values.
  struct Step {
    AccessKind kind;
    uint64_t value;
  } expected[] = {{AccessKind::kCpuid, 0x906E9},
                  {AccessKind::kCr4Read, 0x620},
                  {AccessKind::kCr4Write, 0x4620},
                  {AccessKind::kGetsec, 0x7F},
                  {AccessKind::kCr4Write, 0x620}};
  const auto& trace = world.machine.trace().entries();
  // Must stop the test on a mismatch, because the loop indexes expected by the trace's size.
  ASSERT_EQ(trace.size(), std::size(expected));
  for (size_t i = 0; i < trace.size(); ++i) {
    EXPECT_EQ(trace[i].kind, expected[i].kind) << i;
    EXPECT_EQ(trace[i].value, expected[i].value) << i;
  }
  EXPECT_TRUE(world.machine.unclaimed().empty()) << world.machine.UnclaimedReport();
}

TEST(GetSecCapabilities, WithoutSaferModeReturnsZeroAndLeavesCr4Alone) {
  sim::ModuleWorld world;
  world.machine.SetCpuid(1, 0x906E9, 0, 0, 0);
  world.machine.set_cr4(0x620);
  // A non-zero answer is made available, so the 0 expected below must come from the missing SMX
  // bit in CPUID.
  world.machine.set_getsec_capabilities(0x7F);
  world.machine.trace().Clear();
  EXPECT_EQ(GetSecCapabilities(), 0u);
  // One entry also rules out a CR4 write, which would set a bit that a processor without SMX does
  // not support.
  ASSERT_EQ(world.machine.trace().entries().size(), 1u);  // the CPUID only
  EXPECT_EQ(world.machine.trace().entries()[0].kind, AccessKind::kCpuid);
}

}  // namespace
}  // namespace peim
