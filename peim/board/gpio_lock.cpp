// Pad locks. The lock registers take no memory-mapped writes; they are
// written with a sideband message sent through the P2SB bridge.
#include "board/gpio.h"
#include "board/gpio_internal.h"
#include "board/pch_series.h"
#include "foundation/register_access.h"

namespace peim {

namespace {

// The P2SB bridge, PCI 0:31.1, and its sideband message interface.
constexpr uint32_t kP2sbDevice = 31;
constexpr uint32_t kP2sbFunction = 1;
constexpr uint32_t kVendorId = 0x00;      // 16-bit
constexpr uint32_t kMessageAddress = 0xD0;  // 31:24 port id, 15:0 offset
constexpr uint32_t kMessageData = 0xD4;
constexpr uint32_t kMessageStatus = 0xD8;  // 16-bit
constexpr uint32_t kMessageRouting = 0xDA;  // 16-bit
constexpr uint32_t kMessageExtendedAddress = 0xDC;
constexpr uint32_t kHideControl = 0xE1;  // 8-bit

constexpr uint16_t kFunctionAbsent = 0xFFFF;
constexpr uint8_t kHidden = 1;
constexpr uint8_t kRevealed = 0;

// Status register: 15:8 opcode, 7 posted, 2:1 response, 0 busy (set by
// software to start a message, cleared by the bridge when it is done).
constexpr uint16_t kStatusBusy = 1u << 0;
constexpr uint16_t kStatusResponseShift = 1;
constexpr uint16_t kStatusResponseMask = 0x3;
constexpr uint16_t kStatusKeep = 0x007F;
constexpr uint16_t kOpcodeRegisterWrite = 0x13;
constexpr uint16_t kRoutingId = 0xF000;

// A message completes within a few reads of the status register; the bound
// only ends the wait on a bridge that no longer answers (2^28 reads take
// seconds even at the fastest configuration access rate).
constexpr uint32_t kBusyPollLimit = 0x0FFFFFFF;

uint32_t P2sb(uint32_t reg) { return PciRegister(kP2sbDevice, kP2sbFunction, reg); }

// Polls the status register until the busy bit is clear; false when it
// stayed set for every poll. *status gets the last value read.
bool WaitNotBusy(uint16_t* status) {
  for (uint32_t polls = 0; polls < kBusyPollLimit; ++polls) {
    *status = RegRead16(P2sb(kMessageStatus));
    if ((*status & kStatusBusy) == 0) return true;
  }
  return false;
}

pi::Status SendRegisterWrite(uint8_t port_id, uint32_t offset, uint32_t value) {
  uint16_t status = 0;
  if (!WaitNotBusy(&status)) return pi::EFI_DEVICE_ERROR;
  RegWrite32(P2sb(kMessageAddress), (uint32_t(port_id) << 24) | (offset & 0xFFFF));
  RegWrite32(P2sb(kMessageExtendedAddress), offset >> 16);
  RegAndOr16(P2sb(kMessageStatus), kStatusKeep, uint16_t(kOpcodeRegisterWrite << 8));
  RegWrite16(P2sb(kMessageRouting), kRoutingId);
  RegWrite32(P2sb(kMessageData), value);
  RegOr16(P2sb(kMessageStatus), kStatusBusy);
  if (!WaitNotBusy(&status)) return pi::EFI_DEVICE_ERROR;
  uint16_t response = (status >> kStatusResponseShift) & kStatusResponseMask;
  return response == 0 ? pi::EFI_SUCCESS : pi::EFI_DEVICE_ERROR;
}

}  // namespace

pi::Status SidebandLockWrite(uint8_t port_id, uint32_t offset, uint32_t value) {
  bool revealed = RegRead16(P2sb(kVendorId)) == kFunctionAbsent;
  if (revealed) RegWrite8(P2sb(kHideControl), kRevealed);
  pi::Status status = SendRegisterWrite(port_id, offset, value);
  if (revealed) RegWrite8(P2sb(kHideControl), kHidden);
  return status;
}

pi::Status LockPads(uint32_t kind, uint32_t group_id, uint32_t mask) {
  GpioSeriesGroups groups = GpioGroupsOf(GetPchSeries());
  uint32_t index = group_id & 0xFF;
  if (index >= groups.count) return pi::EFI_INVALID_PARAMETER;
  const GpioGroup& group = groups.table[index];
  uint32_t reg = kind == kGpioLockConfig ? group.config_lock_reg
                 : kind == kGpioLockTx   ? group.tx_lock_reg
                                         : kGpioNoRegister;
  if (reg == kGpioNoRegister) return pi::EFI_INVALID_PARAMETER;
  uint32_t value = RegRead32(GpioRegister(group, reg)) | mask;
  return SidebandLockWrite(uint8_t(group.port_id), reg, value);
}

}  // namespace peim
