// The configuration facade: the compiled-in configuration as a boot reads
// it, the three option groups, either board GPIO table and the policies'
// build-time parts. The module reads them only through these functions. The
// image's backend (build_config_target.cpp) returns the constant tables and
// templates of this folder; the host build links
// sim/build_config/build_config_sim.cpp and build_config_host.cpp in its
// place, as it links hal/sim/hw_sim.cpp for the hardware facade hal/hw.h.
#pragma once

#include <stdint.h>

#include "board/gpio.h"
#include "policy/sa/sa_policy_fill.h"
#include "premem/pch_policy.h"

namespace peim {

// kPchOptionsSize, kSaOptionsSize and kPlatformOptionsSize bytes.
const uint8_t* ActivePchOptions();
const uint8_t* ActiveSaOptions();
const uint8_t* ActivePlatformOptions();

// Programs board GPIO table A (platform types with any of bits 5:0 set) or
// B (ProgramGpioTable's result): the image its run table; the host build the
// entries of a replacement when a scenario gives one.
[[nodiscard]] pi::Status ProgramBoardGpioTable(bool table_a);

// Writes the build-time part of a zero-filled PchPolicy (its defaults and
// the fields that come from the options alone): the image its template,
// computed from its constant options when it was compiled
// (config/policy_templates.h); the host build the same fill evaluated over
// the options the boot reads.
void WritePchPolicyBuildTimePart(premem::PchPolicy* policy);
// The same for a zero-filled system-agent table: its container and its
// constant defaults.
void WriteSaPolicyBuildTimePart(SaPolicyTable* table);

}  // namespace peim
