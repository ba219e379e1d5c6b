// The host build's evaluation of the policies' build-time parts: the fills
// the image's templates are computed from, run over the options the boot
// reads (the compiled-in ones, or a scenario's changes of them).
#include "config/build_config.h"
#include "policy/build_time_part.h"
#include "policy/pch/pch_policy_fill.h"
#include "policy/sa/sa_policy_fill.h"

namespace peim {

void WritePchPolicyBuildTimePart(premem::PchPolicy* policy) {
  PchPolicySources sources = {};
  sources.pch.bytes = ActivePchOptions();
  sources.sa.bytes = ActiveSaOptions();
  sources.platform.bytes = ActivePlatformOptions();
  FillPchPolicyBuildTimePart(*policy, sources);
}

void WriteSaPolicyBuildTimePart(SaPolicyTable* table) { FillSaPolicyBuildTimePart(*table); }

}  // namespace peim
