#include "sim/foundation/guid.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <stdexcept>
#include <utility>

namespace sim {
namespace {

// Positions of the dashes in the 36-character text form.
constexpr size_t kTextLength = 36;
constexpr size_t kDashes[] = {8, 13, 18, 23};

bool IsDash(size_t position) {
  for (size_t dash : kDashes) {
    if (position == dash) return true;
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32 hex digits of the text form, in text order, as 16 bytes.
bool TextToBytes(std::string_view text, uint8_t bytes[16]) {
  if (text.size() != kTextLength) return false;
  // Counts hex digits apart from the text position, which also passes dashes: the character at
  // position 9 is digit 8 and goes into byte 4.
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsDash(i)) {
      if (text[i] != '-') return false;
      continue;
    }
    int value = HexValue(text[i]);
    if (value < 0) return false;
    // The first digit of a pair clears the byte, as ParseGuid passes an uninitialised array: F
    // then 1 gives 0x0F, then 0xF1.
    if (digit % 2 == 0) bytes[digit / 2] = 0;
    bytes[digit / 2] = uint8_t(bytes[digit / 2] << 4 | value);
    ++digit;
  }
  return true;
}

struct NameTable {
  std::map<std::string, std::string> by_text;  // keyed by the text form
  NameTable() {
    by_text[FormatGuid(kPermanentMemoryInstalledPpiGuid)] =
        "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI";
    by_text[FormatGuid(kReadOnlyVariable2PpiGuid)] = "EFI_PEI_READ_ONLY_VARIABLE2_PPI";
    by_text[FormatGuid(kMasterBootModePpiGuid)] = "EFI_PEI_MASTER_BOOT_MODE_PPI";
    by_text[FormatGuid(kResetPpiGuid)] = "EFI_PEI_RESET_PPI";
    by_text[FormatGuid(kFirmwareFileSystem2Guid)] = "EFI_FIRMWARE_FILE_SYSTEM2_GUID";
    by_text[FormatGuid(kFirmwareFileSystem3Guid)] = "EFI_FIRMWARE_FILE_SYSTEM3_GUID";
  }
};

NameTable& Names() {
  // Built on the first call, so a name registered during static initialisation still finds a
  // constructed table.
  static NameTable table;
  return table;
}

}  // namespace

bool SameGuid(const pi::Guid& a, const pi::Guid& b) {
  return memcmp(&a, &b, sizeof(pi::Guid)) == 0;
}

// 8-4-4-4-12 upper-case hex digits (the report formats dozens: no printf).
std::string FormatGuid(const pi::Guid& guid) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(kTextLength);
  auto put = [&](uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += kHex[(value >> shift) & 15];
  };
  put(guid.data1, 8);
  text += '-';
  put(guid.data2, 4);
  text += '-';
  put(guid.data3, 4);
  text += '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) text += '-';
    put(guid.data4[i], 2);
  }
  return text;
}

// Surrounding braces are optional, and *guid is left alone on failure.
bool ParseGuid(std::string_view text, pi::Guid* guid) {
  if (text.size() == kTextLength + 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, kTextLength);
  }
  uint8_t b[16];
  if (!TextToBytes(text, b)) return false;
  // The text puts the most significant digits first, so shifts turn 12345678 into 0x12345678 on
  // any host byte order. The bytes of data4 are already in text order.
  guid->data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  guid->data2 = uint16_t(b[4] << 8 | b[5]);
  guid->data3 = uint16_t(b[6] << 8 | b[7]);
  memcpy(guid->data4, b + 8, 8);
  return true;
}

pi::Guid GuidFromText(std::string_view text) {
  pi::Guid guid;
  if (!ParseGuid(text, &guid)) {
    throw std::invalid_argument("not a GUID: " + std::string(text));
  }
  return guid;
}

// Replaces an existing name for the same GUID, built-in ones included.
void RegisterGuidName(const pi::Guid& guid, std::string name) {
  Names().by_text[FormatGuid(guid)] = std::move(name);
}

// Falls back to the text form; HasGuidName tells the two results apart.
std::string GuidName(const pi::Guid& guid) {
  std::string text = FormatGuid(guid);
  auto found = Names().by_text.find(text);
  return found == Names().by_text.end() ? text : found->second;
}

bool HasGuidName(const pi::Guid& guid) { return Names().by_text.count(FormatGuid(guid)) != 0; }

}  // namespace sim
