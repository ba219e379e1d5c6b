/*
 * Brings up the board in two callbacks driven by the PEI Foundation. MainSequence runs when the
 * read-only variable PPI appears: it identifies and sets up the board, publishes the platform
 * record as a HOB, settles boot mode and policies, then programs GPIO and power management. The
 * later steps take the record from that HOB, not as an argument, so its publication has to come
 * first. OnSaPolicyInstalled is registered midway and makes the register writes that depend on
 * boot mode and policy.
 */
#include "board/board.h"
#include "board/gpio.h"
#include "bootmode/bootmode.h"
#include "config/board_gpio_tables.h"
#include "foundation/hob.h"
#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "foundation/register_access.h"
#include "platform/chipset_init.h"
#include "platform/module_entry.h"
#include "policy/policy.h"
#include "policy/sa/config_block.h"
#include "premem/guids.h"
#include "premem/platform_info.h"

namespace peim {

namespace {

constexpr uint32_t kLpcIoDecodeEnables = 0x82;  // 0:31.0, 16-bit
constexpr uint16_t kDecodeEnableBit11 = 0x0800;

// 0:31.2 (power management)
constexpr uint32_t kPmcVendorId = 0x00;
constexpr uint32_t kPmcAcpiBase = 0x40;
constexpr uint32_t kPmcA4 = 0xA4;
constexpr uint8_t kA4Bit0 = 0x01;
constexpr uint8_t kA4Bit1 = 0x02;

constexpr uint16_t kPm1Enable = 0x1802;
constexpr uint16_t kPort189C = 0x189C;
constexpr uint16_t kPm1StatusWake = 0x8000;  // PM1 status bit 15
constexpr uint32_t kPm1ControlSleepType7 = 0x1C00;  // PM1 control bits 12:10

// Host bridge 0:0.0, written on S3 resume.
constexpr uint32_t kHostBridgeS3Writes[][2] = {{0x80, 0x30}, {0x85, 0x33}, {0x86, 0x33}};

// Sideband 0xAE:0x720, masked on S3 resume (bits 31, 26 and 9 kept).
constexpr uint32_t kS3MaskRegister = 0xFDAE0720;
constexpr uint32_t kS3Mask = 0x84000200;

constexpr uint16_t kBoardIdGpeFirst = 0x41;
constexpr uint16_t kBoardIdGpeLast = 0x46;
constexpr uint8_t kPlatformTypeTableAMask = 0x3F;

// The system-agent misc block holds the base of the flash-update window.
constexpr uint16_t kSaMiscConfigId = 0;
constexpr uint32_t kSaMiscBaseOffset = 16;
constexpr uint32_t kFlashUpdateRegister = 0x5D10;

void ApplyBoardGpio() {
  void* data = nullptr;
  if (FindPlatformInfo(&data) != pi::EFI_SUCCESS) return;
  const auto* info = static_cast<const premem::PlatformInfoRecord*>(data);
  // One set bit among the low six is enough for table A: 0x01 gives A, while 0x40 gives B.
  bool table_a = (ReadPlatformType() & kPlatformTypeTableAMask) != 0;
  ProgramGpioTable(table_a ? BoardGpioTableA : BoardGpioTableB);
  ClearGpioEvents();
  if (info->board_id >= kBoardIdGpeFirst && info->board_id <= kBoardIdGpeLast) AssignGpeGroups();
}

// Sleep type 7 in PM1 control unless a wake is pending. Without the power
// management function there is no ACPI base to use, and the step is skipped.
void SetDefaultSleepType() {
  if (RegRead16(PciRegister(31, 2, kPmcVendorId)) == 0xFFFF) return;
  uint16_t base = RegRead16(PciRegister(31, 2, kPmcAcpiBase)) & 0xFFFC;
  if ((PortIn16(base) & kPm1StatusWake) != 0) return;
  uint16_t control = uint16_t(base + 4);
  // The OR keeps the other control bits, so 0x1 becomes 0x1C01.
  PortOut32(control, PortIn32(control) | kPm1ControlSleepType7);
}

}  // namespace

pi::Status MainSequence(pi::Services, const pi::NotifyDescriptor*, void*) {
  premem::PlatformInfoRecord record;
  MemZero(&record, sizeof(record));

  uint32_t decode = PciRegister(31, 0, kLpcIoDecodeEnables);
  uint16_t kept_decode = RegRead16(decode);
  // Bit 11 is forced on for identification. The earlier value returns only if the board is
  // identified; otherwise the bit stays set.
  SetIoDecodeEnables(uint16_t(kept_decode | kDecodeEnableBit11));

  // Preset, so a lookup that leaves the record untouched counts as not identified.
  record.not_identified = 1;
  IdentifyBoard(&record);
  if (record.not_identified == 0) SetIoDecodeEnables(kept_decode);

  BoardSetup(&record);
  // Published after BoardSetup so the HOB carries the finished record.
  HobAddGuidData(&premem::kPlatformInfoHobGuid, &record, sizeof(record));

  PrepareDefaultVariables();
  DetermineBootMode();
  (void)AssemblePolicies();
  ApplyBoardGpio();
  // Registered after the HOB exists, because OnSaPolicyInstalled returns early without it.
  PpiNotify(SaPolicyNotifyList);
  LateChipsetInit();

  uint32_t a4 = PciRegister(31, 2, kPmcA4);
  RegWrite8(a4, uint8_t((RegRead8(a4) & ~kA4Bit1) | kA4Bit0));
  PortOut16(kPm1Enable, 0);
  PortOut32(kPort189C, 0);
  SetDefaultSleepType();

  pi::BootMode mode = 0;
  if (BootModeGet(&mode) == pi::EFI_SUCCESS && mode == pi::BOOT_ON_S3_RESUME) {
    for (const auto& w : kHostBridgeS3Writes) RegWrite8(PciRegister(0, 0, w[0]), uint8_t(w[1]));
  }
  return PpiInstall(ResetPpiList);
}

pi::Status OnSaPolicyInstalled(pi::Services, const pi::NotifyDescriptor*, void*) {
  pi::BootMode mode = 0;
  (void)BootModeGet(&mode);
  // Done before the platform lookup, so the mask is applied on S3 resume even when no record is
  // found. If the boot mode cannot be read, mode stays 0 and neither special case runs.
  if (mode == pi::BOOT_ON_S3_RESUME) RegAnd32(kS3MaskRegister, kS3Mask);

  void* info = nullptr;
  pi::Status status = FindPlatformInfo(&info);
  if (status != pi::EFI_SUCCESS) return status;

  if (mode == pi::BOOT_ON_FLASH_UPDATE) {
    void* table = nullptr;
    void* block = nullptr;
    if (PpiLocate(&premem::kSaPolicyPpiGuid, &table) == pi::EFI_SUCCESS &&
        GetConfigBlock(table, kSaMiscConfigId, &block) == pi::EFI_SUCCESS) {
      uint32_t base;
      MemCopy(&base, static_cast<uint8_t*>(block) + kSaMiscBaseOffset, sizeof(base));
      // A base of 0xFED10000 puts this byte write at 0xFED15D10.
      RegWrite8(base + kFlashUpdateRegister, 1);
    }
  }
  return pi::EFI_SUCCESS;
}

}  // namespace peim
