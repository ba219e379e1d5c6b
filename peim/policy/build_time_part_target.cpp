// The image's policy build-time parts: the templates compiled from its
// constant options.
#include "policy/build_time_part.h"
#include "policy/policy_templates.h"

namespace peim {

void WritePchPolicyBuildTimePart(premem::PchPolicy* policy) {
  ApplyRecordTemplate(policy, kPchPolicyTemplate);
}

void WriteSaPolicyBuildTimePart(SaPolicyTable* table) {
  ApplyRecordTemplate(table, kSaPolicyTemplate);
}

}  // namespace peim
