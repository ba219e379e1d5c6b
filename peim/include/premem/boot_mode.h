// What the boot-mode decision publishes and consumes: the master boot mode
// and "not an S3 resume" PPIs (no interface, only their presence counts), the
// capsule PPI the decision asks about a pending update, and the "BootState"
// variable that tells whether the previous boot ran to completion.
#pragma once

#include "pi/pi_services.h"

namespace premem {

inline constexpr pi::Guid kMasterBootModePpiGuid = {
    0x7408D748, 0xFC8C, 0x4EE6, {0x92, 0x88, 0xC4, 0xBE, 0xC0, 0x92, 0xA4, 0x10}};
inline constexpr pi::Guid kNotS3ResumePpiGuid = {
    0x667EF084, 0x74EF, 0x4707, {0x90, 0xB3, 0x75, 0x14, 0x59, 0x20, 0xB3, 0x9C}};
inline constexpr pi::Guid kCapsulePpiGuid = {
    0x3ACF33EE, 0xD892, 0x40F4, {0xA2, 0xFC, 0x38, 0x54, 0xD2, 0xE1, 0x32, 0x3D}};

// "BootState": one byte, 0 when the previous boot completed.
inline constexpr pi::Guid kBootStateVariableGuid = {
    0x60B5E939, 0x0FCF, 0x4227, {0xBA, 0x83, 0x6B, 0xBE, 0xD4, 0x5B, 0xC0, 0xE3}};
inline constexpr char16_t kBootStateVariableName[] = u"BootState";

// The capsule PPI of another module. Only the second member is called here:
// it returns EFI_SUCCESS when a capsule update is pending.
struct CapsulePpi {
  pi::ServiceFn coalesce;
  pi::Status (*check_capsule_update)(pi::Services services);
  pi::ServiceFn create_state;
};
static_assert(sizeof(CapsulePpi) == 12);
static_assert(offsetof(CapsulePpi, check_capsule_update) == 4);

}  // namespace premem
