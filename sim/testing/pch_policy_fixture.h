// A PCH machine with its windows opened by the early chipset programming, a
// board identity, the compiled-in option groups as editable copies, and
// helpers to create and update a PchPolicy on them.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/pch_options.h"
#include "config/sa_options.h"
#include "foundation/hob.h"
#include "platform/chipset_init.h"
#include "policy/pch/pch_policy_steps.h"
#include "policy/policy_steps.h"
#include "premem/guids.h"
#include "premem/pch_policy.h"
#include "premem/platform_info.h"
#include "premem/sa_inputs.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/ppis/variable_ppi.h"
#include "sim/testing/module_world.h"

namespace pch_test {

using namespace peim;

inline constexpr uint16_t kHSeriesId = 0xA145;
inline constexpr uint16_t kLpSeriesId = 0x9D43;
inline constexpr uint16_t kUnknownSeriesId = 0x1234;

inline sim::PchConfig HSeries(uint8_t revision = 0x31) {
  sim::PchConfig config;
  config.lpc_device_id = kHSeriesId;
  config.revision = revision;
  return config;
}
inline sim::PchConfig LpSeries() {
  sim::PchConfig config;
  config.lpc_device_id = kLpSeriesId;
  config.revision = 0x21;
  return config;
}

// One expected field of the record: `width` bytes (1, 2 or 4) at `offset`.
struct Field {
  uint32_t offset;
  unsigned width;
  uint32_t value;
};

// The record's bytes as a list of fields must equal `expected`, every byte
// not listed being 0. Differences are reported by offset.
inline std::string RecordDiff(const premem::PchPolicy* policy, const std::vector<Field>& expected) {
  std::vector<uint8_t> want(sizeof(premem::PchPolicy), 0);
  for (const Field& f : expected) {
    for (unsigned b = 0; b < f.width; ++b) want[f.offset + b] = uint8_t(f.value >> (8 * b));
  }
  const auto* got = reinterpret_cast<const uint8_t*>(policy);
  std::string diff;
  int reported = 0;
  for (uint32_t i = 0; i < want.size(); ++i) {
    if (got[i] == want[i]) continue;
    if (++reported > 40) break;
    char line[64];
    snprintf(line, sizeof line, "0x%04X: 0x%02X, want 0x%02X\n", i, got[i], want[i]);
    diff += line;
  }
  return diff;
}

class PchPolicyTest : public ::testing::Test {
 protected:
  PchPolicyTest()
      : pch_options(PchOptions.byte, PchOptions.byte + kPchOptionsSize),
        sa_options(SaOptions, SaOptions + kSaOptionsSize),
        platform_options(PlatformOptions, PlatformOptions + kPlatformOptionsSize) {}

  void Build(const sim::PchConfig& config = HSeries()) {
    pch = sim::BuildPchMachine(world.machine, config);
    EarlyChipsetInit();
  }
  void AddBoard(uint16_t board_id, uint8_t family) {
    premem::PlatformInfoRecord record = {};
    record.board_id = board_id;
    record.board_family = family;
    record.board_class = 1;
    ASSERT_NE(HobAddGuidData(&premem::kPlatformInfoHobGuid, &record, sizeof record), nullptr);
  }
  // "PciePwrMgmt" with these bytes; installs the variable PPI.
  void SetPciePwrMgmt(std::vector<uint8_t> data) {
    variables.Set(u"PciePwrMgmt", premem::kPlatformVariableGuid, 3, std::move(data));
    InstallVariables();
  }
  void InstallVariables() {
    if (!variables_installed) {
      ASSERT_EQ(variables.Install(world.foundation), pi::EFI_SUCCESS);
    }
    variables_installed = true;
  }
  PchPolicySources Sources() const {
    return {{pch_options.data()}, {sa_options.data()}, {platform_options.data()}};
  }
  // The record's creation over the fixture's options (their build-time part
  // evaluated at run time).
  premem::PchPolicy* Create() {
    void* handle = nullptr;
    EXPECT_EQ(CreatePchPolicyFrom(&handle, Sources()), pi::EFI_SUCCESS);
    return static_cast<premem::PchPolicy*>(handle);
  }
  pi::Status Update(premem::PchPolicy* policy) { return UpdatePchPolicyFrom(policy, Sources()); }
  premem::PchPolicy* CreateAndUpdate() {
    premem::PchPolicy* policy = Create();
    if (policy != nullptr) last_status = Update(policy);
    return policy;
  }

  sim::ModuleWorld world;
  sim::PchDevices pch;
  sim::VariablePpi variables;
  bool variables_installed = false;
  std::vector<uint8_t> pch_options;
  std::vector<uint8_t> sa_options;
  std::vector<uint8_t> platform_options;
  pi::Status last_status = pi::EFI_NOT_READY;
};

}  // namespace pch_test
