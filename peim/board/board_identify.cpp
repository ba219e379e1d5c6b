// Board identification: the product name in the board area of the FRU EEPROM
// (IPMI FRU information storage format) names the board.
#include "board/board.h"
#include "foundation/memory_ops.h"
#include "foundation/register_access.h"

namespace peim {

namespace {

// The SMBus controller, PCI 0:31.4.
constexpr uint32_t kSmbusDevice = 31;
constexpr uint32_t kSmbusFunction = 4;
constexpr uint32_t kSmbusCommand = 0x04;
constexpr uint8_t kCommandIoSpace = 0x01;
constexpr uint32_t kSmbusIoBaseRegister = 0x20;
constexpr uint16_t kSmbusIoBase = 0xEFA0;
constexpr uint32_t kSmbusHostConfig = 0x40;
constexpr uint8_t kHostConfigEnable = 0x01;
constexpr uint8_t kHostConfigClear = 0x06;  // bits 2:1 cleared while open

// FRU layout. The board-area offset is in 8-byte units; the EEPROM takes a
// one-byte offset, so every offset is computed in 8 bits.
constexpr uint8_t kFruBoardAreaOffsetByte = 3;
constexpr uint8_t kBoardAreaManufacturerTypeLength = 6;
constexpr uint8_t kTypeLengthCountMask = 0x3F;  // type bits 7:6 ignored

constexpr uint16_t kPostCodePort = 0x80;
constexpr uint16_t kPostCodeUnknownBoard = 0xBD40;

constexpr uint8_t kFamilyFallback = 1;

struct BoardName {
  char name[16];
  uint16_t board_id;
  uint8_t family;
};

// Tried in order; the first entry the product name begins with wins, so a
// name that is a prefix of another comes after it.
constexpr BoardName kBoardNameTable[] = {
    {"mini Yarrin ULT", 87, 2}, {"Yarrin ULT", 86, 2},  {"Yarrin A0", 85, 2},
    {"Yarrin X0", 84, 2},       {"GlimmerPond", 88, 1},
};

constexpr bool NamesFitBuffer() {
  for (const BoardName& entry : kBoardNameTable) {
    uint32_t n = 0;
    while (entry.name[n] != 0) ++n;
    // The comparison stops inside the name buffer.
    if (n == 0 || n >= kFruNameSize) return false;
  }
  return true;
}
static_assert(NamesFitBuffer());

uint32_t SmbusRegister(uint32_t reg) { return PciRegister(kSmbusDevice, kSmbusFunction, reg); }

// One byte at `offset` into byte 0 of a cleared buffer; 0 when the read fails.
uint8_t ReadFruByte(uint8_t offset, uint8_t name[kFruNameSize]) {
  MemZero(name, kFruNameSize);
  (void)SmbusEepromRead(offset, 1, name);
  return name[0];
}

pi::Status ReadBoardAreaName(uint8_t name[kFruNameSize]) {
  MemZero(name, kFruNameSize);
  if (SmbusEepromRead(kFruBoardAreaOffsetByte, 1, name) != pi::EFI_SUCCESS || name[0] == 0) {
    return pi::EFI_NOT_FOUND;
  }
  const uint8_t area = uint8_t(name[0] * 8);
  const uint8_t manufacturer_length =
      ReadFruByte(uint8_t(area + kBoardAreaManufacturerTypeLength), name) & kTypeLengthCountMask;
  const uint8_t name_type_length =
      uint8_t(area + kBoardAreaManufacturerTypeLength + 1 + manufacturer_length);
  uint8_t name_length = ReadFruByte(name_type_length, name) & kTypeLengthCountMask;
  if (name_length > kFruNameSize) name_length = kFruNameSize;

  MemZero(name, kFruNameSize);
  return SmbusEepromRead(uint8_t(name_type_length + 1), name_length, name);
}

}  // namespace

pi::Status ReadFruProductName(uint8_t name[kFruNameSize]) {
  const uint32_t io_base = SmbusRegister(kSmbusIoBaseRegister);
  const uint32_t command = SmbusRegister(kSmbusCommand);
  const uint32_t host_config = SmbusRegister(kSmbusHostConfig);

  const uint32_t kept_io_base = RegRead32(io_base);
  RegWrite16(io_base, kSmbusIoBase);
  RegOr8(command, kCommandIoSpace);
  RegWrite8(host_config, uint8_t((RegRead8(host_config) | kHostConfigEnable) & ~kHostConfigClear));

  const pi::Status status = ReadBoardAreaName(name);

  RegAnd8(command, uint8_t(~kCommandIoSpace));
  RegWrite32(io_base, kept_io_base);
  RegAnd8(host_config, uint8_t(~kHostConfigEnable));
  return status;
}

bool MatchBoardName(premem::PlatformInfoRecord* record) {
  uint8_t name[kFruNameSize];
  MemZero(name, sizeof(name));
  if (ReadFruProductName(name) != pi::EFI_SUCCESS) return false;

  const char* text = reinterpret_cast<const char*>(name);
  for (const BoardName& entry : kBoardNameTable) {
    if (AsciiCompareN(text, entry.name, AsciiLength(entry.name)) != 0) continue;
    record->not_identified = 0;
    record->board_id = entry.board_id;
    record->reserved4 = 0;
    record->board_family = entry.family;
    record->reserved9 = 0;
    return true;
  }
  PortOut16(kPostCodePort, kPostCodeUnknownBoard);
  return false;
}

void IdentifyBoard(premem::PlatformInfoRecord* record) {
  record->valid = 1;
  if (MatchBoardName(record)) return;
  record->board_id = premem::kFallbackBoardId;
  record->board_family = kFamilyFallback;
}

}  // namespace peim
