// Board identification: the product name in the board area of the FRU EEPROM
// (IPMI FRU information storage format) names the board.
#include "board/board.h"
#include "foundation/memory_ops.h"
#include "foundation/register_access.h"
#include "foundation/registers/legacy_io.h"
#include "foundation/registers/smbus.h"
#include "premem/memory_map.h"

namespace peim {

namespace {

constexpr uint16_t kSmbusIoBase = uint16_t(premem::kSmbusIoWindow.base);

// FRU layout. The board-area offset is in 8-byte units; the EEPROM takes a
// one-byte offset, so every offset is computed in 8 bits.
constexpr uint8_t kFruBoardAreaOffsetByte = 3;
constexpr uint8_t kBoardAreaManufacturerTypeLength = 6;
constexpr uint8_t kTypeLengthCountMask = 0x3F;  // type bits 7:6 ignored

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

// One byte at `offset` into byte 0 of a cleared buffer; 0 when the read fails.
uint8_t ReadFruByte(uint8_t offset, uint8_t name[kFruNameSize]) {
  MemZero(name, kFruNameSize);
  (void)SmbusEepromRead(offset, 1, name);  // a failed read leaves the cleared byte
  return name[0];
}

[[nodiscard]] pi::Status ReadBoardAreaName(uint8_t name[kFruNameSize]) {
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
  // The controller at its identification base while the name is read, then
  // as it was (bits 2:1 of the host configuration stay cleared).
  const auto command = pci::Command(smbus::kFunction);
  const uint32_t kept_io_base = Read(smbus::kIoBase);
  Write(reg::Part<uint16_t>(smbus::kIoBase, 0), kSmbusIoBase);
  Modify(command, 0, pci::kCommandIoSpace.kMask);
  Modify(smbus::kHostConfig, smbus::kHostConfigBits2To1.kMask, smbus::kHostEnable.kMask);

  const pi::Status status = ReadBoardAreaName(name);

  Modify(command, pci::kCommandIoSpace.kMask, 0);
  Write(smbus::kIoBase, kept_io_base);
  Modify(smbus::kHostConfig, smbus::kHostEnable.kMask, 0);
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
  Write(legacy::kPostCode16, kPostCodeUnknownBoard);
  return false;
}

void IdentifyBoard(premem::PlatformInfoRecord* record) {
  record->valid = 1;
  if (MatchBoardName(record)) return;
  record->board_id = premem::kFallbackBoardId;
  record->board_family = kFamilyFallback;
}

}  // namespace peim
