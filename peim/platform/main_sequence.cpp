// The main sequence, run when the variable PPI arrives: identification,
// board setup, boot mode, policies, board GPIO, late chipset steps, and the
// writes that wait for the system-agent policy.
#include "board/board.h"
#include "board/gpio.h"
#include "bootmode/bootmode.h"
#include "config/build_config.h"
#include "foundation/config_block.h"
#include "foundation/hob.h"
#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "foundation/register_access.h"
#include "foundation/registers/acpi_io.h"
#include "foundation/registers/board_io.h"
#include "foundation/registers/host_bridge.h"
#include "foundation/registers/lpc.h"
#include "foundation/registers/pmc.h"
#include "foundation/registers/sa_window.h"
#include "foundation/registers/sideband_gpio.h"
#include "platform/chipset_init.h"
#include "platform/module_entry.h"
#include "policy/policy.h"
#include "premem/guids.h"
#include "premem/platform_info.h"
#include "premem/sa_config_blocks.h"

namespace peim {

namespace {

struct S3Write {
  reg::PciReg<uint8_t> target;
  uint8_t value;
};
constexpr S3Write kHostBridgeS3Writes[] = {
    {host_bridge::kReg80, 0x30}, {host_bridge::kReg85, 0x33}, {host_bridge::kReg86, 0x33}};

constexpr uint16_t kBoardIdGpeFirst = 0x41;
constexpr uint16_t kBoardIdGpeLast = 0x46;

void ApplyBoardGpio() {
  void* data = nullptr;
  if (FindPlatformInfo(&data) != pi::EFI_SUCCESS) return;
  const auto* info = static_cast<const premem::PlatformInfoRecord*>(data);
  bool table_a = board_io::kPlatformType.Get(ReadPlatformType()) != 0;
  // A table the series cannot take stops at its first bad entry and the
  // pads keep what they had; the boot goes on with them.
  (void)ProgramBoardGpioTable(table_a);
  ClearGpioEvents();
  if (info->board_id >= kBoardIdGpeFirst && info->board_id <= kBoardIdGpeLast) {
    (void)AssignGpeGroups();  // without a PM window the GPE0 blocks keep their groups
  }
}

// Sleep type 7 in PM1 control unless a wake is pending. Without the power
// management function there is no ACPI base to use, and the step is skipped.
// Sleep type 7 (all three bits of the field) unless the wake status is set,
// in the ACPI block wherever 0:31.2 has it.
void SetDefaultSleepType() {
  if (Read(pci::VendorId(pmc::kFunction)) == pci::kAbsentId) return;
  const uint16_t base = Read(pmc::kAcpiBase) & pmc::kAcpiBaseAddress.kMask;
  if (acpi::kWakeStatus.In(Read(acpi::block::kPm1Status.At(base)))) return;
  Modify(acpi::block::kPm1Control.At(base), 0, acpi::kSleepType.kMask);
}

}  // namespace

pi::Status MainSequence(pi::Services, const pi::NotifyDescriptor*, void*) {
  premem::PlatformInfoRecord record;
  MemZero(&record, sizeof(record));

  // Locked mirrors leave the decode as it is: identification then reads
  // whatever the board answers there.
  const uint16_t kept_decode = Read(lpc::kIoDecodeEnables);
  (void)SetIoDecodeEnables(
      uint16_t(kept_decode | reg::PartBits<uint16_t>(lpc::kEnablesBit11.kMask, 2)));

  record.not_identified = 1;
  IdentifyBoard(&record);
  if (record.not_identified == 0) (void)SetIoDecodeEnables(kept_decode);

  BoardSetup(&record);
  // Without the HOB the steps that look for the platform information find none
  // and go on without it.
  (void)HobAddGuidData(&premem::kPlatformInfoHobGuid, &record, sizeof(record));

  // Each step's failure is its own: without a default store the variables
  // stay as flash holds them, an unpublished boot mode or policy is missing
  // for the modules that look for it, a refused notification skips the S3
  // and flash-update writes that wait for the system-agent policy. The
  // sequence goes on with the next step.
  (void)PrepareDefaultVariables();
  (void)DetermineBootMode();
  (void)AssemblePolicies();
  ApplyBoardGpio();
  (void)PpiNotify(SaPolicyNotifyList);
  LateChipsetInit();

  Modify(reg::Part<uint8_t>(pmc::kStatus, 0), uint8_t(pmc::kWakeInterrupted.kMask),
         uint8_t(pmc::kStatusBit0.kMask));
  Write(acpi::kPm1Enable, 0);
  Write(acpi::kReg9C, 0);
  SetDefaultSleepType();

  pi::BootMode mode = 0;
  if (BootModeGet(&mode) == pi::EFI_SUCCESS && mode == pi::BOOT_ON_S3_RESUME) {
    for (const S3Write& w : kHostBridgeS3Writes) Write(w.target, w.value);
  }
  return PpiInstall(ResetPpiList);
}

pi::Status OnSaPolicyInstalled(pi::Services, const pi::NotifyDescriptor*, void*) {
  pi::BootMode mode = 0;
  (void)BootModeGet(&mode);  // without a mode, the full-configuration 0
  if (mode == pi::BOOT_ON_S3_RESUME) {
    Modify(gpio_community::kAeReg720, ~gpio_community::kAeReg720S3Keep, 0);
  }

  void* info = nullptr;
  pi::Status status = FindPlatformInfo(&info);
  if (status != pi::EFI_SUCCESS) return status;

  if (mode == pi::BOOT_ON_FLASH_UPDATE) {
    void* table = nullptr;
    void* block = nullptr;
    if (PpiLocate(&premem::kSaPolicyPpiGuid, &table) == pi::EFI_SUCCESS &&
        GetConfigBlock(table, premem::kSaMiscConfigId, &block) == pi::EFI_SUCCESS) {
      const auto* misc = static_cast<const premem::SaMiscConfig*>(block);
      Write(sa_window::kFlashUpdate.At(misc->register_window_base), 1);
    }
  }
  return pi::EFI_SUCCESS;
}

}  // namespace peim
