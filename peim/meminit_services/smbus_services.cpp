// SMBus byte and word transactions on the PCH host controller, and the SPD
// reader built on them.
#include "meminit_services/smbus_services.h"

#include "foundation/memory_ops.h"
#include "foundation/register_access.h"
#include "foundation/registers/smbus.h"
#include "foundation/time_base.h"
#include "premem/spd_range.h"

namespace peim {

namespace {

// Host registers, from the I/O base the SMBus function's register holds.
constexpr uint16_t kHostStatus = smbus::host::kStatus;
constexpr uint16_t kHostControl = smbus::host::kControl;
constexpr uint16_t kHostCommand = smbus::host::kCommand;
constexpr uint16_t kTransmitSlaveAddress = smbus::host::kSlaveAddress;
constexpr uint16_t kHostData0 = smbus::host::kData0;
constexpr uint16_t kHostData1 = smbus::host::kData1;
constexpr uint16_t kAuxStatus = smbus::host::kAuxStatus;
constexpr uint16_t kAuxControl = smbus::host::kAuxControl;

using smbus::host::kAuxControlAppendPec;
using smbus::host::kAuxStatusCrcError;
using smbus::host::kControlPec;
using smbus::host::kControlStart;
using smbus::host::kStatusBusy;
using smbus::host::kStatusInUse;
constexpr uint8_t kStatusErrors =
    smbus::host::kStatusDeviceError | smbus::host::kStatusBusError | smbus::host::kStatusFailed;
// Complete, an error, or byte done.
constexpr uint8_t kStatusEnded =
    smbus::host::kStatusComplete | kStatusErrors | smbus::host::kStatusByteDone;
constexpr uint8_t kStatusClearAll = smbus::host::kStatusAll;

constexpr uint8_t kProtocolByteData = smbus::host::Command(smbus::host::kCommandByteData);
constexpr uint8_t kProtocolWordData = smbus::host::Command(smbus::host::kCommandWordData);

constexpr uint32_t kAddressReadBit = 0x01;

// 50,000 rounds of 10 microseconds: half a second, more than a thousand
// times the longest byte or word transaction at 100 kHz.
constexpr uint32_t kEndPollRounds = 50000;
constexpr uint32_t kEndPollMicroseconds = 10;

uint16_t HostBase() {
  return static_cast<uint16_t>(Read(smbus::kIoBase) & smbus::kIoBaseAddress.kMask);
}

// The host status once the transaction has ended, or 0 when it never did.
// The round's TSC ticks are found once per wait (see the FRU read's waits).
uint8_t WaitTransactionEnd(uint16_t base) {
  uint64_t round_ticks = 0;
  for (uint32_t round = 0; round < kEndPollRounds; ++round) {
    const uint8_t status = PortIn8(base + kHostStatus);
    if ((status & kStatusEnded) != 0) return status;
    if (round_ticks == 0) round_ticks = MicrosecondsToTscTicks(kEndPollMicroseconds);
    TscWaitTicks(round_ticks);
  }
  return 0;
}

// One byte-data or word-data transaction. A host that is busy or in use is
// not waited for: EFI_TIMEOUT at once, and the result is `value`.
uint16_t SmbusHostTransaction(uint8_t protocol, uint32_t address_word, uint32_t value,
                              pi::Status* status_out) {
  const uint16_t base = HostBase();
  pi::Status status = pi::EFI_SUCCESS;
  uint16_t result = static_cast<uint16_t>(value);
  const uint8_t initial = PortIn8(base + kHostStatus);
  if ((initial & kStatusInUse) != 0) {
    status = pi::EFI_TIMEOUT;
  } else if ((initial & kStatusBusy) != 0) {
    PortOut8(base + kHostStatus, kStatusClearAll);
    status = pi::EFI_TIMEOUT;
  } else {
    PortOut8(base + kHostStatus, initial);  // clears what an earlier user left
    const bool pec = (address_word & kSmbusPec) != 0;
    PortOut8(base + kHostCommand, static_cast<uint8_t>(address_word >> 8));
    PortOut8(base + kHostData0, static_cast<uint8_t>(value));
    PortOut8(base + kHostData1, static_cast<uint8_t>(value >> 8));
    PortOut8(base + kAuxControl, pec ? kAuxControlAppendPec : 0);
    PortOut8(base + kTransmitSlaveAddress, static_cast<uint8_t>(address_word));
    const uint8_t control = static_cast<uint8_t>(protocol | (pec ? kControlPec : 0));
    PortOut8(base + kHostControl, static_cast<uint8_t>(control + kControlStart));

    const uint8_t ended = WaitTransactionEnd(base);
    if (ended == 0) {
      status = pi::EFI_TIMEOUT;
    } else if ((ended & kStatusErrors) != 0) {
      PortOut8(base + kHostStatus, kStatusErrors);
      status = (PortIn8(base + kAuxStatus) & kAuxStatusCrcError) != 0 ? EFI_CRC_ERROR
                                                                      : pi::EFI_DEVICE_ERROR;
    }
    const uint8_t high = PortIn8(base + kHostData1);
    const uint8_t low = PortIn8(base + kHostData0);
    result = static_cast<uint16_t>(high << 8 | low);
    PortOut8(base + kHostStatus, kStatusClearAll);
    PortOut8(base + kAuxStatus, kAuxStatusCrcError);
  }
  if (status_out != nullptr) *status_out = status;
  return result;
}

// --- SPD: 512 bytes in two pages of 256, the page chosen by a write to the
// page-select address of all SPD devices on the bus.
constexpr uint32_t kPageSelect0 = MEMINIT_SPD_PAGE0_ADDRESS;
constexpr uint32_t kPageSelect1 = MEMINIT_SPD_PAGE1_ADDRESS;
constexpr uint8_t kPageUnknown = 0xFF;
constexpr uint16_t kDramTypeOffset = 2;
// This byte is read twice and the second reading kept.
constexpr uint16_t kRereadOffset = 336;

// Profile headers: four bytes, the revision in the last.
constexpr uint16_t kDdr3ProfileHeader = 176;
constexpr uint16_t kDdr4ProfileHeader = 384;
constexpr uint32_t kProfileHeaderSize = 4;

// Reads SPD bytes [first, first + length) into spd[first...]. EFI_DEVICE_ERROR
// when the buffer is missing or the range reaches byte 511 or beyond. A byte
// whose read fails is left 0 and ends the range, which still succeeds.
[[nodiscard]] pi::Status SpdReadRange(uint8_t address, uint8_t* spd, uint16_t first,
                                      uint16_t length, uint8_t* page) {
  if (spd == nullptr || first >= premem::kSpdSize ||
      uint32_t{first} + uint32_t{length} >= premem::kSpdSize) {
    return pi::EFI_DEVICE_ERROR;
  }
  for (uint32_t k = 0; k < length; ++k) {
    const uint32_t a = first + k;
    const uint8_t wanted = static_cast<uint8_t>(a >> 8);
    if (wanted != *page) {
      *page = wanted;
      // The select's status is not looked at: a select that fails leaves the
      // reads on the page before.
      (void)SvcSmbusWriteByte(wanted == 0 ? kPageSelect0 : kPageSelect1, 0, nullptr);
    }
    const uint32_t word = (a & 0xFF) << 8 | address;
    pi::Status status = pi::EFI_SUCCESS;
    spd[a] = static_cast<uint8_t>(SvcSmbusReadByte(word, &status));
    if (a == kRereadOffset) spd[a] = static_cast<uint8_t>(SvcSmbusReadByte(word, &status));
    if (status != pi::EFI_SUCCESS) {
      spd[a] = 0;
      break;
    }
  }
  return pi::EFI_SUCCESS;
}

void ZeroProfileHeader(uint8_t* spd, uint16_t start) { MemZero(spd + start, kProfileHeaderSize); }

// False when the range starting at `start` is a profile header of a revision
// not known (the header is then zeroed) or the DRAM type is not known.
bool CheckProfileHeader(uint8_t* spd, uint16_t start) {
  switch (spd[kDramTypeOffset]) {
    case premem::kSpdTypeDdr3: {
      if (start != kDdr3ProfileHeader) return true;
      const uint8_t revision = spd[kDdr3ProfileHeader + 3];
      if (revision == 0x12 || revision == 0x13) return true;
      ZeroProfileHeader(spd, start);
      return false;
    }
    case premem::kSpdTypeDdr4:
      if (start != kDdr4ProfileHeader) return true;
      if (spd[kDdr4ProfileHeader + 3] == 0x20) return true;
      ZeroProfileHeader(spd, start);
      return false;
    case premem::kSpdType0F:
    case premem::kSpdTypeF1:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint16_t SvcSmbusReadByte(uint32_t address_word, pi::Status* status) {
  return SmbusHostTransaction(kProtocolByteData, address_word | kAddressReadBit, 0, status);
}

uint16_t SvcSmbusReadWord(uint32_t address_word, pi::Status* status) {
  return SmbusHostTransaction(kProtocolWordData, address_word | kAddressReadBit, 0, status);
}

uint16_t SvcSmbusWriteByte(uint32_t address_word, uint32_t value, pi::Status* status) {
  return SmbusHostTransaction(kProtocolByteData, address_word, value & 0xFF, status);
}

uint16_t SvcSmbusWriteWord(uint32_t address_word, uint32_t value, pi::Status* status) {
  return SmbusHostTransaction(kProtocolWordData, address_word, value & 0xFFFF, status);
}

uint32_t SvcReadSpd(uint32_t mode, uint8_t spd_address, uint8_t* buffer, const void* table_a,
                    uint32_t size_a, const void* table_b, uint32_t size_b, const void* table_c,
                    uint32_t size_c) {
  uint8_t page = kPageUnknown;
  if (SpdReadRange(spd_address, buffer, kDramTypeOffset, 1, &page) != pi::EFI_SUCCESS) return 0;

  const void* table = table_a;
  uint32_t size = size_a;
  if (buffer[kDramTypeOffset] == premem::kSpdTypeDdr4) {
    table = table_b;
    size = size_b;
  } else if (buffer[kDramTypeOffset] == premem::kSpdType0F) {
    table = table_c;
    size = size_c;
  }
  // A missing table has no entries.
  const uint32_t entries = table == nullptr ? 0 : size / sizeof(premem::SpdRangeEntry);
  const auto* range = static_cast<const premem::SpdRangeEntry*>(table);
  const uint32_t mode_bit = 1u << (mode % 32);
  for (uint32_t i = 0; i < entries; ++i) {
    const premem::SpdRangeEntry& entry = range[i];
    if ((entry.mode_mask & mode_bit) == 0) continue;
    const uint16_t length = static_cast<uint16_t>(entry.last - entry.first + 1);
    if (SpdReadRange(spd_address, buffer, entry.first, length, &page) != pi::EFI_SUCCESS) return 0;
    if (mode == 0 && !CheckProfileHeader(buffer, entry.first)) break;
  }
  return 1;
}

}  // namespace peim
