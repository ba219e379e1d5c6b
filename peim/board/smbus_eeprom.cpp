// The FRU EEPROM read: one I2C-read transaction on the PCH SMBus host,
// received byte by byte (the host raises byte done for every byte and waits
// for software to clear it).
#include "board/board.h"
#include "foundation/register_access.h"
#include "foundation/registers/smbus.h"
#include "foundation/time_base.h"
#include "premem/memory_map.h"

namespace peim {

namespace {

// Host I/O registers while identification has the controller at its
// identification base.
constexpr uint16_t kSmbusIoBase = uint16_t(premem::kSmbusIoWindow.base);
constexpr uint16_t kHostStatus = kSmbusIoBase + smbus::host::kStatus;
constexpr uint16_t kHostControl = kSmbusIoBase + smbus::host::kControl;
constexpr uint16_t kSlaveAddress = kSmbusIoBase + smbus::host::kSlaveAddress;
constexpr uint16_t kHostData0 = kSmbusIoBase + smbus::host::kData0;
constexpr uint16_t kHostData1 = kSmbusIoBase + smbus::host::kData1;
constexpr uint16_t kBlockData = kSmbusIoBase + smbus::host::kBlockData;
constexpr uint16_t kAuxControl = kSmbusIoBase + smbus::host::kAuxControl;

// The errors this read looks at: the device's and the bus's.
using smbus::host::kStatusByteDone;
constexpr uint8_t kStatusErrors = smbus::host::kStatusDeviceError | smbus::host::kStatusBusError;
// Busy, complete or an error pending.
constexpr uint8_t kStatusActive =
    smbus::host::kStatusBusy | smbus::host::kStatusComplete | kStatusErrors;
constexpr uint8_t kStatusClearAll = smbus::host::kStatusAll;

using smbus::host::kControlLastByte;
constexpr uint8_t kControlStartI2cRead =
    smbus::host::kControlStart | smbus::host::Command(smbus::host::kCommandI2cRead);

// The FRU EEPROM: 7-bit address 0x57, read direction.
constexpr uint8_t kFruEepromReadAddress = (0x57 << 1) | 1;

// Both waits are 1,000,000 rounds of 10 microseconds: about ten seconds,
// far beyond any transaction of a working bus at 100 kHz. A wait turns the
// round into TSC ticks at its first round and keeps them: a boot that could
// not record the calibrated frequency calibrates once per wait, not once per
// round (a million calibrations would make the bound endless).
constexpr uint32_t kWaitRounds = 1000000;
constexpr uint32_t kWaitRoundMicroseconds = 10;

// False when the host is still not idle after the bounded wait.
bool WaitHostIdle() {
  uint64_t round_ticks = 0;
  for (uint32_t attempt = 0; attempt < kWaitRounds; ++attempt) {
    if ((PortIn8(kHostStatus) & kStatusActive) == 0) return true;
    PortOut8(kHostStatus, kStatusClearAll);
    if (round_ticks == 0) round_ticks = MicrosecondsToTscTicks(kWaitRoundMicroseconds);
    TscWaitTicks(round_ticks);
  }
  return (PortIn8(kHostStatus) & kStatusActive) == 0;
}

// Waits for one byte; EFI_DEVICE_ERROR on a device or bus error, EFI_TIMEOUT
// (*byte unchanged) when it never arrives.
[[nodiscard]] pi::Status ReceiveByte(uint8_t* byte) {
  uint64_t round_ticks = 0;
  for (uint32_t poll = 0; poll < kWaitRounds; ++poll) {
    if ((PortIn8(kHostStatus) & kStatusErrors) != 0) return pi::EFI_DEVICE_ERROR;
    if ((PortIn8(kHostStatus) & kStatusByteDone) != 0) {
      *byte = PortIn8(kBlockData);
      return pi::EFI_SUCCESS;
    }
    if (round_ticks == 0) round_ticks = MicrosecondsToTscTicks(kWaitRoundMicroseconds);
    TscWaitTicks(round_ticks);
  }
  return pi::EFI_TIMEOUT;
}

}  // namespace

pi::Status SmbusEepromRead(uint8_t offset, uint8_t count, uint8_t* buffer) {
  // A transaction that receives nothing would never be told its last byte
  // and would leave the host busy for the next user.
  if (count == 0) return pi::EFI_SUCCESS;

  PortOut8(kHostData0, 0);
  PortOut8(kHostData1, 0);
  PortOut8(kBlockData, 0);
  if (!WaitHostIdle()) return pi::EFI_TIMEOUT;

  PortOut8(kAuxControl, 0);
  (void)PortIn8(kHostControl);  // a control read resets the host's block index
  PortOut8(kSlaveAddress, kFruEepromReadAddress);
  PortOut8(kHostData1, offset);
  PortOut8(kHostControl, kControlStartI2cRead);

  for (uint32_t j = 0; j < count; ++j) {
    // Status and control stay as the error left them. A byte that never
    // arrives is skipped: the buffer keeps what it held there and the read
    // goes on with the next.
    if (ReceiveByte(&buffer[j]) == pi::EFI_DEVICE_ERROR) return pi::EFI_DEVICE_ERROR;
    if (j == uint32_t(count) - 1) PortOut8(kHostControl, PortIn8(kHostControl) | kControlLastByte);
    PortOut8(kHostStatus, kStatusByteDone);
  }
  PortOut8(kHostStatus, kStatusClearAll);
  return pi::EFI_SUCCESS;
}

}  // namespace peim
