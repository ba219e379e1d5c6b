// The policies' build-time parts: each record's defaults and the fields
// that come from the compiled-in options alone. The image applies the
// templates computed from its constant options when it was compiled
// (build_time_part_target.cpp); the host build runs the same fills over the
// options a boot reads (build_time_part_host.cpp), so a scenario's changes
// of the options reach them.
#pragma once

#include "policy/sa/sa_policy_fill.h"
#include "premem/pch_policy.h"

namespace peim {

// Writes the build-time part of a zero-filled PchPolicy (its defaults and
// the fields that come from the options alone): the image its template,
// computed from its constant options when it was compiled
// (policy/policy_templates.h); the host build the same fill evaluated over
// the options the boot reads.
void WritePchPolicyBuildTimePart(premem::PchPolicy* policy);
// The same for a zero-filled system-agent table: its container and its
// constant defaults.
void WriteSaPolicyBuildTimePart(SaPolicyTable* table);

}  // namespace peim
