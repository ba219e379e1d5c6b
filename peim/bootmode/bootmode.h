// Boot mode determination and the default variable store.
#pragma once

#include "pi/pi_services.h"

namespace peim {

// Boot modes from highest to lowest priority; a request moves the boot mode
// only towards the front of this list.
inline constexpr uint32_t kBootModePriorityCount = 12;
extern const pi::BootMode BootModePriority[kBootModePriorityCount];

// Single-entry PPI lists without an interface: the boot mode is published,
// and (unless this is an S3 resume) this is not an S3 resume.
extern const pi::PpiDescriptor MasterBootModePpiList[1];
extern const pi::PpiDescriptor NotS3ResumePpiList[1];

// Installs the board's default variable store when the boot mode set before
// this module's decision asks for defaults or recovery. EFI_NOT_FOUND without
// PlatformInfoHob; the store installation's status when it runs; else
// EFI_SUCCESS.
[[nodiscard]] pi::Status PrepareDefaultVariables();

// Decides the boot mode from the sleep state woken from and the chipset
// status, sets it and publishes it: the status of PublishBootMode.
[[nodiscard]] pi::Status DetermineBootMode();

// Replaces *mode by `requested` when `requested` has the higher priority.
// EFI_NOT_FOUND (mode unchanged) when either is not in BootModePriority;
// else EFI_SUCCESS, also when nothing changed.
[[nodiscard]] pi::Status RequestBootMode(pi::BootMode* mode, pi::BootMode requested);

// True when a wake is pending (PM1 wake status set and the PMC status bits 1
// and 2 clear); *sleep_type then receives the sleep-type field of PM1 control
// (AND 0x1C00). A wake status with a PMC status bit set is an interrupted
// wake: wake status and sleep type are cleared, false is returned and
// *sleep_type is not written.
bool ReadWakeSleepType(uint32_t* sleep_type);

// True when "BootState" reads 0 and the port 0x406 status bit is clear. A
// set status bit is cleared (and the answer is false); a missing or unreadable
// "BootState" counts as 1.
bool PreviousBootCompleted();

// Moves the boot mode to a flash update when a capsule is pending and to the
// no-configuration-change or full-configuration mode, sets it, then installs
// the master boot mode PPI and, unless this is an S3 resume, NotS3ResumePpi.
// The first failed installation's status (the other is still tried); else
// EFI_SUCCESS.
[[nodiscard]] pi::Status PublishBootMode(pi::Services services);

// Builds the default variable store for board `id` in a GUID HOB named by the
// store's signature, and on a recovery boot with an authenticated store
// registers ConvertDefaultStore for permanent memory.
//   EFI_SUCCESS            the store HOB holds the base store and its deltas
//   EFI_NOT_FOUND          no volume holds the file, the file has no section,
//                          or no section lists the id (a store HOB already
//                          built is withdrawn)
//   EFI_VOLUME_CORRUPTED   a section, its payload offset or the store image
//                          does not fit where it must (withdrawn likewise)
//   EFI_OUT_OF_RESOURCES   the store HOB cannot be created (also when the
//                          store is too large for one HOB)
//   (PpiNotify's failure)  the store HOB is built, but the plain-format copy
//                          of a recovery boot cannot be arranged
[[nodiscard]] pi::Status InstallDefaultVariableStore(uint16_t id);

// Permanent-memory callback: adds a plain-format copy of the authenticated
// store HOB holding only the added variables. EFI_SUCCESS (also when there is
// no store HOB); EFI_OUT_OF_RESOURCES when the copy's HOB cannot be created.
[[nodiscard]] pi::Status ConvertDefaultStore(pi::Services services,
                                             const pi::NotifyDescriptor* notify, void* ppi);
extern const pi::NotifyDescriptor ConvertDefaultStoreNotifyList[1];

}  // namespace peim
