// Pad locks. The lock registers take no memory-mapped writes; they are
// written with a sideband message sent through the P2SB bridge.
#include "board/gpio.h"
#include "board/gpio_internal.h"
#include "board/pch_series.h"
#include "foundation/register_access.h"
#include "foundation/registers/p2sb.h"

namespace peim {

namespace {

// The P2SB bridge's sideband message interface (p2sb::kMessage*).

// A message completes within a few reads of the status register; the bound
// only ends the wait on a bridge that no longer answers (2^28 reads take
// seconds even at the fastest configuration access rate).
constexpr uint32_t kBusyPollLimit = 0x0FFFFFFF;

// Polls the status register until the busy bit is clear; false when it
// stayed set for every poll. *status gets the last value read.
bool WaitNotBusy(uint16_t* status) {
  for (uint32_t polls = 0; polls < kBusyPollLimit; ++polls) {
    *status = Read(p2sb::kMessageStatus);
    if (!p2sb::kStatusBusy.In(*status)) return true;
  }
  return false;
}

[[nodiscard]] pi::Status SendRegisterWrite(uint8_t port_id, uint32_t offset, uint32_t value) {
  uint16_t status = 0;
  if (!WaitNotBusy(&status)) return pi::EFI_TIMEOUT;
  Write(p2sb::kMessageAddress, p2sb::kMessagePort.Of(port_id) | p2sb::kMessageOffset.Of(offset));
  Write(p2sb::kMessageExtendedAddress, offset >> p2sb::kMessageExtendedOffsetShift);
  // The opcode goes in with the status's low bits kept and its high bits cleared.
  Modify(p2sb::kMessageStatus, uint16_t(~p2sb::kStatusLowBits.kMask),
         p2sb::kStatusOpcode.Of(p2sb::kOpcodeRegisterWrite));
  Write(p2sb::kMessageRouting, p2sb::kRoutingId);
  Write(p2sb::kMessageData, value);
  Modify(p2sb::kMessageStatus, 0, p2sb::kStatusBusy.kMask);
  if (!WaitNotBusy(&status)) return pi::EFI_TIMEOUT;
  return p2sb::kStatusResponse.Get(status) == 0 ? pi::EFI_SUCCESS : pi::EFI_DEVICE_ERROR;
}

}  // namespace

pi::Status SidebandLockWrite(uint8_t port_id, uint32_t offset, uint32_t value) {
  bool revealed = Read(pci::VendorId(p2sb::kFunction)) == pci::kAbsentId;
  if (revealed) Write(p2sb::kHideControl, p2sb::kRevealed);
  pi::Status status = SendRegisterWrite(port_id, offset, value);
  if (revealed) Write(p2sb::kHideControl, p2sb::kHidden);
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
