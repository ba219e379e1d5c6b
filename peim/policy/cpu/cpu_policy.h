// The CPU pre-memory policy: its creation with defaults and its update from
// the SGX variables, the processor's model-specific registers and CPUID.
// CreateCpuPolicy and UpdateCpuPolicy are the assembly's steps
// (policy/policy_steps.h); the rest is exposed for tests.
#pragma once

#include "pi/pi_types.h"
#include "premem/cpu_policy.h"
#include "premem/variable_ppi.h"

namespace peim {

// Sets kCpuFlagSgxEnable and prmrr_size from "SoftwareGuardTech",
// "SgxSwPrmrr" and "EPCSW" (read through `variables`; null: none readable)
// and MSRs 0x3A, 0xFE and 0x1FB; tells SgxMismatchPpi when the decision
// differs from a locked feature-control register.
void DecideSgxPrmrr(const pi::ReadOnlyVariable2Ppi* variables, premem::CpuPolicy* policy);

// The supported PRMRR size (MSR 0x1FB) for a requested EPC size: the request
// rounded up to a power of two when that size is supported, else the smallest
// supported size above it; 0 for a request of 0 or when no supported size is
// large enough.
uint32_t NormalizeEpcSize(uint32_t size);

// Calls SgxMismatchPpi's first member with kSgxMismatchCode and returns its
// status; EFI_NOT_FOUND (no call) when the PPI is not installed.
[[nodiscard]] pi::Status NotifySgxMismatch();

}  // namespace peim
