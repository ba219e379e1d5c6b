// MePolicy: the interface record of MePolicyPpi, a handful of management
// engine settings for the ME initialization code, and MeDataHob, the constant
// values published beside it.
#pragma once

#include "pi/pi_types.h"

namespace premem {

struct __attribute__((packed)) MePolicy {
  uint8_t revision;  // kMePolicyRevision
  uint8_t flags;     // kMeFlag*; bits 6 and 7 stay 0
  uint16_t reserved2;
  uint16_t time4;  // a kMeTimeValues entry, or 0
  uint16_t time6;  // a kMeTimeValues entry, or 0
};
static_assert(sizeof(MePolicy) == 8);
static_assert(offsetof(MePolicy, flags) == 1);
static_assert(offsetof(MePolicy, reserved2) == 2);
static_assert(offsetof(MePolicy, time4) == 4);
static_assert(offsetof(MePolicy, time6) == 6);

inline constexpr uint8_t kMePolicyRevision = 2;
// Flag bits of byte 1, named by the option each one follows. The header sets
// bits 2 and 4 by default.
inline constexpr uint8_t kMeFlagOptions6 = 1u << 0;     // "MeOptions" byte 6
inline constexpr uint8_t kMeFlagOptions11 = 1u << 1;    // "MeOptions" byte 11
inline constexpr uint8_t kMeFlagOptions10 = 1u << 2;    // "MeOptions" byte 10
inline constexpr uint8_t kMeFlagExtension8 = 1u << 3;   // "MeBiosExtensionSetup" byte 8
inline constexpr uint8_t kMeFlagOptions2 = 1u << 4;     // "MeOptions" byte 2
inline constexpr uint8_t kMeFlagExtension10 = 1u << 5;  // "MeBiosExtensionSetup" byte 10
inline constexpr uint8_t kMePolicyDefaultFlags = kMeFlagOptions10 | kMeFlagOptions2;  // 0x14

// An option byte selects the time value: 0..4 give these, anything else 0.
inline constexpr uint16_t kMeTimeValues[] = {300, 600, 900, 1200, 1500};

// "MeOptions" (42 bytes, PlatformVariableGuid) and "MeBiosExtensionSetup"
// (26 bytes, MeExtensionVariableGuid).
inline constexpr char16_t kMeOptionsVariableName[] = u"MeOptions";
inline constexpr uint32_t kMeOptionsVariableSize = 42;
inline constexpr char16_t kMeExtensionVariableName[] = u"MeBiosExtensionSetup";
inline constexpr uint32_t kMeExtensionVariableSize = 26;
inline constexpr pi::Guid kMeExtensionVariableGuid = {
    0xAF013532, 0xC828, 0x4FBD, {0x20, 0xAE, 0xFE, 0xE6, 0xAF, 0xBE, 0xDD, 0x4E}};

// MeDataHob: three 32-bit values.
inline constexpr pi::Guid kMeDataHobGuid = {
    0xACC8E1E4, 0x9F9F, 0x4E40, {0xA5, 0x7E, 0xF9, 0x9E, 0x52, 0xF3, 0x4C, 0xA5}};
struct __attribute__((packed)) MeDataHobRecord {
  uint32_t value0;
  uint32_t value4;
  uint32_t value8;
};
static_assert(sizeof(MeDataHobRecord) == 12);
static_assert(offsetof(MeDataHobRecord, value4) == 4);
static_assert(offsetof(MeDataHobRecord, value8) == 8);
inline constexpr MeDataHobRecord kMeDataHobValues = {0x45, 0x31, 0x32};

}  // namespace premem
