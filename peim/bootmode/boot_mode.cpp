// The boot mode: the wake, previous-boot and default-settings checks, the
// priority rule, its publication with the PPIs that go with it, and when the
// default variables are prepared.
#include "premem/boot_mode.h"

#include "bootmode/bootmode.h"
#include "foundation/hob.h"
#include "foundation/pei_services.h"
#include "foundation/register_access.h"
#include "foundation/registers/acpi_io.h"
#include "foundation/registers/pmc.h"
#include "foundation/registers/tco_io.h"
#include "premem/guids.h"
#include "premem/platform_info.h"
#include "premem/variable_ppi.h"

namespace peim {

namespace {

constexpr uint32_t kPpiList = pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST;

// The PMC status register read 16 bits wide.
uint16_t ReadPmcStatus() { return Read(reg::Part<uint16_t>(pmc::kStatus, 0)); }

// Index of `mode` in BootModePriority, or kBootModePriorityCount.
uint32_t PriorityIndex(pi::BootMode mode) {
  uint32_t i = 0;
  while (i < kBootModePriorityCount && BootModePriority[i] != mode) ++i;
  return i;
}

bool CapsuleUpdatePending(pi::Services services) {
  void* ppi = nullptr;
  if (PpiLocate(&premem::kCapsulePpiGuid, &ppi) != pi::EFI_SUCCESS || ppi == nullptr) return false;
  const auto* capsule = static_cast<const premem::CapsulePpi*>(ppi);
  return capsule->check_capsule_update(services) == pi::EFI_SUCCESS;
}

// "BootState", or 1 when it cannot be read as one byte.
uint8_t ReadBootState() {
  void* ppi = nullptr;
  if (PpiLocate(&premem::kReadOnlyVariable2PpiGuid, &ppi) != pi::EFI_SUCCESS || ppi == nullptr) {
    return 1;
  }
  const auto* variables = static_cast<const pi::ReadOnlyVariable2Ppi*>(ppi);
  uint8_t value = 1;
  pi::Uintn size = sizeof(value);
  pi::Status status =
      variables->GetVariable(variables, premem::kBootStateVariableName,
                             &premem::kBootStateVariableGuid, nullptr, &size, &value);
  // An empty variable leaves no byte to look at.
  if (status != pi::EFI_SUCCESS || size != sizeof(value)) return 1;
  return value;
}

}  // namespace

// Position is rank, so reordering entries changes which request wins: a flash update at index 2
// displaces an S3 resume at index 4.
const pi::BootMode BootModePriority[kBootModePriorityCount] = {
    pi::BOOT_IN_RECOVERY_MODE,
    pi::BOOT_WITH_DEFAULT_SETTINGS,
    pi::BOOT_ON_FLASH_UPDATE,
    pi::BOOT_ON_S2_RESUME,
    pi::BOOT_ON_S3_RESUME,
    pi::BOOT_ON_S4_RESUME,
    pi::BOOT_WITH_MINIMAL_CONFIGURATION,
    pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
    pi::BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS,
    pi::BOOT_WITH_FULL_CONFIGURATION,
    pi::BOOT_ON_S5_RESUME,
    0x80,
};

const pi::PpiDescriptor MasterBootModePpiList[1] = {
    {kPpiList, &premem::kMasterBootModePpiGuid, nullptr}};
const pi::PpiDescriptor NotS3ResumePpiList[1] = {{kPpiList, &premem::kNotS3ResumePpiGuid, nullptr}};

pi::Status PrepareDefaultVariables() {
  void* list = nullptr;
  (void)HobListGet(&list);  // a null list holds no PlatformInfoHob
  const pi::GuidHob* hob = HobFindGuidFrom(&premem::kPlatformInfoHobGuid, list);
  if (hob == nullptr) return pi::EFI_NOT_FOUND;
  uint16_t id = static_cast<const premem::PlatformInfoRecord*>(GuidHobData(hob))->board_id;

  pi::BootMode mode = pi::BOOT_WITH_FULL_CONFIGURATION;
  if (BootModeGet(&mode) != pi::EFI_SUCCESS) return pi::EFI_SUCCESS;
  if (mode != pi::BOOT_IN_RECOVERY_MODE && mode != pi::BOOT_WITH_DEFAULT_SETTINGS) {
    return pi::EFI_SUCCESS;
  }
  return InstallDefaultVariableStore(id);
}

pi::Status RequestBootMode(pi::BootMode* mode, pi::BootMode requested) {
  uint32_t current = PriorityIndex(*mode);
  if (current == kBootModePriorityCount) return pi::EFI_NOT_FOUND;
  uint32_t wanted = PriorityIndex(requested);
  if (wanted == kBootModePriorityCount) return pi::EFI_NOT_FOUND;
  // A smaller index is a higher priority. From 0x00 (index 9) a request for 0x02 (index 7) is
  // taken; the reverse leaves the mode alone and still succeeds.
  if (wanted < current) *mode = requested;
  return pi::EFI_SUCCESS;
}

bool ReadWakeSleepType(uint32_t* sleep_type) {
  uint16_t status = Read(acpi::kPm1Status);
  uint32_t control = Read(acpi::kPm1Control);
  if (!acpi::kWakeStatus.In(status)) return false;
  if ((ReadPmcStatus() & (pmc::kWakeInterrupted.kMask | pmc::kDefaultsRequested.kMask)) == 0) {
    *sleep_type = control & acpi::kSleepType.kMask;
    return true;
  }
  Write(acpi::kPm1Status, acpi::kWakeStatus.kMask);
  Write(acpi::kPm1Control, acpi::kSleepType.Insert(control, 0));
  return false;
}

bool PreviousBootCompleted() {
  uint8_t boot_state = ReadBootState();
  uint16_t boot_status = Read(tco::kStatus);
  if (tco::kBootIncomplete.In(boot_status)) {
    Write(tco::kStatus, boot_status);
    return false;
  }
  return boot_state == 0;
}

pi::Status DetermineBootMode() {
  pi::BootMode mode = pi::BOOT_WITH_FULL_CONFIGURATION;
  (void)BootModeGet(&mode);  // without a mode, full configuration

  uint32_t sleep_type = 0;
  if (ReadWakeSleepType(&sleep_type)) {
    if (sleep_type == acpi::kSleepTypeS3) mode = pi::BOOT_ON_S3_RESUME;
    if (sleep_type == acpi::kSleepTypeS4) mode = pi::BOOT_ON_S4_RESUME;
    if (sleep_type == acpi::kSleepTypeS5) mode = pi::BOOT_ON_S5_RESUME;
  }
  if (pmc::kDefaultsRequested.In(ReadPmcStatus())) mode = pi::BOOT_WITH_DEFAULT_SETTINGS;

  (void)BootModeSet(mode);  // the foundation takes every boot mode
  return PublishBootMode(CurrentPeiServices());
}

pi::Status PublishBootMode(pi::Services services) {
  pi::BootMode mode = pi::BOOT_WITH_FULL_CONFIGURATION;
  (void)BootModeGet(&mode);  // without a mode, full configuration

  // A mode outside the priority list is never replaced (EFI_NOT_FOUND).
  if (CapsuleUpdatePending(services)) (void)RequestBootMode(&mode, pi::BOOT_ON_FLASH_UPDATE);
  // An S5 wake never reads "BootState": nothing of the previous boot is kept.
  bool unchanged = mode != pi::BOOT_ON_S5_RESUME && PreviousBootCompleted();
  (void)RequestBootMode(&mode, unchanged ? pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES
                                         : pi::BOOT_WITH_FULL_CONFIGURATION);

  (void)BootModeSet(mode);  // the foundation takes every boot mode
  pi::Status status = PpiInstall(MasterBootModePpiList);
  if (mode != pi::BOOT_ON_S3_RESUME) {
    const pi::Status not_s3 = PpiInstall(NotS3ResumePpiList);
    if (status == pi::EFI_SUCCESS) status = not_s3;
  }
  return status;
}

}  // namespace peim
