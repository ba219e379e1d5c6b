// The ME pre-memory policy: the flag bits and time values of MePolicy from
// "MeOptions" and "MeBiosExtensionSetup", and MeDataHob.
#include "premem/me_policy.h"

#include "foundation/hob.h"
#include "foundation/pei_services.h"
#include "policy/policy_steps.h"
#include "premem/guids.h"
#include "premem/variable_ppi.h"

namespace peim {

namespace {

using premem::MePolicy;

// Bytes of "MeOptions" and "MeBiosExtensionSetup" that count (bit 0 of each,
// or the whole byte for the time selectors and the two enables).
constexpr uint32_t kOptionsEnableA = 0;
constexpr uint32_t kOptionsBit4Source = 2;
constexpr uint32_t kOptionsBit0Source = 6;
constexpr uint32_t kOptionsEnableB = 9;
constexpr uint32_t kOptionsBit2Source = 10;
constexpr uint32_t kOptionsBit1Source = 11;
constexpr uint32_t kOptionsTime4Source = 12;
constexpr uint32_t kOptionsTime6Source = 13;
constexpr uint32_t kExtensionBit3Source = 8;
constexpr uint32_t kExtensionBit5Source = 10;

constexpr uint32_t kTimeValueCount =
    sizeof(premem::kMeTimeValues) / sizeof(premem::kMeTimeValues[0]);

uint16_t TimeValue(uint8_t selector) {
  return selector < kTimeValueCount ? premem::kMeTimeValues[selector] : 0;
}

bool Bit0(const uint8_t* data, uint32_t index) { return (data[index] & 1) != 0; }

void SetFlag(MePolicy* policy, uint8_t flag, bool on) {
  policy->flags = on ? uint8_t(policy->flags | flag) : uint8_t(policy->flags & ~flag);
}

// Fills the flag bits and time values that "MeOptions" decides; true when
// the variable was read but one of its two enable bytes is 0.
bool ApplyMeOptions(const pi::ReadOnlyVariable2Ppi* variables, MePolicy* policy) {
  uint8_t options[premem::kMeOptionsVariableSize];
  if (ReadZeroedVariable(variables, premem::kMeOptionsVariableName, &premem::kPlatformVariableGuid,
                         sizeof options, options) != pi::EFI_SUCCESS) {
    policy->flags = uint8_t((policy->flags & ~premem::kMeFlagOptions11) | premem::kMeFlagOptions6 |
                            premem::kMeFlagOptions10 | premem::kMeFlagOptions2);
    policy->time4 = 0;
    policy->time6 = 0;
    return false;
  }
  if (options[kOptionsEnableA] == 0 || options[kOptionsEnableB] == 0) {
    SetFlag(policy,
            premem::kMeFlagOptions6 | premem::kMeFlagOptions11 | premem::kMeFlagOptions10 |
                premem::kMeFlagOptions2,
            false);
    return true;
  }
  SetFlag(policy, premem::kMeFlagOptions6, Bit0(options, kOptionsBit0Source));
  SetFlag(policy, premem::kMeFlagOptions11, Bit0(options, kOptionsBit1Source));
  policy->time6 = TimeValue(options[kOptionsTime6Source]);
  policy->time4 = TimeValue(options[kOptionsTime4Source]);
  SetFlag(policy, premem::kMeFlagOptions10, Bit0(options, kOptionsBit2Source));
  SetFlag(policy, premem::kMeFlagOptions2, Bit0(options, kOptionsBit4Source));
  return false;
}

}  // namespace

pi::Status UpdateMePolicy(void* record) {
  auto* policy = static_cast<MePolicy*>(record);
  void* ppi = nullptr;
  if (PpiLocate(&premem::kReadOnlyVariable2PpiGuid, &ppi) != pi::EFI_SUCCESS || ppi == nullptr) {
    return pi::EFI_SUCCESS;
  }
  const auto* variables = static_cast<const pi::ReadOnlyVariable2Ppi*>(ppi);

  const bool options_disable = ApplyMeOptions(variables, policy);

  uint8_t extension[premem::kMeExtensionVariableSize];
  const pi::Status status =
      ReadZeroedVariable(variables, premem::kMeExtensionVariableName,
                         &premem::kMeExtensionVariableGuid, sizeof extension, extension);
  if (status != pi::EFI_SUCCESS) {
    SetFlag(policy, premem::kMeFlagExtension8 | premem::kMeFlagExtension10, false);
  } else {
    SetFlag(policy, premem::kMeFlagExtension8, Bit0(extension, kExtensionBit3Source));
    SetFlag(policy, premem::kMeFlagExtension10,
            Bit0(extension, kExtensionBit5Source) && !options_disable);
  }

  // A HOB that cannot be made is left out; the update's status does not change.
  (void)HobAddGuidData(&premem::kMeDataHobGuid, &premem::kMeDataHobValues,
                       sizeof premem::kMeDataHobValues);
  return status;
}

}  // namespace peim
