#include "platform/chipset_init.h"

#include "board/pch_series.h"
#include "foundation/hob.h"
#include "foundation/memory_ops.h"
#include "foundation/register_access.h"
#include "foundation/time_base.h"
#include "premem/guids.h"

namespace peim {

namespace {

// PCI functions of bus 0.
constexpr uint32_t kLpc = 31;  // device 31: 0 LPC/decode, 1 P2SB, 2 PMC, 4 SMBus, 5 decode
uint32_t Lpc(uint32_t reg) { return PciRegister(kLpc, 0, reg); }
uint32_t P2sb(uint32_t reg) { return PciRegister(kLpc, 1, reg); }
uint32_t Pmc(uint32_t reg) { return PciRegister(kLpc, 2, reg); }
uint32_t Smbus(uint32_t reg) { return PciRegister(kLpc, 4, reg); }
uint32_t Decode5(uint32_t reg) { return PciRegister(kLpc, 5, reg); }
uint32_t Dev22(uint32_t function, uint32_t reg) { return PciRegister(22, function, reg); }

constexpr uint32_t kVendorId = 0x00;
constexpr uint32_t kDeviceId = 0x02;
constexpr uint32_t kCommand = 0x04;
constexpr uint16_t kAbsentId = 0xFFFF;

// 0:31.0
constexpr uint32_t kDecodeSelect = 0x80;
constexpr uint32_t kIoDecodeEnables = 0x82;
constexpr uint32_t kGenericRange0 = 0x84;  // four 32-bit decoders, 4 bytes apart
constexpr uint32_t kDecodeD8 = 0xD8;
constexpr uint16_t kDecodeSelectValue = 0x0010;
constexpr uint16_t kIoDecodeEnablesValue = 0x3F0F;
constexpr uint16_t kDecodeD8Value = 0xFFCF;

// 0:31.1 (sideband window)
constexpr uint32_t kP2sbBase = 0x10;
constexpr uint8_t kCommandMemoryEnable = 0x02;

// 0:31.2 (power management)
constexpr uint32_t kAcpiBase = 0x40;
constexpr uint32_t kPmControl = 0x44;
constexpr uint32_t kPmMemoryBase = 0x48;
constexpr uint8_t kAcpiBaseEnable = 0x80;       // register 0x44 bit 7
constexpr uint16_t kPmMemoryBaseEnable = 0x0100;  // register 0x44 bit 8
constexpr uint16_t kAcpiIoBase = 0x1800;
constexpr uint32_t kPmMemoryWindow = 0xFE000000;

// 0:31.4 (SMBus function)
constexpr uint32_t kSmbusIoBlock = 0x50;
constexpr uint32_t kSmbusControl = 0x54;
constexpr uint8_t kSmbusControlLock = 0x01;

// Mirrors in sideband port 0xEF.
constexpr uint16_t kMirrorLock = 0x2234;
constexpr uint32_t kMirrorLocked = 1u << 31;
constexpr uint16_t kMirrorGenericRange0 = 0x2730;
constexpr uint16_t kMirrorDecodeD8 = 0x2744;
constexpr uint16_t kDecodeD8Owner = 0x274C;
constexpr uint32_t kDecodeD8OnLpc = 1u << 10;
constexpr uint16_t kMirrorDecodeSelect = 0x2770;
constexpr uint16_t kMirrorIoDecodeEnables = 0x2774;
constexpr uint16_t kMirrorSmbusIoBlock = 0x2778;
constexpr uint16_t kMirrorPmMemoryBase0 = 0x27AC;
constexpr uint16_t kMirrorPmMemoryBase1 = 0x27B0;
constexpr uint16_t kMirrorAcpiBase0 = 0x27B4;
constexpr uint16_t kMirrorAcpiBase1 = 0x27B8;

// The I/O block at 0x400 and the ACPI block at 0x1800.
constexpr uint16_t kBlock400 = 0x400;
constexpr uint16_t kBlock404 = 0x404;
constexpr uint16_t kBlock408 = 0x408;
constexpr uint16_t kBlock412 = 0x412;
constexpr uint16_t kStatusPort406 = 0x406;
constexpr uint16_t kBlock408Bit11 = 0x0800;
constexpr uint16_t kAcpi1834 = 0x1834;
constexpr uint32_t kAcpi1834Bit13 = 0x2000;
constexpr uint16_t kBlock404Bit3 = 0x0008;
// 150 polls of 10 ms: the condition gets 1.5 s to clear.
constexpr uint32_t kBit13Polls = 150;
constexpr uint32_t kBit13PollMicroseconds = 10000;

constexpr uint16_t kNmiStatusControl = 0x61;
constexpr uint8_t kNmiDisableBits = 0x0C;

// Device 22: the memory-mapped control register of each function.
constexpr uint32_t kBarLow = 0x10;
constexpr uint32_t kBarHigh = 0x14;
constexpr uint32_t kDev22Reg54 = 0x54;
constexpr uint32_t kDev22RegA0 = 0xA0;
constexpr uint32_t kControlOffset = 0x800;
constexpr uint32_t kControlBusy = 0x1;    // bit 0
constexpr uint32_t kControlRelease = 0x4;  // bit 2
constexpr uint8_t kCommandDecode = 0x06;   // memory space and bus master
// 5000 polls of 1 ms: a function gets 5 s to become ready.
constexpr uint32_t kReadyPolls = 5000;
constexpr uint32_t kReadyPollMicroseconds = 1000;
constexpr uint8_t kDev22SidebandPort = 0xBA;
constexpr uint16_t kDev22SidebandControl = 0x1C;
constexpr uint32_t kDev22Disable = 0x100;  // bit 8

// Sideband registers outside the mirrors.
constexpr uint8_t kPortC3 = 0xC3;
constexpr uint8_t kPortC4 = 0xC4;
constexpr uint8_t kPortC6 = 0xC6;

// The I/O range 0x6A0..0x6AF.
constexpr uint32_t kRangeStart = 0x6A0;
constexpr uint32_t kRangeLength = 0x10;
constexpr uint32_t kRangeEnd = kRangeStart + kRangeLength;
constexpr uint32_t kGenericRanges = 4;
constexpr uint32_t kMaxDecoderLength = 0x100;

bool FunctionAbsent(uint32_t vendor_register) { return RegRead16(vendor_register) == kAbsentId; }

// Register offset of device 22 function F in sideband port 0xBA.
uint16_t Dev22SidebandOffset(uint32_t function) {
  constexpr uint16_t kOtherSeries[] = {0x600, 0x400, 0x800, 0x700, 0x300};
  constexpr uint16_t kLpSeries[] = {0xA00, 0x800, 0xC00, 0xB00, 0x700};
  const uint16_t* table = GetPchSeries() == PchSeriesLp ? kLpSeries : kOtherSeries;
  return uint16_t(table[function] + kDev22SidebandControl);
}

struct MemoryBase {
  uint32_t low;
  uint32_t high;
  bool assigned;
};

MemoryBase Dev22MemoryBase(uint32_t function) {
  uint32_t bar = RegRead32(Dev22(function, kBarLow));
  MemoryBase base;
  base.low = bar & 0xFFFFFFF0;
  base.high = ((bar >> 1) & 0x3) == 0x2 ? RegRead32(Dev22(function, kBarHigh)) : 0;
  bool zero = base.low == 0 && base.high == 0;
  bool all_ones = base.low == 0xFFFFFFF0 && base.high == 0xFFFFFFFF;
  base.assigned = !zero && !all_ones;
  return base;
}

// Waits up to the poll bound while the control register's busy bit is set;
// returns the last value read.
uint32_t WaitWhileBusy(uint32_t control, uint32_t value) {
  for (uint32_t poll = 0; poll < kReadyPolls && (value & kControlBusy) != 0; ++poll) {
    DelayMicroseconds(kReadyPollMicroseconds);
    value = RegRead32(control);
  }
  return value;
}

void Dev22ReadyHandshake(uint32_t function) {
  if (RegRead16(Dev22(function, kDeviceId)) == kAbsentId) return;
  MemoryBase base = Dev22MemoryBase(function);
  if (!base.assigned) return;
  uint32_t command = Dev22(function, kCommand);
  uint8_t saved = RegRead8(command);
  if ((saved & kCommandMemoryEnable) == 0) RegOr8(command, kCommandDecode);
  uint32_t control = base.low + kControlOffset;
  uint32_t value = RegRead32(control);
  if ((value & kControlRelease) != 0) {
    value = WaitWhileBusy(control, value);
    RegWrite32(control, value & ~kControlRelease);
    WaitWhileBusy(control, RegRead32(control));
  }
  RegWrite8(command, saved);
}

void Dev22Release(uint32_t function) {
  if (RegRead16(Dev22(function, kDeviceId)) == kAbsentId) return;
  if (RegRead32(Dev22(function, kDev22RegA0)) != 0) return;
  uint32_t command = Dev22(function, kCommand);
  RegOr8(command, kCommandDecode);
  MemoryBase base = Dev22MemoryBase(function);
  if (base.assigned) RegOr32(base.low + kControlOffset, kControlRelease);
  RegAnd8(command, uint8_t(~kCommandDecode));
}

bool HasHandshake(uint32_t function) { return function == 0 || function == 1 || function == 4; }

struct IoRange {
  uint32_t base;
  uint32_t length;
};

IoRange DecodeGenericRange(uint32_t word) {
  return {word & 0xFFFC, ((word & 0xFC0000) + 0x40000) >> 16};
}

void EarlyStatusRecord(uint8_t status_bit) {
  auto* hob = static_cast<pi::GuidHob*>(HobCreate(pi::HOB_TYPE_GUID_EXTENSION, 28));
  if (hob == nullptr) return;
  GuidCopy(&hob->name, &premem::kEarlyStatusHobGuid);
  // Only byte 0 carries information; the rest of the HOB body (the bytes the
  // Foundation rounded the length up to included) is zeroed so that the
  // record never publishes whatever the HOB space held before.
  uint8_t* data = static_cast<uint8_t*>(GuidHobData(hob));
  MemZero(data, hob->header.length - sizeof(pi::GuidHob));
  data[0] = status_bit;
}

}  // namespace

pi::Status MirrorLockTest() {
  uint32_t lock = 0;
  if (PcrRead32(kPcrMirrorPort, kMirrorLock, &lock) != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  return (lock & kMirrorLocked) != 0 ? pi::EFI_UNSUPPORTED : pi::EFI_SUCCESS;
}

pi::Status SetIoDecodeEnables(uint16_t value) {
  if (RegRead16(Lpc(kIoDecodeEnables)) == value) return pi::EFI_SUCCESS;
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  RegWrite16(Lpc(kIoDecodeEnables), value);
  PcrEfWrite16(kMirrorIoDecodeEnables, value);
  return pi::EFI_SUCCESS;
}

pi::Status ProgramDecodeSelect() {
  if (RegRead16(Lpc(kDecodeSelect)) == kDecodeSelectValue) return pi::EFI_SUCCESS;
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  RegWrite16(Lpc(kDecodeSelect), kDecodeSelectValue);
  PcrEfWrite16(kMirrorDecodeSelect, kDecodeSelectValue);
  return pi::EFI_SUCCESS;
}

pi::Status ProgramDecodeRegisterD8() {
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  uint32_t owner = 0;
  (void)PcrRead32(kPcrMirrorPort, kDecodeD8Owner, &owner);
  uint32_t reg = (owner & kDecodeD8OnLpc) != 0 ? Lpc(kDecodeD8) : Decode5(kDecodeD8);
  RegWrite16(reg, kDecodeD8Value);
  PcrEfWrite16(kMirrorDecodeD8, kDecodeD8Value);
  return pi::EFI_SUCCESS;
}

pi::Status ProgramAcpiIoBase() {
  uint8_t series = GetPchSeries();
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  if (FunctionAbsent(Pmc(kVendorId))) return pi::EFI_UNSUPPORTED;
  RegAnd8(Pmc(kPmControl), uint8_t(~kAcpiBaseEnable));
  RegAndOr16(Pmc(kAcpiBase), 0x0003, kAcpiIoBase);
  RegOr8(Pmc(kPmControl), kAcpiBaseEnable);
  PcrWrite(kPcrMirrorPort, kMirrorAcpiBase0, 4, 0x00FC0000 | kAcpiIoBase | 1);
  PcrWrite(kPcrMirrorPort, kMirrorAcpiBase1, 4, series == PchSeriesLp ? 0x000023A0 : 0x000023A8);
  return pi::EFI_SUCCESS;
}

pi::Status ProgramPmMemoryBase() {
  uint8_t series = GetPchSeries();
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  if (FunctionAbsent(Pmc(kVendorId))) return pi::EFI_UNSUPPORTED;
  RegWrite16(Pmc(kPmControl), uint16_t(RegRead16(Pmc(kPmControl)) & ~kPmMemoryBaseEnable));
  RegAndOr32(Pmc(kPmMemoryBase), 0x0000FFFF, kPmMemoryWindow);
  RegOr16(Pmc(kPmControl), kPmMemoryBaseEnable);
  PcrWrite(kPcrMirrorPort, kMirrorPmMemoryBase0, 4, 0xFE00FE00);
  PcrWrite(kPcrMirrorPort, kMirrorPmMemoryBase1, 4,
           series == PchSeriesLp ? 0x800023A0 : 0x800023A8);
  return pi::EFI_SUCCESS;
}

pi::Status ProgramSmbusIoBlock() {
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  if (FunctionAbsent(Smbus(kVendorId))) return pi::EFI_UNSUPPORTED;
  if ((RegRead8(Smbus(kSmbusControl)) & kSmbusControlLock) != 0) return pi::EFI_DEVICE_ERROR;
  RegAnd8(Smbus(kSmbusControl + 1), 0xFE);
  RegAndOr16(Smbus(kSmbusIoBlock), 0x001F, kBlock400);
  RegOr16(Smbus(kSmbusControl), 0x0101);
  PcrEfWrite16(kMirrorSmbusIoBlock, kBlock400 | 0x2);
  return pi::EFI_SUCCESS;
}

void WaitForBit13Clear() {
  if ((PortIn32(kAcpi1834) & kAcpi1834Bit13) == 0) return;
  PortOut16(kBlock412, 0x0002);
  PortOut16(kBlock400, 0x0000);
  PortOut16(kBlock408, uint16_t(PortIn16(kBlock408) & ~kBlock408Bit11));
  uint16_t status = PortIn16(kBlock404);
  for (uint32_t poll = 0; poll < kBit13Polls && (status & kBlock404Bit3) == 0; ++poll) {
    DelayMicroseconds(kBit13PollMicroseconds);
    status = PortIn16(kBlock404);
  }
  // Writing the bit back clears it.
  if ((status & kBlock404Bit3) != 0) PortOut16(kBlock404, uint16_t(status | kBlock404Bit3));
  PortOut16(kBlock408, uint16_t(PortIn16(kBlock408) | kBlock408Bit11));
}

void SwitchDevice22Function(uint32_t function, bool on) {
  uint16_t offset = Dev22SidebandOffset(function);
  if (on) {
    PcrAndOr32(kDev22SidebandPort, offset, ~kDev22Disable, 0);
    if (HasHandshake(function)) Dev22ReadyHandshake(function);
    return;
  }
  if (HasHandshake(function)) {
    Dev22Release(function);
  } else {
    RegWrite32(Dev22(function, kDev22Reg54), 3);
  }
  PcrAndOr32(kDev22SidebandPort, offset, 0xFFFFFFFF, kDev22Disable);
}

pi::Status DecodeIoRange6A0() {
  IoRange ranges[kGenericRanges];
  for (uint32_t i = 0; i < kGenericRanges; ++i) {
    ranges[i] = DecodeGenericRange(RegRead32(Lpc(kGenericRange0 + 4 * i)));
  }
  uint32_t index = kGenericRanges;
  IoRange update = {kRangeStart, kRangeLength};
  for (uint32_t i = 0; i < kGenericRanges; ++i) {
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
  if (index == kGenericRanges) {
    for (uint32_t i = 0; i < kGenericRanges && index == kGenericRanges; ++i) {
      if (ranges[i].base == 0) index = i;
    }
    if (index == kGenericRanges) return pi::EFI_OUT_OF_RESOURCES;
  }
  if (MirrorLockTest() != pi::EFI_SUCCESS) return pi::EFI_UNSUPPORTED;
  uint32_t word = (((update.length - 1) & 0xFC) << 16) | update.base | 1;
  RegWrite32(Lpc(kGenericRange0 + 4 * index), word);
  PcrEfWrite32(uint16_t(kMirrorGenericRange0 + 4 * index), word);
  return pi::EFI_SUCCESS;
}

pi::Status ReadPmMemoryBase(uint32_t* base) {
  if (base == nullptr) return pi::EFI_INVALID_PARAMETER;
  if (FunctionAbsent(Pmc(kVendorId))) return pi::EFI_UNSUPPORTED;
  // A window never programmed (not decoding, or at 0) is no window: what
  // answers at its offsets from 0 is whatever decodes low memory.
  if ((RegRead16(Pmc(kPmControl)) & kPmMemoryBaseEnable) == 0) return pi::EFI_UNSUPPORTED;
  const uint32_t window = RegRead32(Pmc(kPmMemoryBase)) & 0xFFFF0000;
  if (window == 0) return pi::EFI_UNSUPPORTED;
  *base = window;
  return pi::EFI_SUCCESS;
}

void EarlyChipsetInit() {
  RegWrite32(P2sb(kP2sbBase), kSidebandBase);
  RegOr8(P2sb(kCommand), kCommandMemoryEnable);
  ProgramAcpiIoBase();
  ProgramPmMemoryBase();
  ProgramSmbusIoBlock();
  ProgramDecodeSelect();
  SetIoDecodeEnables(kIoDecodeEnablesValue);
  ProgramDecodeRegisterD8();
  PcrAndOr32(kPortC3, 0x3400, 0xFFFFFFFF, 0x00000004);
  PcrAndOr32(kPortC4, 0x31FC, 0xFFFFFFFF, 0x00020000);
  PortOut16(kBlock408, uint16_t(PortIn16(kBlock408) | kBlock408Bit11));
  uint8_t status_bit = (PortIn8(kStatusPort406) >> 1) & 1;
  EarlyStatusRecord(status_bit);
  PortOut8(kStatusPort406, 0x02);
  WaitForBit13Clear();
  PortOut8(kNmiStatusControl, uint8_t(PortIn8(kNmiStatusControl) | kNmiDisableBits));
  // Bit 17 of 0xC4:0x31FC stays set only between the two writes.
  PcrAndOr32(kPortC4, 0x31FC, 0xFFFDFFFF, 0);
}

void LateChipsetInit() {
  ProgramDecodeSelect();
  SetIoDecodeEnables(kIoDecodeEnablesValue);
  ProgramDecodeRegisterD8();
  PcrAndOr32(kPortC3, 0x3400, 0xFFFFFFFF, 0x00000004);
  PcrAndOr32(kPortC6, 0x000C, 0xFFFFFFFF, 0x00000002);
  SwitchDevice22Function(0, true);
  SwitchDevice22Function(1, false);
  SwitchDevice22Function(4, false);
  SwitchDevice22Function(3, true);
  SwitchDevice22Function(2, true);
  PortOut16(kBlock408, uint16_t(PortIn16(kBlock408) | kBlock408Bit11));
  PortOut8(kStatusPort406, 0x02);
  DecodeIoRange6A0();
  PortOut8(kNmiStatusControl, uint8_t(PortIn8(kNmiStatusControl) | kNmiDisableBits));
}

}  // namespace peim
