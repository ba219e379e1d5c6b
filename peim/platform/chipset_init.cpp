// The early and late chipset programming: decode windows and their
// sideband mirrors, the TCO wait, device 22's functions, the 0x6A0 range.
#include "platform/chipset_init.h"

#include "board/pch_series.h"
#include "foundation/hob.h"
#include "foundation/memory_ops.h"
#include "foundation/register_access.h"
#include "foundation/registers/acpi_io.h"
#include "foundation/registers/decode5.h"
#include "foundation/registers/device22.h"
#include "foundation/registers/legacy_io.h"
#include "foundation/registers/lpc.h"
#include "foundation/registers/p2sb.h"
#include "foundation/registers/pmc.h"
#include "foundation/registers/sideband_mirror.h"
#include "foundation/registers/sideband_misc.h"
#include "foundation/registers/smbus.h"
#include "foundation/registers/tco_io.h"
#include "foundation/time_base.h"
#include "premem/early_status.h"
#include "premem/guids.h"

namespace peim {

namespace {

// Values the chipset programming writes.
constexpr uint16_t kDecodeSelectValue = 0x0010;
constexpr uint16_t kIoDecodeEnablesValue = 0x3F0F;
constexpr uint16_t kDecodeD8Value = 0xFFCF;
// The decode targets of the ACPI block and the PM window in the mirrors, by
// PCH series.
constexpr uint32_t kAcpiDecodeTargetLp = 0x000023A0;
constexpr uint32_t kAcpiDecodeTargetOther = 0x000023A8;
constexpr uint32_t kPmDecodeTargetLp = 0x800023A0;
constexpr uint32_t kPmDecodeTargetOther = 0x800023A8;
// Written to register 0x54 of a device 22 function that has no handshake.
constexpr uint32_t kDevice22Reg54Off = 0x3;
constexpr uint8_t kCommandDecode = pci::kCommandMemorySpace.kMask | pci::kCommandBusMaster.kMask;

constexpr uint16_t kAcpiIoBase = acpi::kBase;
constexpr uint32_t kPmMemoryWindow = uint32_t(premem::kPmcMemoryWindow.base);
// The mirror's copy of the PM window: its base in 64 KiB units as both limit
// (31:16) and base (15:0).
constexpr uint32_t kPmMemoryMirror = kPmMemoryWindow | (kPmMemoryWindow >> 16);
static_assert(kPmMemoryMirror == 0xFE00FE00);

// 150 polls of 10 ms: the condition gets 1.5 s to clear.
constexpr uint32_t kBit13Polls = 150;
constexpr uint32_t kBit13PollMicroseconds = 10000;
// 5000 polls of 1 ms: a function gets 5 s to become ready.
constexpr uint32_t kReadyPolls = 5000;
constexpr uint32_t kReadyPollMicroseconds = 1000;

// The I/O range 0x6A0..0x6AF.
constexpr uint32_t kRangeStart = uint32_t(premem::kBoardIoRange6A0.base);
constexpr uint32_t kRangeLength = uint32_t(premem::kBoardIoRange6A0.size);
constexpr uint32_t kRangeEnd = kRangeStart + kRangeLength;
constexpr uint32_t kMaxDecoderLength = 0x100;

bool FunctionAbsent(reg::PciFunction f) { return Read(pci::VendorId(f)) == pci::kAbsentId; }

// The control register of device 22 function F in sideband port 0xBA.
reg::PcrReg<uint32_t> Device22SidebandControl(uint32_t function) {
  const uint16_t* table = GetPchSeries() == PchSeriesLp ? device22::kSidebandFunctionBaseLp
                                                        : device22::kSidebandFunctionBaseH;
  return {device22::kSidebandPort, uint16_t(table[function] + device22::kSidebandControl)};
}

struct MemoryBase {
  uint32_t low;
  uint32_t high;
  bool assigned;
};

MemoryBase Dev22MemoryBase(uint32_t function) {
  const reg::PciFunction f = device22::Function(function);
  uint32_t bar = Read(pci::Bar0(f));
  MemoryBase base;
  base.low = bar & pci::kBarBase.kMask;
  base.high = pci::kBarType.Get(bar) == pci::kBarType64 ? Read(pci::Bar1(f)) : 0;
  bool zero = base.low == 0 && base.high == 0;
  bool all_ones = base.low == pci::kBarBase.kMask && base.high == 0xFFFFFFFF;
  base.assigned = !zero && !all_ones;
  return base;
}

// Waits up to the poll bound while the control register's busy bit is set in
// *value, reading it again after each poll. EFI_TIMEOUT when the bound ran out
// with the bit still set; *value is the last value read either way.
[[nodiscard]] pi::Status WaitWhileBusy(reg::MmioReg<uint32_t> control, uint32_t* value) {
  for (uint32_t poll = 0; poll < kReadyPolls && device22::kControlBusy.In(*value); ++poll) {
    DelayMicroseconds(kReadyPollMicroseconds);
    *value = Read(control);
  }
  return device22::kControlBusy.In(*value) ? pi::EFI_TIMEOUT : pi::EFI_SUCCESS;
}

void Dev22ReadyHandshake(uint32_t function) {
  const reg::PciFunction f = device22::Function(function);
  if (Read(pci::DeviceId(f)) == pci::kAbsentId) return;
  MemoryBase base = Dev22MemoryBase(function);
  if (!base.assigned) return;
  const auto command = pci::Command(f);
  uint8_t saved = Read(command);
  if (!pci::kCommandMemorySpace.In(saved)) Modify(command, 0, kCommandDecode);
  const reg::MmioReg<uint32_t> control = device22::kControl.At(base.low);
  uint32_t value = Read(control);
  if (device22::kControlRelease.In(value)) {
    // A function that stays busy is released all the same: the boot goes on
    // with it as it is.
    (void)WaitWhileBusy(control, &value);
    Write(control, device22::kControlRelease.Insert(value, 0));
    value = Read(control);
    (void)WaitWhileBusy(control, &value);
  }
  Write(command, saved);
}

void Dev22Release(uint32_t function) {
  const reg::PciFunction f = device22::Function(function);
  if (Read(pci::DeviceId(f)) == pci::kAbsentId) return;
  if (Read(device22::RegA0(function)) != 0) return;
  const auto command = pci::Command(f);
  Modify(command, 0, kCommandDecode);
  MemoryBase base = Dev22MemoryBase(function);
  if (base.assigned) Modify(device22::kControl.At(base.low), 0, device22::kControlRelease.kMask);
  Modify(command, kCommandDecode, 0);
}

bool HasHandshake(uint32_t function) { return function == 0 || function == 1 || function == 4; }

struct IoRange {
  uint32_t base;
  uint32_t length;
};

IoRange DecodeGenericRange(uint32_t word) {
  return {word & lpc::kGenericRangeBase.kMask, (lpc::kGenericRangeLength.Get(word) + 1) * 4};
}

void EarlyStatusRecord(uint8_t status_bit) {
  auto* hob = static_cast<pi::GuidHob*>(HobCreate(
      pi::HOB_TYPE_GUID_EXTENSION, sizeof(pi::GuidHob) + sizeof(premem::EarlyStatusRecord)));
  if (hob == nullptr) return;
  GuidCopy(&hob->name, &premem::kEarlyStatusHobGuid);
  // Only the first byte carries information; the rest of the HOB body (the
  // bytes the Foundation rounded the length up to included) is zeroed so that
  // the record never publishes whatever the HOB space held before.
  auto* record = static_cast<premem::EarlyStatusRecord*>(GuidHobData(hob));
  MemZero(record, hob->header.length - sizeof(pi::GuidHob));
  record->port406_bit1 = status_bit;
}

// A sideband write at an offset of its own width's alignment (all those of
// the catalogue) always succeeds.
void WriteMirror(reg::PcrReg<uint16_t> mirror, uint16_t value) {
  (void)Write(mirror, value);  // aligned: always EFI_SUCCESS
}
void WriteMirror(reg::PcrReg<uint32_t> mirror, uint32_t value) {
  (void)Write(mirror, value);  // aligned: always EFI_SUCCESS
}

}  // namespace

pi::Status MirrorLockTest() {
  uint32_t lock = 0;
  if (Read(mirror::kLock, &lock) != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  return mirror::kLocked.In(lock) ? pi::EFI_UNSUPPORTED : pi::EFI_SUCCESS;
}

pi::Status SetIoDecodeEnables(uint16_t value) {
  if (Read(lpc::kIoDecodeEnables) == value) return pi::EFI_SUCCESS;
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  Write(lpc::kIoDecodeEnables, value);
  WriteMirror(mirror::kIoDecodeEnables, value);
  return pi::EFI_SUCCESS;
}

pi::Status ProgramDecodeSelect() {
  if (Read(lpc::kDecodeSelect) == kDecodeSelectValue) return pi::EFI_SUCCESS;
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  Write(lpc::kDecodeSelect, kDecodeSelectValue);
  WriteMirror(mirror::kDecodeSelect, kDecodeSelectValue);
  return pi::EFI_SUCCESS;
}

pi::Status ProgramDecodeRegisterD8() {
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  uint32_t owner = 0;
  (void)Read(mirror::kDecodeD8Owner, &owner);  // aligned: always EFI_SUCCESS
  const auto d8 = mirror::kDecodeD8OnLpc.In(owner) ? lpc::kDecodeD8 : decode5::kDecodeD8;
  Write(d8, kDecodeD8Value);
  WriteMirror(mirror::kDecodeD8, kDecodeD8Value);
  return pi::EFI_SUCCESS;
}

pi::Status ProgramAcpiIoBase() {
  uint8_t series = GetPchSeries();
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  if (FunctionAbsent(pmc::kFunction)) return pi::EFI_UNSUPPORTED;
  const auto control = reg::Part<uint8_t>(pmc::kPmControl, 0);
  Modify(control, uint8_t(pmc::kAcpiBaseEnable.kMask), 0);
  Modify(pmc::kAcpiBase, pmc::kAcpiBaseAddress.kMask, kAcpiIoBase);
  Modify(control, 0, uint8_t(pmc::kAcpiBaseEnable.kMask));
  WriteMirror(mirror::kAcpiBase0,
              mirror::kAcpiBaseLength.kMask | kAcpiIoBase | mirror::kAcpiBaseEnable.kMask);
  WriteMirror(mirror::kAcpiBase1,
              series == PchSeriesLp ? kAcpiDecodeTargetLp : kAcpiDecodeTargetOther);
  return pi::EFI_SUCCESS;
}

pi::Status ProgramPmMemoryBase() {
  uint8_t series = GetPchSeries();
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  if (FunctionAbsent(pmc::kFunction)) return pi::EFI_UNSUPPORTED;
  Modify(pmc::kPmControl, pmc::kPmMemoryBaseEnable.kMask, 0);
  Modify(pmc::kPmMemoryBase, pmc::kPmMemoryBaseAddress.kMask, kPmMemoryWindow);
  Modify(pmc::kPmControl, 0, pmc::kPmMemoryBaseEnable.kMask);
  WriteMirror(mirror::kPmMemoryBase0, kPmMemoryMirror);
  WriteMirror(mirror::kPmMemoryBase1,
              series == PchSeriesLp ? kPmDecodeTargetLp : kPmDecodeTargetOther);
  return pi::EFI_SUCCESS;
}

pi::Status ProgramSmbusIoBlock() {
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  if (FunctionAbsent(smbus::kFunction)) return pi::EFI_UNSUPPORTED;
  if (smbus::kControlLock.In(Read(reg::Part<uint8_t>(smbus::kControl, 0)))) {
    return pi::EFI_DEVICE_ERROR;
  }
  Modify(reg::Part<uint8_t>(smbus::kControl, 1),
         reg::PartBits<uint8_t>(smbus::kControlEnable.kMask, 1), 0);
  Modify(smbus::kIoBlock, smbus::kIoBlockBase.kMask, tco::kBase);
  Modify(smbus::kControl, 0, smbus::kControlLock.kMask | smbus::kControlEnable.kMask);
  WriteMirror(mirror::kSmbusIoBlock, tco::kBase | mirror::kSmbusIoBlockEnable.kMask);
  return pi::EFI_SUCCESS;
}

pi::Status WaitForBit13Clear() {
  if (!acpi::kReg34Bit13.In(Read(acpi::kReg34))) return pi::EFI_SUCCESS;
  Write(tco::kReg12, tco::kReg12Bit1.kMask);
  Write(tco::kReg00, 0);
  Modify(tco::kReg08, tco::kReg08Bit11.kMask, 0);
  uint16_t status = Read(tco::kReg04);
  for (uint32_t poll = 0; poll < kBit13Polls && !tco::kReg04Bit3.In(status); ++poll) {
    DelayMicroseconds(kBit13PollMicroseconds);
    status = Read(tco::kReg04);
  }
  const bool done = tco::kReg04Bit3.In(status);
  // Writing the bit back clears it.
  if (done) Write(tco::kReg04, tco::kReg04Bit3.Insert(status, 1));
  Modify(tco::kReg08, 0, tco::kReg08Bit11.kMask);
  return done ? pi::EFI_SUCCESS : pi::EFI_TIMEOUT;
}

void SwitchDevice22Function(uint32_t function, bool on) {
  const reg::PcrReg<uint32_t> control = Device22SidebandControl(function);
  if (on) {
    Modify(control, device22::kSidebandDisable.kMask, 0);
    if (HasHandshake(function)) Dev22ReadyHandshake(function);
    return;
  }
  if (HasHandshake(function)) {
    Dev22Release(function);
  } else {
    Write(device22::Reg54(function), kDevice22Reg54Off);
  }
  Modify(control, 0, device22::kSidebandDisable.kMask);
}

pi::Status DecodeIoRange6A0() {
  IoRange ranges[lpc::kGenericRanges];
  for (uint32_t i = 0; i < lpc::kGenericRanges; ++i) {
    ranges[i] = DecodeGenericRange(Read(lpc::GenericRange(i)));
  }
  uint32_t index = lpc::kGenericRanges;
  IoRange update = {kRangeStart, kRangeLength};
  for (uint32_t i = 0; i < lpc::kGenericRanges; ++i) {
    uint32_t b = ranges[i].base;
    uint32_t n = ranges[i].length;
    if (b == 0) continue;
    if ((b <= kRangeStart && b + n > kRangeStart) || (b < kRangeEnd && b + n >= kRangeEnd)) {
      // Already decoded when the entry spans the whole range.
      if (b <= kRangeStart && b + n >= kRangeEnd) return pi::EFI_SUCCESS;
      uint32_t start = b < kRangeStart ? b : kRangeStart;
      uint32_t end = b + n > kRangeEnd ? b + n : kRangeEnd;
      // A decoder spans at most 256 bytes: a longer merge would cut the
      // existing range short, so that decoder keeps its range.
      if (end - start > kMaxDecoderLength) continue;
      update = {start, end - start};
      index = i;
      break;
    }
  }
  if (index == lpc::kGenericRanges) {
    for (uint32_t i = 0; i < lpc::kGenericRanges && index == lpc::kGenericRanges; ++i) {
      if (ranges[i].base == 0) index = i;
    }
    if (index == lpc::kGenericRanges) return pi::EFI_OUT_OF_RESOURCES;
  }
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  const uint32_t word = lpc::kGenericRangeLength.Of((update.length - 1) / 4) | update.base |
                        lpc::kGenericRangeEnable.kMask;
  Write(lpc::GenericRange(index), word);
  WriteMirror(mirror::GenericRange(index), word);
  return pi::EFI_SUCCESS;
}

// Each step's status says what it left undone (locked mirrors, an absent
// function, a locked SMBus function, no free decoder, a condition that did
// not clear); the programming goes on with the next step either way, as the
// platform's later code expects whatever the hardware then holds.
void EarlyChipsetInit() {
  Write(p2sb::kSidebandBar, kSidebandBase);
  Modify(pci::Command(p2sb::kFunction), 0, pci::kCommandMemorySpace.kMask);
  (void)ProgramAcpiIoBase();
  (void)ProgramPmMemoryBase();
  (void)ProgramSmbusIoBlock();
  (void)ProgramDecodeSelect();
  (void)SetIoDecodeEnables(kIoDecodeEnablesValue);
  (void)ProgramDecodeRegisterD8();
  Modify(sideband::kC3Reg3400, 0, sideband::kC3Reg3400Bit2.kMask);
  Modify(sideband::kC4Reg31FC, 0, sideband::kC4Reg31FCBit17.kMask);
  Modify(tco::kReg08, 0, tco::kReg08Bit11.kMask);
  const auto status_byte = reg::Part<uint8_t>(tco::kStatus, 0);
  EarlyStatusRecord(uint8_t(tco::kStatusBit1.Get(Read(status_byte))));
  Write(status_byte, uint8_t(tco::kStatusBit1.kMask));
  (void)WaitForBit13Clear();
  Modify(legacy::kNmiStatusControl, 0, legacy::kNmiDisable.kMask);
  // Bit 17 of 0xC4:0x31FC stays set only between the two writes.
  Modify(sideband::kC4Reg31FC, sideband::kC4Reg31FCBit17.kMask, 0);
}

void LateChipsetInit() {
  (void)ProgramDecodeSelect();
  (void)SetIoDecodeEnables(kIoDecodeEnablesValue);
  (void)ProgramDecodeRegisterD8();
  Modify(sideband::kC3Reg3400, 0, sideband::kC3Reg3400Bit2.kMask);
  Modify(sideband::kC6Reg000C, 0, sideband::kC6Reg000CBit1.kMask);
  SwitchDevice22Function(0, true);
  SwitchDevice22Function(1, false);
  SwitchDevice22Function(4, false);
  SwitchDevice22Function(3, true);
  SwitchDevice22Function(2, true);
  Modify(tco::kReg08, 0, tco::kReg08Bit11.kMask);
  Write(reg::Part<uint8_t>(tco::kStatus, 0), uint8_t(tco::kStatusBit1.kMask));
  (void)DecodeIoRange6A0();
  Modify(legacy::kNmiStatusControl, 0, legacy::kNmiDisable.kMask);
}

}  // namespace peim
