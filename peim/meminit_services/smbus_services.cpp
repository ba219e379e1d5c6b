// SMBus byte and word transactions on the PCH host controller, and the SPD
// reader built on them.
#include "meminit_services/smbus_services.h"

#include "foundation/memory_ops.h"
#include "foundation/register_access.h"
#include "foundation/registers/smbus.h"
#include "foundation/smbus_host.h"
#include "premem/spd_range.h"

namespace peim {

namespace {

namespace host = smbus::host;

using host::kAuxControlAppendPec;
using host::kAuxStatusCrcError;
using host::kControlPec;
using host::kControlStart;
using host::kStatusBusy;
using host::kStatusInUse;
constexpr uint8_t kStatusErrors =
    host::kStatusDeviceError | host::kStatusBusError | host::kStatusFailed;
// Complete, an error, or byte done.
constexpr uint8_t kStatusEnded = host::kStatusComplete | kStatusErrors | host::kStatusByteDone;
constexpr uint8_t kStatusClearAll = host::kStatusAll;

constexpr uint8_t kProtocolByteData = host::Command(host::kCommandByteData);
constexpr uint8_t kProtocolWordData = host::Command(host::kCommandWordData);

constexpr uint32_t kAddressReadBit = 0x01;

// 50,000 polls 10 microseconds apart: half a second, more than a thousand
// times the longest byte or word transaction at 100 kHz.
constexpr uint32_t kEndPollRounds = 50000;

uint16_t HostBase() { return uint16_t(Read(smbus::kIoBase) & smbus::kIoBaseAddress.kMask); }

// The host status once the transaction has ended, or 0 when it never did.
uint8_t WaitTransactionEnd(reg::IoReg<uint8_t> status_reg) {
  uint8_t ended = 0;
  (void)smbus::PollHost(kEndPollRounds, [&] {
    const uint8_t status = Read(status_reg);
    if ((status & kStatusEnded) == 0) return false;
    ended = status;
    return true;
  });
  return ended;
}

// One byte-data or word-data transaction. A host that is busy or in use is
// not waited for: EFI_TIMEOUT at once, and the result is `value`.
uint16_t SmbusHostTransaction(uint8_t protocol, uint32_t address_word, uint32_t value,
                              pi::Status* status_out) {
  const uint16_t base = HostBase();
  const reg::IoReg<uint8_t> host_status = host::kStatus.At(base);
  pi::Status status = pi::EFI_SUCCESS;
  uint16_t result = static_cast<uint16_t>(value);
  const uint8_t initial = Read(host_status);
  if ((initial & kStatusInUse) != 0) {
    status = pi::EFI_TIMEOUT;
  } else if ((initial & kStatusBusy) != 0) {
    Write(host_status, kStatusClearAll);
    status = pi::EFI_TIMEOUT;
  } else {
    Write(host_status, initial);  // clears what an earlier user left
    const bool pec = (address_word & kSmbusPec) != 0;
    Write(host::kCommand.At(base), static_cast<uint8_t>(address_word >> 8));
    Write(host::kData0.At(base), static_cast<uint8_t>(value));
    Write(host::kData1.At(base), static_cast<uint8_t>(value >> 8));
    Write(host::kAuxControl.At(base), pec ? kAuxControlAppendPec : 0);
    Write(host::kSlaveAddress.At(base), static_cast<uint8_t>(address_word));
    const uint8_t control = static_cast<uint8_t>(protocol | (pec ? kControlPec : 0));
    Write(host::kControl.At(base), static_cast<uint8_t>(control + kControlStart));

    const uint8_t ended = WaitTransactionEnd(host_status);
    if (ended == 0) {
      status = pi::EFI_TIMEOUT;
    } else if ((ended & kStatusErrors) != 0) {
      Write(host_status, kStatusErrors);
      status = (Read(host::kAuxStatus.At(base)) & kAuxStatusCrcError) != 0 ? EFI_CRC_ERROR
                                                                           : pi::EFI_DEVICE_ERROR;
    }
    const uint8_t high = Read(host::kData1.At(base));
    const uint8_t low = Read(host::kData0.At(base));
    result = static_cast<uint16_t>(high << 8 | low);
    Write(host_status, kStatusClearAll);
    Write(host::kAuxStatus.At(base), kAuxStatusCrcError);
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
