// The policy templates of the image: each policy record's build-time part
// computed from the compiled-in options when the image is compiled, by the
// same fill the host build runs over the options a boot reads.
#pragma once

#include "config/pch_options.h"
#include "config/sa_options.h"
#include "policy/pch/pch_policy_fill.h"
#include "policy/record_template.h"
#include "policy/sa/sa_policy_fill.h"

namespace peim {

inline constexpr PchPolicySources kBuiltInPchSources = {
    {PchOptions.byte}, {SaOptions}, {PlatformOptions}};

constexpr RecordBytes<sizeof(premem::PchPolicy)> BuiltInPchPolicyBytes() {
  premem::PchPolicy policy{};
  FillPchPolicyBuildTimePart(policy, kBuiltInPchSources);
  return __builtin_bit_cast(RecordBytes<sizeof(premem::PchPolicy)>, policy);
}

inline constexpr RecordBytes<sizeof(premem::PchPolicy)> kPchPolicyBytes = BuiltInPchPolicyBytes();
inline constexpr RecordTemplate<TemplateSize(kPchPolicyBytes)> kPchPolicyTemplate =
    MakeTemplate<TemplateSize(kPchPolicyBytes)>(kPchPolicyBytes);

constexpr RecordBytes<sizeof(SaPolicyTable)> BuiltInSaPolicyBytes() {
  SaPolicyTable table{};
  FillSaPolicyBuildTimePart(table);
  return __builtin_bit_cast(RecordBytes<sizeof(SaPolicyTable)>, table);
}

inline constexpr RecordBytes<sizeof(SaPolicyTable)> kSaPolicyBytes = BuiltInSaPolicyBytes();
inline constexpr RecordTemplate<TemplateSize(kSaPolicyBytes)> kSaPolicyTemplate =
    MakeTemplate<TemplateSize(kSaPolicyBytes)>(kSaPolicyBytes);

}  // namespace peim
