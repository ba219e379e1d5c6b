// The CPU policy on a machine whose processor state (CPUID leaf 1, MSRs 0x3A,
// 0xFE, 0x1FB, GETSEC) each test sets, with the SGX variables and an
// SgxMismatchPpi that counts its calls.
#include "policy/cpu/cpu_policy.h"

#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <vector>

#include "policy/policy_steps.h"
#include "premem/guids.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/ppis/variable_ppi.h"
#include "sim/testing/module_world.h"
#include "sim/testing/trace_query.h"

namespace {

using premem::CpuPolicy;

// Each test builds a Cpu, which wires a simulated machine, its PCH devices, a variable store and a
// mismatch PPI that counts its calls. Registers and variables are set first, then the PPIs are
// installed, and then Build runs the create step and the update step on the same record. The tests
// compare the record's fields and raw bytes, the mismatch calls and the machine's access trace
// with literal expectations. Steps that need a fault or a snapshot between create and update call
// the two functions directly instead of Build.
constexpr uint32_t kMiB = 0x100000;
constexpr uint64_t kLocked = 1u << 0;
constexpr uint64_t kSgxInMsr = 1u << 18;
// With this bit clear, mode 1 settles on 1 MiB even when MSR 0x1FB also offers 128 MiB; see
// mode1_without_fe_bit12.
constexpr uint64_t kFeBit12 = 1u << 12;
// MSR 0x1FB bit k: 2^(k+20) bytes.
constexpr uint64_t k1M = 1u << 0, k32M = 1u << 5, k64M = 1u << 6, k128M = 1u << 7, k256M = 1u << 8;
// CPUID leaf 1 ECX bit 6, the SMX feature. GETSEC results count only when it is set.
constexpr uint32_t kSmx = 1u << 6;
// Stands for a processor other than 0x000906E9; the record bytes differ between the two by flag
// 0x10.
constexpr uint32_t kOtherSignature = 0x000806EA;

// Report receives only the interface pointer, so it casts that pointer back to the whole object to
// reach the counters. This works while ppi sits at offset 0.
struct MismatchPpi {
  premem::SgxMismatchPpi ppi;  // first, so the interface pointer finds the counter
  int calls = 0;
  uint32_t last_code = 0;
  static pi::Status Report(const premem::SgxMismatchPpi* self, uint32_t code) {
    // Casting const away is valid because the object behind the pointer is the non-const member of
    // Cpu.
    auto* me = const_cast<MismatchPpi*>(reinterpret_cast<const MismatchPpi*>(self));
    ++me->calls;
    me->last_code = code;
    return pi::EFI_SUCCESS;
  }
  MismatchPpi() : ppi{&Report} {}
};

// Low byte first, as the firmware reads a 32-bit variable: 64 MiB (0x04000000) becomes 00 00 00
// 04.
std::vector<uint8_t> Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// One machine with its PPIs. The installed descriptor points into this object, so it must stay
// where it is after InstallPpis.
struct Cpu {
  explicit Cpu(uint32_t signature = kOtherSignature, uint32_t ecx = 0) {
    pch = sim::BuildPchMachine(world.machine);
    world.machine.SetCpuid(1, signature, 0, ecx, 0);
    // Gives the three registers a value, so tests that never call SetMsrs can still run the
    // update.
    SetMsrs(0, 0, 0);
  }
  // Replaces all three registers at once; a later call keeps nothing from an earlier one.
  void SetMsrs(uint64_t feature_control, uint64_t fe, uint64_t valid_sizes) {
    world.machine.SetMsr(0x3A, feature_control);
    world.machine.SetMsr(0xFE, fe);
    world.machine.SetMsr(0x1FB, valid_sizes);
  }
  // The mode is byte 1 of the five; byte 0 is a nonzero filler that must not be taken for it.
  void SetMode(uint8_t mode) {
    variables.Set(u"SoftwareGuardTech", premem::kPlatformVariableGuid, 7, {1, mode, 0, 0, 0});
  }
  void SetRequest(uint32_t bytes) {
    variables.Set(u"SgxSwPrmrr", premem::kPlatformVariableGuid, 7, Le32(bytes));
  }
  // Unlike the other two variables, this one lives under kEpcVariableGuid; under the platform GUID
  // it would not be found.
  void SetEpc(uint32_t bytes) { variables.Set(u"EPCSW", premem::kEpcVariableGuid, 7, Le32(bytes)); }
  // An ASSERT here returns from this helper only, and the calling test goes on. Tests that skip
  // the call run without any variable PPI.
  void InstallPpis(bool with_mismatch = true) {
    ASSERT_EQ(variables.Install(world.foundation), pi::EFI_SUCCESS);
    if (with_mismatch) {
      ASSERT_EQ(world.foundation.InstallPpi(&mismatch_list), pi::EFI_SUCCESS);
    }
  }
  // Creates and updates the policy; the record, or null.
  CpuPolicy* Build() {
    void* handle = nullptr;
    // A null result means that create failed and the update never ran, so update_status still
    // holds its initial value.
    if (peim::CreateCpuPolicy(&handle) != pi::EFI_SUCCESS) return nullptr;
    // Kept rather than checked, because the record is returned even when the update fails.
    update_status = peim::UpdateCpuPolicy(handle);
    return static_cast<CpuPolicy*>(handle);
  }

  // Declared first and so destroyed last, after the PPI objects that were installed into it.
  sim::ModuleWorld world;
  sim::PchDevices pch;
  sim::VariablePpi variables;
  MismatchPpi mismatch;
  // A list of one entry. Its interface pointer is the address of the whole MismatchPpi, which
  // equals the address of its first member.
  pi::PpiDescriptor mismatch_list = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                                     &premem::kSgxMismatchPpiGuid, &mismatch};
  // Not a success value, so a test that compares it before Build has run the update fails.
  pi::Status update_status = pi::EFI_NOT_READY;
};

// --- The SGX decision and the PRMRR size.

struct SgxCase {
  const char* name;
  std::optional<uint8_t> mode;      // nullopt: no "SoftwareGuardTech"
  std::optional<uint32_t> request;  // "SgxSwPrmrr"
  std::optional<uint32_t> epc;      // "EPCSW"
  uint64_t feature_control;         // MSR 0x3A
  uint64_t fe;                      // MSR 0xFE
  uint64_t valid_sizes;             // MSR 0x1FB
  // Independent of prmrr: mode1_only_32_64_supported expects SGX on with a size of 0.
  bool sgx;
  uint32_t prmrr;
  // With the register locked there are two separate reasons for a call: bit 18 disagrees with the
  // decision, or in mode 2 the EPC size raises the result above the request. locked_off_mode2 has
  // both and expects 2; locked_on_mode2_raised has only the raise from 32 to 64 MiB and expects 1.
  // Unlocked rows expect 0.
  int mismatch_calls;
};
void PrintTo(const SgxCase& c, std::ostream* os) { *os << c.name; }

const auto kNone = std::nullopt;
const SgxCase kSgxCases[] = {
    // name                        mode  request    epc        3A                    FE       1FB
    {"mode1_128M_supported", 1, kNone, kNone, 0, kFeBit12, k128M, true, 128 * kMiB, 0},
    {"mode3_same_as_mode1", 3, kNone, kNone, 0, kFeBit12, k128M | k1M, true, 128 * kMiB, 0},
    {"mode255_ignores_request", 255, 64 * kMiB, kNone, 0, kFeBit12, k64M | k128M, true, 128 * kMiB,
     0},
    {"mode1_only_32_64_supported", 1, kNone, kNone, 0, kFeBit12, k32M | k64M, true, 0, 0},
    {"mode1_without_fe_bit12", 1, kNone, kNone, 0, 0, k1M | k128M, true, 1 * kMiB, 0},
    {"mode0_1M_supported", 0, 64 * kMiB, kNone, 0, kFeBit12, k1M | k64M, false, 1 * kMiB, 0},
    {"mode0_1M_unsupported", 0, kNone, kNone, 0, kFeBit12, k64M, false, 0, 0},
    {"no_variables_is_mode0", kNone, kNone, kNone, 0, kFeBit12, k1M, false, 1 * kMiB, 0},
    {"mode2_epc_rounds_up", 2, 64 * kMiB, 80 * kMiB, 0, kFeBit12, k32M | k64M | k128M, true,
     128 * kMiB, 0},
    {"mode2_request_above_epc", 2, 256 * kMiB, 80 * kMiB, 0, kFeBit12, k128M | k256M, true,
     256 * kMiB, 0},
    {"mode2_epc_next_supported", 2, kNone, 48 * kMiB, 0, kFeBit12, k32M | k128M, true, 128 * kMiB,
     0},
    {"mode2_no_epc_no_request", 2, 0, kNone, 0, kFeBit12, k1M | k64M, false, 1 * kMiB, 0},
    {"mode2_no_epc_with_request", 2, 64 * kMiB, kNone, 0, kFeBit12, k64M, true, 64 * kMiB, 0},
    {"mode2_epc_too_large", 2, kNone, 512 * kMiB, 0, kFeBit12, k1M | k128M, false, 1 * kMiB, 0},
    // Locked feature control that disagrees with the decision.
    {"locked_off_mode1", 1, kNone, kNone, kLocked, kFeBit12, k128M, true, 128 * kMiB, 1},
    {"locked_off_mode2", 2, kNone, 64 * kMiB, kLocked, kFeBit12, k64M, true, 64 * kMiB, 2},
    {"locked_on_mode0", 0, kNone, kNone, kLocked | kSgxInMsr, kFeBit12, k1M, false, 1 * kMiB, 1},
    {"locked_on_mode2_raised", 2, 32 * kMiB, 64 * kMiB, kLocked | kSgxInMsr, kFeBit12, k64M, true,
     64 * kMiB, 1},
    {"locked_on_mode1_agrees", 1, kNone, kNone, kLocked | kSgxInMsr, kFeBit12, k128M, true,
     128 * kMiB, 0},
    {"unlocked_off_mode1", 1, kNone, kNone, 0, kFeBit12, k128M, true, 128 * kMiB, 0},
    {"unlocked_on_mode0", 0, kNone, kNone, kSgxInMsr, kFeBit12, 0, false, 0, 0},
};

class SgxDecision : public testing::TestWithParam<SgxCase> {};

TEST_P(SgxDecision, SgxBitPrmrrSizeAndMismatchCalls) {
  const SgxCase& c = GetParam();
  Cpu cpu;
  cpu.SetMsrs(c.feature_control, c.fe, c.valid_sizes);
  // An empty optional leaves the variable out altogether, which is a different input from a stored
  // 0.
  if (c.mode) cpu.SetMode(*c.mode);
  if (c.request) cpu.SetRequest(*c.request);
  if (c.epc) cpu.SetEpc(*c.epc);
  cpu.InstallPpis();

  CpuPolicy* policy = cpu.Build();
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(cpu.update_status, pi::EFI_SUCCESS);
  EXPECT_EQ((policy->flags & premem::kCpuFlagSgxEnable) != 0, c.sgx);
  EXPECT_EQ(policy->prmrr_size, c.prmrr);
  EXPECT_EQ(cpu.mismatch.calls, c.mismatch_calls);
  // last_code means something only after a call; before one it is just the initial 0.
  if (c.mismatch_calls > 0) {
    EXPECT_EQ(cpu.mismatch.last_code, 4u);
  }
  // Fails when the run touched a register or address that nothing in the simulated machine claims.
  EXPECT_TRUE(cpu.world.machine.unclaimed().empty()) << cpu.world.machine.UnclaimedReport();
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SgxDecision, testing::ValuesIn(kSgxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Variables that cannot be read as asked count as absent; a shorter one has
// zeros where its bytes end.
TEST(SgxDecisionVariables, OversizedOrShortVariablesReadAsZero) {
  // Six bytes are one more than the variable may have. Their byte 1 would select mode 1, so a mode
  // 0 result proves the whole value was dropped. The single byte leaves byte 1 at zero, which is
  // mode 0 too.
  struct {
    const char* name;
    std::vector<uint8_t> setup;
  } cases[] = {
      {"six_bytes", {1, 1, 0, 0, 0, 0}},
      {"one_byte", {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cpu cpu;
    // Both sizes are supported, so the result tells the modes apart: 1 MiB for mode 0, 128 MiB for
    // mode 1.
    cpu.SetMsrs(0, kFeBit12, k1M | k128M);
    cpu.variables.Set(u"SoftwareGuardTech", premem::kPlatformVariableGuid, 7, c.setup);
    cpu.InstallPpis();
    CpuPolicy* policy = cpu.Build();
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->flags & premem::kCpuFlagSgxEnable, 0u) << "mode 0";
    EXPECT_EQ(policy->prmrr_size, 1 * kMiB);
  }
}

TEST(SgxDecisionVariables, MissingMismatchPpiSkipsTheCall) {
  Cpu cpu;
  // The same state as locked_off_mode1, which makes one call when the PPI is there. Here the
  // update must still store the size.
  cpu.SetMsrs(kLocked, kFeBit12, k128M);
  cpu.SetMode(1);
  cpu.InstallPpis(/*with_mismatch=*/false);
  EXPECT_EQ(peim::NotifySgxMismatch(), pi::EFI_NOT_FOUND);
  CpuPolicy* policy = cpu.Build();
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->prmrr_size, 128 * kMiB);
}

// InstallPpis is not called, so the update finds no variable PPI, and it must still succeed.
TEST(SgxDecisionVariables, NoVariablePpiDecidesAsModeZero) {
  Cpu cpu;
  cpu.SetMsrs(0, kFeBit12, k1M | k128M);
  CpuPolicy* policy = cpu.Build();
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(cpu.update_status, pi::EFI_SUCCESS);
  EXPECT_EQ(policy->flags, 0x10u);
  EXPECT_EQ(policy->prmrr_size, 1 * kMiB);
}

TEST(NormalizeEpcSize, RoundsToASupportedSize) {
  struct {
    uint32_t size;
    uint64_t valid_sizes;
    uint32_t expected;
  } cases[] = {
      {0, k1M | k128M, 0},
      {1, k1M, 1 * kMiB},                            // the smallest size above 1 byte
      {64 * kMiB, k32M | k64M | k128M, 64 * kMiB},   // exact
      {80 * kMiB, k32M | k64M | k128M, 128 * kMiB},  // next power of two
      {64 * kMiB, k32M | k256M, 256 * kMiB},         // smallest supported above
      {48 * kMiB, k32M | k128M | k256M, 128 * kMiB},
      {256 * kMiB, k32M | k64M | k128M, 0},  // nothing large enough
      {0x80000000u, 1u << 11, 0x80000000u},  // 2 GiB, the largest 32-bit size
      {0x80000001u, 0xFFF, 0},               // no 32-bit power of two holds it
      {0x40000001u, 1u << 12, 0},            // 4 GiB: beyond the 32-bit sizes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "size 0x" << c.size << " sizes 0x" << c.valid_sizes);
    Cpu cpu;
    cpu.SetMsrs(0, 0, c.valid_sizes);
    EXPECT_EQ(peim::NormalizeEpcSize(c.size), c.expected);
  }
}

// --- Record bytes.

std::vector<uint8_t> Bytes(const void* p, size_t from, size_t to) {
  // Copies offsets from up to but not including to; the caller keeps the range inside the object.
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b + from, b + to);
}

// The pointers extension and aux are checked on their own, because their values depend on the
// allocation; the byte ranges skip them. Flag 0x20 is the SGX bit, so 0x30 is 0x10 plus SGX.
TEST(CpuPolicyRecord, BytesAfterCreateAndUpdate) {
  struct {
    const char* name;
    uint32_t signature;
    uint8_t mode;
    uint8_t flags;
  } cases[] = {
      {"other_cpu_sgx_off", kOtherSignature, 0, 0x10},
      {"other_cpu_sgx_on", kOtherSignature, 1, 0x30},
      {"906E9_sgx_off", 0x000906E9, 0, 0x00},
      {"906E9_sgx_on", 0x000906E9, 1, 0x20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cpu cpu(c.signature);
    cpu.SetMsrs(0, kFeBit12, k128M);
    cpu.SetMode(c.mode);
    cpu.InstallPpis();
    CpuPolicy* policy = cpu.Build();
    ASSERT_NE(policy, nullptr);
    // prmrr_size is stored low byte first, so 128 MiB (0x08000000) shows only in its last byte,
    // offset 11.
    const uint8_t size = c.mode == 0 ? 0x00 : 0x08;  // 128 MiB, or 1 MiB unsupported: 0
    EXPECT_EQ(Bytes(policy, 0, 12),
              (std::vector<uint8_t>{12, 0, 0, 0, c.flags, 0, 0, 0, 0, 0, 0, size}));
    EXPECT_EQ(policy->extension, nullptr);
    EXPECT_EQ(Bytes(policy, 16, 28),
              (std::vector<uint8_t>{0x00, 0x40, 0x00, 0x18, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(policy, 32, 36), (std::vector<uint8_t>{0, 0, 0, 0}));
    ASSERT_NE(policy->aux, nullptr);
    EXPECT_EQ(Bytes(policy->aux, 0, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    ASSERT_NE(policy->aux->detail, nullptr);
    EXPECT_EQ(Bytes(policy->aux->detail, 0, 20), std::vector<uint8_t>(20, 0));
  }
}

TEST(CpuPolicyRecord, DefaultsBeforeTheUpdate) {
  Cpu cpu;
  void* handle = nullptr;
  ASSERT_EQ(peim::CreateCpuPolicy(&handle), pi::EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  // All 36 bytes are compared, which also proves both pointers null: this Cpu has no SMX, and aux
  // is linked only by the update.
  std::vector<uint8_t> expected(36, 0);
  expected[0] = 12;
  // The update replaces these flags: no bit of 0x48 is left in the values the previous test
  // expects.
  expected[4] = 0x48;
  expected[17] = 0x40;
  expected[19] = 0x18;
  EXPECT_EQ(Bytes(handle, 0, 36), expected);
}

TEST(CpuPolicyExtension, PresentOnlyWithSmxAndGetsecBit0) {
  struct {
    const char* name;
    uint32_t ecx;
    uint32_t getsec;
    bool present;
  } cases[] = {
      {"smx_getsec_bit0", kSmx, 0x1, true},
      {"smx_getsec_without_bit0", kSmx, 0x7E, false},
      {"no_smx", 0, 0x1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cpu cpu(kOtherSignature, c.ecx);
    cpu.world.machine.set_getsec_capabilities(c.getsec);
    CpuPolicy* policy = cpu.Build();
    ASSERT_NE(policy, nullptr);
    ASSERT_EQ(policy->extension != nullptr, c.present);
    EXPECT_TRUE(cpu.world.machine.unclaimed().empty()) << cpu.world.machine.UnclaimedReport();
    // The bytes below are read through the pointer, which is null in the absent cases.
    if (!c.present) continue;
    std::vector<uint8_t> expected(84, 0);
    expected[2] = 0x05;   // offset 0: 0x00050000
    expected[10] = 0x0E;  // offset 8: 0x000E0000
    EXPECT_EQ(Bytes(policy->extension, 0, 84), expected);
  }
}

TEST(CpuPolicyExtension, UpdateClearsOnlyBitZeroOfWord80) {
  Cpu cpu(kOtherSignature, kSmx);
  cpu.world.machine.set_getsec_capabilities(1);
  void* handle = nullptr;
  ASSERT_EQ(peim::CreateCpuPolicy(&handle), pi::EFI_SUCCESS);
  auto* policy = static_cast<CpuPolicy*>(handle);
  ASSERT_NE(policy->extension, nullptr);
  // A fresh extension holds 0 here, which would hide a missing or too wide clear. 0x80000003
  // without bit 0 is 0x80000002.
  policy->extension->flags80 = 0x80000003;
  EXPECT_EQ(peim::UpdateCpuPolicy(policy), pi::EFI_SUCCESS);
  EXPECT_EQ(policy->extension->flags80, 0x80000002u);
}

// --- Pool exhaustion.

TEST(CpuPolicyAllocation, CreateFailsWithoutWritingTheHandle) {
  // Create allocates the record first and the extension second, and the extension only with SMX
  // and GETSEC bit 0. That is why the second case needs kSmx.
  struct {
    const char* name;
    uint32_t ecx;
    uint32_t failing_allocation;
  } cases[] = {{"record", 0, 1}, {"extension", kSmx, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cpu cpu(kOtherSignature, c.ecx);
    cpu.world.machine.set_getsec_capabilities(1);
    cpu.world.foundation.FailNthAllocatePool(c.failing_allocation);
    // A marker that is neither null nor a record, so any write to the handle shows.
    void* handle = &cpu;
    EXPECT_EQ(peim::CreateCpuPolicy(&handle), pi::EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(handle, &cpu);
  }
}

TEST(CpuPolicyAllocation, UpdateFailureChangesNothing) {
  // The update makes two allocations, for aux and its detail, and either may fail.
  for (uint32_t failing : {1u, 2u}) {
    SCOPED_TRACE(failing);
    Cpu cpu;
    // The state that normally causes a mismatch call, so a count of 0 shows that the update
    // stopped before deciding.
    cpu.SetMsrs(kLocked, kFeBit12, k128M);
    cpu.SetMode(1);
    cpu.InstallPpis();
    void* handle = nullptr;
    ASSERT_EQ(peim::CreateCpuPolicy(&handle), pi::EFI_SUCCESS);
    const std::vector<uint8_t> before = Bytes(handle, 0, 36);
    const size_t accesses = cpu.world.machine.trace().entries().size();
    // Armed after create, so the count starts at the update's own allocations; earlier, the first
    // failure would hit the record.
    cpu.world.foundation.FailNthAllocatePool(failing);
    EXPECT_EQ(peim::UpdateCpuPolicy(handle), pi::EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Bytes(handle, 0, 36), before) << "no half-linked record";
    EXPECT_EQ(cpu.mismatch.calls, 0);
    // Allocation has to come before any hardware access, so that a failed update leaves the
    // machine as it was.
    EXPECT_EQ(cpu.world.machine.trace().entries().size(), accesses) << "no MSR or PMC access";
  }
}

// --- The PMC status writes.

TEST(CpuPolicyPmcStatus, WritesBackTheBitsThatAreSet) {
  // The two bytes are handled apart. 0xA4 is written back when its bit 1 is set, 0xA5 when its bit
  // 6 is set, which is bit 14 of the 32-bit status. Bit 1 of 0xA5 is masked out of the write: 0xFF
  // goes back as 0xFD and 0x42 as 0x40.
  const uint32_t a4 = sim::EcamAddress(31, 2, 0xA4), a5 = sim::EcamAddress(31, 2, 0xA5);
  struct {
    const char* name;
    uint32_t status;  // 0:31.2 register 0xA4, 32 bits
    std::vector<sim::Write> writes;
  } cases[] = {
      {"none", 0x00000001, {}},
      {"bit1", 0x00002002, {sim::MmioW(1, a4, 0x02)}},
      {"bit14", 0x00004200, {sim::MmioW(1, a5, 0x40)}},
      {"bit14_keeps_others", 0x0000FF00, {sim::MmioW(1, a5, 0xFD)}},
      {"both", 0x00004003, {sim::MmioW(1, a4, 0x03), sim::MmioW(1, a5, 0x40)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cpu cpu;
    cpu.pch.pmc->Set(0xA4, 4, c.status);
    void* handle = nullptr;
    ASSERT_EQ(peim::CreateCpuPolicy(&handle), pi::EFI_SUCCESS);
    // Taken after create, so only the update's writes are compared.
    const size_t from = cpu.world.machine.trace().entries().size();
    ASSERT_EQ(peim::UpdateCpuPolicy(handle), pi::EFI_SUCCESS);
    std::vector<sim::Write> pmc;
    for (const sim::Write& w : sim::Writes(cpu.world.machine.trace(), from)) {
      // The update may write elsewhere too; port writes are excluded because a port number is not
      // a memory address. The order of the remaining writes counts.
      if (!w.port && (w.address == a4 || w.address == a5)) pmc.push_back(w);
    }
    EXPECT_EQ(pmc, c.writes);
  }
}

}  // namespace
