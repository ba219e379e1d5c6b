// The FRU EEPROM read: one I2C-read transaction on the PCH SMBus host,
// received byte by byte (the host raises byte done for every byte and waits
// for software to clear it).
#include "board/board.h"
#include "foundation/register_access.h"
#include "foundation/registers/smbus.h"
#include "foundation/smbus_host.h"
#include "premem/memory_map.h"

namespace peim {

namespace {

// The host's registers while identification has the controller at its
// identification base.
constexpr uint16_t kHostBase = uint16_t(premem::kSmbusIoWindow.base);
constexpr reg::IoReg<uint8_t> kHostStatus = smbus::host::kStatus.At(kHostBase);
constexpr reg::IoReg<uint8_t> kHostControl = smbus::host::kControl.At(kHostBase);
constexpr reg::IoReg<uint8_t> kSlaveAddress = smbus::host::kSlaveAddress.At(kHostBase);
constexpr reg::IoReg<uint8_t> kHostData0 = smbus::host::kData0.At(kHostBase);
constexpr reg::IoReg<uint8_t> kHostData1 = smbus::host::kData1.At(kHostBase);
constexpr reg::IoReg<uint8_t> kBlockData = smbus::host::kBlockData.At(kHostBase);
constexpr reg::IoReg<uint8_t> kAuxControl = smbus::host::kAuxControl.At(kHostBase);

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

// Both waits are 1,000,000 polls 10 microseconds apart: about ten seconds,
// far beyond any transaction of a working bus at 100 kHz.
constexpr uint32_t kWaitRounds = 1000000;

// False when the host is still not idle after the bounded wait (each round
// that finds it active clears its status).
bool WaitHostIdle() {
  const bool idle = smbus::PollHost(kWaitRounds, [] {
    if ((Read(kHostStatus) & kStatusActive) == 0) return true;
    Write(kHostStatus, kStatusClearAll);
    return false;
  });
  return idle || (Read(kHostStatus) & kStatusActive) == 0;
}

// Waits for one byte; EFI_DEVICE_ERROR on a device or bus error, EFI_TIMEOUT
// (*byte unchanged) when it never arrives.
[[nodiscard]] pi::Status ReceiveByte(uint8_t* byte) {
  pi::Status status = pi::EFI_TIMEOUT;
  (void)smbus::PollHost(kWaitRounds, [&] {
    if ((Read(kHostStatus) & kStatusErrors) != 0) {
      status = pi::EFI_DEVICE_ERROR;
      return true;
    }
    if ((Read(kHostStatus) & kStatusByteDone) == 0) return false;
    *byte = Read(kBlockData);
    status = pi::EFI_SUCCESS;
    return true;
  });
  return status;
}

}  // namespace

pi::Status SmbusEepromRead(uint8_t offset, uint8_t count, uint8_t* buffer) {
  // A transaction that receives nothing would never be told its last byte
  // and would leave the host busy for the next user.
  if (count == 0) return pi::EFI_SUCCESS;

  Write(kHostData0, 0);
  Write(kHostData1, 0);
  Write(kBlockData, 0);
  if (!WaitHostIdle()) return pi::EFI_TIMEOUT;

  Write(kAuxControl, 0);
  (void)Read(kHostControl);  // a control read resets the host's block index
  Write(kSlaveAddress, kFruEepromReadAddress);
  Write(kHostData1, offset);
  Write(kHostControl, kControlStartI2cRead);

  for (uint32_t j = 0; j < count; ++j) {
    // Status and control stay as the error left them. A byte that never
    // arrives is skipped: the buffer keeps what it held there and the read
    // goes on with the next.
    if (ReceiveByte(&buffer[j]) == pi::EFI_DEVICE_ERROR) return pi::EFI_DEVICE_ERROR;
    if (j == uint32_t(count) - 1) Write(kHostControl, Read(kHostControl) | kControlLastByte);
    Write(kHostStatus, kStatusByteDone);
  }
  Write(kHostStatus, kStatusClearAll);
  return pi::EFI_SUCCESS;
}

}  // namespace peim
