/*
 * Turns the raw bytes of a variable store into a list of variables. ParseVariableStore finds the
 * store header, checks GUID, size and state in that order, then walks the records, whose field
 * positions depend on the GUID. Records in the added state go straight to the result, while those
 * with deletion begun wait until the walk is over. Damage ends the parse with an exception, so a
 * caller gets a complete list or none.
 */
#include "sim/scenario/variable_store.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>

#include "pi/pi_fv.h"
#include "sim/foundation/guid.h"

namespace sim {
namespace {

constexpr pi::Guid kPlainStoreGuid = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};
constexpr pi::Guid kAuthenticatedStoreGuid = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};

constexpr uint32_t kStoreHeaderSize = 28;  // GUID, size, format, state, reserved
constexpr uint8_t kStoreFormatted = 0x5A;
constexpr uint8_t kStoreHealthy = 0xFE;
constexpr uint16_t kRecordStartId = 0x55AA;
constexpr uint32_t kPlainRecordHeader = 32;
constexpr uint32_t kAuthenticatedRecordHeader = 60;
// Record states: bits are cleared as a record moves on (erased flash is 1s).
constexpr uint8_t kVarAdded = 0x3F;
constexpr uint8_t kVarAddedInDeletion = 0x3E;  // added, deletion begun, copy may follow

constexpr uint32_t kFvSignatureOffset = 40;
constexpr uint32_t kFvHeaderLengthOffset = 48;
constexpr char kFvSignature[4] = {'_', 'F', 'V', 'H'};

// Reads low byte first, one byte at a time, so neither the host's byte order nor the alignment of
// the address matters.
uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Where the store header starts: after a volume header, or at 0.
uint32_t StoreOffset(const uint8_t* bytes, size_t size) {
  // The size test comes first because the signature and the length field together need 50 bytes; a
  // shorter image is taken as a bare store.
  if (size >= kFvHeaderLengthOffset + 2 && memcmp(bytes + kFvSignatureOffset, kFvSignature, 4) == 0) {
    uint32_t length = Read16(bytes + kFvHeaderLengthOffset);
    // The upper bound also keeps size - store_offset in ParseVariableStore from wrapping below
    // zero.
    if (length < kFvHeaderLengthOffset + 2 || length > size) {
      throw VariableStoreError("firmware volume header length " + Hex(length) + " does not fit the image");
    }
    return length;
  }
  return 0;
}

}  // namespace

// Widens each char on its own without decoding UTF-8, so only ASCII text comes through unchanged.
std::u16string ToUtf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

VariableStoreImage ParseVariableStore(const uint8_t* bytes, size_t size) {
  VariableStoreImage image;
  image.store_offset = StoreOffset(bytes, size);
  if (size - image.store_offset < kStoreHeaderSize) throw VariableStoreError("no variable store header");
  const uint8_t* store = bytes + image.store_offset;
  pi::Guid guid;
  memcpy(&guid, store, sizeof(guid));
  if (SameGuid(guid, kAuthenticatedStoreGuid)) {
    image.format = VariableStoreFormat::kAuthenticated;
  } else if (SameGuid(guid, kPlainStoreGuid)) {
    image.format = VariableStoreFormat::kPlain;
  } else {
    throw VariableStoreError("unknown variable store GUID " + FormatGuid(guid) + " at offset " +
                             Hex(image.store_offset));
  }
  image.store_size = Read32(store + 16);
  // From here on store_size is the one limit the record checks need, since it is known to lie
  // within the image.
  if (image.store_size < kStoreHeaderSize || image.store_size > size - image.store_offset) {
    throw VariableStoreError("variable store size " + Hex(image.store_size) + " runs past the image (" +
                             Hex(size - image.store_offset) + " bytes after the store start)");
  }
  if (store[20] != kStoreFormatted || store[21] != kStoreHealthy) {
    throw VariableStoreError("variable store is not formatted and healthy (format " + Hex(store[20]) +
                             ", state " + Hex(store[21]) + ")");
  }

  const bool authenticated = image.format == VariableStoreFormat::kAuthenticated;
  const uint32_t header = authenticated ? kAuthenticatedRecordHeader : kPlainRecordHeader;
  // The name size, the data size and the GUID are the last 24 bytes of either header: 36 + 8 + 16
  // = 60 and 8 + 8 + 16 = 32.
  const uint32_t name_size_at = authenticated ? 36 : 8;
  const uint32_t guid_at = name_size_at + 8;
  std::vector<Variable> in_deletion;
  uint32_t offset = kStoreHeaderSize;
  // The first test keeps the unsigned subtraction from wrapping when the store is smaller than one
  // record header; the second ensures a whole header can be read at offset.
  while (image.store_size >= header && offset <= image.store_size - header) {
    const uint8_t* record = store + offset;
    uint16_t start = Read16(record);
    if (start != kRecordStartId) {
      // Erased space ends the records; anything else is damage.
      if (start == 0xFFFF) break;
      throw VariableStoreError("bad variable record start " + Hex(start) + " at store offset " + Hex(offset));
    }
    uint8_t state = record[2];
    uint32_t attributes = Read32(record + 4);
    uint32_t name_size = Read32(record + name_size_at);
    uint32_t data_size = Read32(record + name_size_at + 4);
    // Summed in 64 bits: sizes of 0xFFFFFFFF and 2 would wrap to 1 in 32 bits and pass the check
    // below.
    uint64_t body = uint64_t(name_size) + data_size;
    if (body > image.store_size - offset - header) {
      throw VariableStoreError("variable record at store offset " + Hex(offset) + " (name " + Hex(name_size) +
                               ", data " + Hex(data_size) + " bytes) runs past the store");
    }
    // Records in other states are skipped, but their sizes must still fit, because they lead to
    // the next record.
    if (state == kVarAdded || state == kVarAddedInDeletion) {
      if (name_size < 2 || name_size % 2 != 0) {
        throw VariableStoreError("variable record at store offset " + Hex(offset) + " has a name of " +
                                 Hex(name_size) + " bytes");
      }
      Variable v;
      memcpy(&v.guid, record + guid_at, sizeof(v.guid));
      v.attributes = attributes;
      // The name stops at its first NUL, yet the data starts after the full name_size, whatever
      // follows that NUL.
      for (uint32_t i = 0; i + 1 < name_size; i += 2) {
        char16_t c = char16_t(Read16(record + header + i));
        if (c == 0) break;
        v.name += c;
      }
      const uint8_t* data = record + header + name_size;
      v.data.assign(data, data + data_size);
      (state == kVarAdded ? image.variables : in_deletion).push_back(std::move(v));
    }
    // Records start at multiples of 4 from the store header. A plain record at 28 with a 20-byte
    // name and 1 byte of data ends at 28 + 32 + 21 = 81, so the next one starts at 84.
    uint64_t next = (uint64_t(offset) + header + body + 3) & ~uint64_t(3);
    if (next > image.store_size) break;
    offset = uint32_t(next);
  }
  // A record caught between its deletion and its new copy counts only when
  // the new copy never made it.
  for (Variable& v : in_deletion) {
    // The list grows inside this loop, so of two such records with the same name and GUID the
    // earlier one is kept.
    bool superseded = false;
    for (const Variable& live : image.variables) {
      if (live.name == v.name && SameGuid(live.guid, v.guid)) superseded = true;
    }
    if (!superseded) image.variables.push_back(std::move(v));
  }
  return image;
}

VariableStoreImage ReadVariableStoreFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw VariableStoreError("cannot read variable store file " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    // An empty file arrives as size 0 and fails the header check before any byte is read.
    return ParseVariableStore(bytes.data(), bytes.size());
  } catch (const VariableStoreError& e) {
    throw VariableStoreError(path + ": " + e.what());
  }
}

}  // namespace sim
