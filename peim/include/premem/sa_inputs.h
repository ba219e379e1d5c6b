// What the system-agent policy reads from other modules: the UEFI variables
// behind it (names and vendor GUIDs) and the optional settings-guard PPI.
#pragma once

#include "pi/pi_types.h"
#include "premem/guids.h"

namespace premem {

// Memory training data of an earlier boot, handed over whole.
inline constexpr char16_t kMemoryConfigVariable[] = u"MemoryConfig";
inline constexpr pi::Guid kMemoryConfigVariableGuid = {
    0xC94F8C4D, 0x9B9A, 0x45FE, {0x8A, 0x55, 0x23, 0x8B, 0x67, 0x30, 0x26, 0x43}};

// PEG equalisation data of an earlier boot, handed over whole.
inline constexpr char16_t kSaPegDataVariable[] = u"SaPegData";
inline constexpr pi::Guid kSaPegDataVariableGuid = {
    0xB414CAF8, 0x8225, 0x4D6F, {0xB9, 0x18, 0xCD, 0xE5, 0xCB, 0x84, 0xCF, 0x0B}};

// Six 32-bit words kept for resume.
inline constexpr char16_t kS3MemoryVariable[] = u"S3MemoryVariable";
inline constexpr pi::Guid kS3MemoryVariableGuid = {
    0x973218B9, 0x1697, 0x432A, {0x8B, 0x34, 0x48, 0x84, 0xB5, 0xDF, 0xB3, 0x59}};
inline constexpr uint32_t kS3MemoryVariableSize = 24;

// Platform setup variables (vendor kPlatformVariableGuid of premem/guids.h).
inline constexpr char16_t kQuarnTechnologiesOptionsVariable[] = u"QuarnTechnologiesOptions";
inline constexpr uint32_t kQuarnTechnologiesOptionsSize = 12;
inline constexpr char16_t kPciePwrMgmtVariable[] = u"PciePwrMgmt";

// The platform reset attack mitigation request (bit 0 of its first byte:
// clear memory on this boot).
inline constexpr char16_t kMemoryOverwriteRequestControlVariable[] =
    u"MemoryOverwriteRequestControl";
inline constexpr pi::Guid kMemoryOverwriteRequestControlGuid = {
    0xE20939BE, 0x32D4, 0x41BE, {0xA1, 0x50, 0x89, 0x7F, 0x85, 0xD4, 0x98, 0x29}};

// SettingsGuardPpi: another module's veto over custom memory settings. Its
// interface is two plain functions (no interface pointer is passed).
inline constexpr pi::Guid kSettingsGuardPpiGuid = {
    0xF38D1338, 0xAF7A, 0x4FB6, {0x91, 0xDB, 0x1A, 0x9C, 0x21, 0x83, 0x57, 0x0D}};
struct SettingsGuardPpi {
  // Announces that custom values are about to be applied; the result is not
  // used.
  uint32_t (*GuardStart)(uint32_t argument);
  // Nonzero: the custom memory values and the block 9 overrides are vetoed.
  uint8_t (*GuardCheck)();
};
static_assert(sizeof(SettingsGuardPpi) == 8);
static_assert(offsetof(SettingsGuardPpi, GuardStart) == 0);
static_assert(offsetof(SettingsGuardPpi, GuardCheck) == 4);
inline constexpr uint32_t kGuardStartArgument = 60;

}  // namespace premem
