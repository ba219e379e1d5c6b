#include "sim/firmware/varstore.h"

#include <string.h>

#include <stdexcept>

#include "pi/pi_fv.h"
#include "premem/variable_store.h"
#include "sim/firmware/ffs_builder.h"
#include "sim/foundation/guid.h"

namespace sim {

namespace {

constexpr uint32_t kHeader = sizeof(premem::StoreHeader);

// Rounds up so that offset + placement, not the offset itself, is a multiple of 4. AlignAt(97, 0)
// is 100; AlignAt(28, 1) is 31, since 31 + 1 = 32.
uint32_t AlignAt(uint32_t offset, uint32_t placement) {
  return ((offset + placement + 3) & ~3u) - placement;
}

// The Put helpers write the low byte first whatever the host's byte order, and need no alignment.
// They do not check `at`: the caller must have sized the vector.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; p[3] << 24 done in int would overflow from 0x80 up.
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | (uint64_t(Get32(p + 4)) << 32); }

// Counts the terminating 0, two bytes per unit: "Ab" takes (2 + 1) * 2 = 6.
uint32_t NameBytes(const Variable& v) { return uint32_t((v.name.size() + 1) * 2); }

const pi::Guid& Signature(StoreFormat format) {
  return format == StoreFormat::kAuthenticated ? premem::kAuthStoreSignatureGuid
                                               : premem::kPlainStoreSignatureGuid;
}

}  // namespace

// This is also the distance from a record's start to its name, for the builder and the parser
// alike.
uint32_t VariableRecordHeaderSize(StoreFormat format) {
  return format == StoreFormat::kAuthenticated ? sizeof(premem::AuthVarRecord)
                                               : sizeof(premem::PlainVarRecord);
}

std::vector<uint32_t> VariableRecordOffsets(StoreFormat format,
                                            const std::vector<Variable>& variables,
                                            uint32_t placement) {
  std::vector<uint32_t> offsets;
  uint32_t at = AlignAt(kHeader, placement & 3);
  for (const Variable& v : variables) {
    offsets.push_back(at);
    // The end of one record, rounded up, is the start of the next. An authenticated record at 28
    // with a 6-byte name and 3 data bytes ends at 28 + 60 + 6 + 3 = 97, so the next starts at 100.
    // The position after the last record is not stored.
    at = AlignAt(at + VariableRecordHeaderSize(format) + NameBytes(v) + uint32_t(v.data.size()),
                 placement & 3);
  }
  return offsets;
}

std::vector<uint8_t> BuildVariableStore(StoreFormat format, const std::vector<Variable>& variables,
                                        StoreImageOptions options) {
  std::vector<uint32_t> offsets = VariableRecordOffsets(format, variables, options.placement);
  // Without variables the header alone is used. Otherwise it is the last record's offset plus its
  // length, with no padding after it, so an image sized to fit may end off a 4-byte boundary.
  uint32_t used = offsets.empty() ? kHeader : offsets.back();
  if (!variables.empty()) {
    const Variable& last = variables.back();
    used += VariableRecordHeaderSize(format) + NameBytes(last) + uint32_t(last.data.size());
  }
  uint32_t size = options.size == 0 ? used : options.size;
  // Must come before any write: the code below relies on every record fitting in `size`.
  if (size < used) throw std::invalid_argument("variable store size below its records");

  // 0xFF is the erased state of flash. Gaps between records and the space after the last keep it,
  // and it does not match the start id, which is what ends the parser's walk.
  std::vector<uint8_t> image(size, 0xFF);
  memcpy(image.data(), &Signature(format), sizeof(pi::Guid));
  Put32(image, offsetof(premem::StoreHeader, size), size);
  image[offsetof(premem::StoreHeader, format)] = options.format;
  image[offsetof(premem::StoreHeader, state)] = options.state;
  // Clears what follows signature, size, format and state: bytes 22 to 27 of the header.
  for (uint32_t i = 22; i < kHeader; ++i) image[i] = 0;
  // Clears the gap that a nonzero placement opens before the first record: bytes 28 to 30 for
  // placement 1, none for placement 0.
  for (uint32_t i = kHeader; i < (offsets.empty() ? kHeader : offsets[0]); ++i) image[i] = 0;

  for (size_t i = 0; i < variables.size(); ++i) {
    const Variable& v = variables[i];
    size_t at = offsets[i];
    uint32_t header = VariableRecordHeaderSize(format);
    // Header bytes that get no value below, such as byte 3, must read 0 and not the 0xFF fill.
    for (uint32_t b = 0; b < header; ++b) image[at + b] = 0;
    Put16(image, at, premem::kVariableStartId);
    image[at + 2] = v.state;
    Put32(image, at + 4, v.attributes);
    size_t sizes_at;
    size_t guid_at;
    if (format == StoreFormat::kAuthenticated) {
      Put64(image, at + offsetof(premem::AuthVarRecord, monotonic_count), v.monotonic_count);
      Put32(image, at + offsetof(premem::AuthVarRecord, public_key_index), v.public_key_index);
      sizes_at = at + offsetof(premem::AuthVarRecord, name_size);
      guid_at = at + offsetof(premem::AuthVarRecord, vendor);
    } else {
      sizes_at = at + offsetof(premem::PlainVarRecord, name_size);
      guid_at = at + offsetof(premem::PlainVarRecord, vendor);
    }
    Put32(image, sizes_at, NameBytes(v));
    // Relies on the data size following the name size directly in both record layouts.
    Put32(image, sizes_at + 4, uint32_t(v.data.size()));
    memcpy(&image[guid_at], &v.vendor, sizeof(pi::Guid));
    size_t name_at = at + header;
    // Runs one step past the name to write the terminating 0 that NameBytes counted.
    for (size_t c = 0; c <= v.name.size(); ++c) {
      Put16(image, name_at + 2 * c, c < v.name.size() ? uint16_t(v.name[c]) : 0);
    }
    // With no data, the position after the name may be the end of the image, which must not be
    // indexed.
    if (!v.data.empty()) memcpy(&image[name_at + NameBytes(v)], v.data.data(), v.data.size());
  }
  return image;
}

namespace {

// The store header's signature (the format), size and state; "" when they
// hold, else why not.
std::string ReadStoreHeader(const uint8_t* bytes, size_t size, ParsedStore* parsed) {
  if (size < kHeader)
    return "variable store: " + std::to_string(size) + " bytes, below its 28-byte header";
  pi::Guid signature;
  memcpy(&signature, bytes, sizeof(signature));
  if (SameGuid(signature, premem::kAuthStoreSignatureGuid)) {
    parsed->format = StoreFormat::kAuthenticated;
  } else if (SameGuid(signature, premem::kPlainStoreSignatureGuid)) {
    parsed->format = StoreFormat::kPlain;
  } else {
    return "variable store: unknown signature " + FormatGuid(signature);
  }
  parsed->size = Get32(bytes + offsetof(premem::StoreHeader, size));
  parsed->header_format = bytes[offsetof(premem::StoreHeader, format)];
  parsed->header_state = bytes[offsetof(premem::StoreHeader, state)];
  if (parsed->size < kHeader || parsed->size > size) {
    return "variable store: size " + std::to_string(parsed->size) + " outside the " +
           std::to_string(size) + " bytes given";
  }
  return "";
}

struct RecordSizes {
  uint32_t name, data;
};

// A record header's fields into `v`, and the sizes of its name and data.
RecordSizes ReadRecordHeader(const uint8_t* r, StoreFormat format, Variable* v) {
  v->state = r[2];
  v->attributes = Get32(r + 4);
  if (format == StoreFormat::kAuthenticated) {
    v->monotonic_count = Get64(r + offsetof(premem::AuthVarRecord, monotonic_count));
    v->public_key_index = Get32(r + offsetof(premem::AuthVarRecord, public_key_index));
    memcpy(&v->vendor, r + offsetof(premem::AuthVarRecord, vendor), sizeof(pi::Guid));
    return {Get32(r + offsetof(premem::AuthVarRecord, name_size)),
            Get32(r + offsetof(premem::AuthVarRecord, data_size))};
  }
  memcpy(&v->vendor, r + offsetof(premem::PlainVarRecord, vendor), sizeof(pi::Guid));
  return {Get32(r + offsetof(premem::PlainVarRecord, name_size)),
          Get32(r + offsetof(premem::PlainVarRecord, data_size))};
}

// "" when the record at `at` lies inside the store with a name of whole
// UTF-16 characters, else why not.
std::string CheckRecord(uint32_t at, uint32_t header, RecordSizes sizes, uint32_t store_size) {
  const uint64_t end = uint64_t(at) + header + sizes.name + sizes.data;
  if (end > store_size) {
    return "variable store: record at offset " + std::to_string(at) + " (name " +
           std::to_string(sizes.name) + " bytes, data " + std::to_string(sizes.data) +
           " bytes) runs past the store end " + std::to_string(store_size);
  }
  if (sizes.name % 2 != 0) {
    return "variable store: record at offset " + std::to_string(at) + " has an odd name size " +
           std::to_string(sizes.name);
  }
  return "";
}

// The name up to its terminating zero (or its size).
void ReadName(const uint8_t* name, uint32_t name_size, Variable* v) {
  for (uint32_t c = 0; c + 2 <= name_size; c += 2) {
    uint16_t ch = Get16(name + c);
    if (ch == 0) break;
    v->name.push_back(char16_t(ch));
  }
}

}  // namespace

bool ParseVariableStore(const uint8_t* bytes, size_t size, ParsedStore* store, std::string* error) {
  auto fail = [error](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return false;
  };
  ParsedStore parsed;
  std::string why = ReadStoreHeader(bytes, size, &parsed);
  if (!why.empty()) return fail(why);

  const uint32_t header = VariableRecordHeaderSize(parsed.format);
  uint32_t at = AlignAt(kHeader, 0);
  while (parsed.size - at >= header && Get16(bytes + at) == premem::kVariableStartId) {
    Variable v;
    const RecordSizes sizes = ReadRecordHeader(bytes + at, parsed.format, &v);
    why = CheckRecord(at, header, sizes, parsed.size);
    if (!why.empty()) return fail(why);
    const uint8_t* name = bytes + at + header;
    ReadName(name, sizes.name, &v);
    v.data.assign(name + sizes.name, name + sizes.name + sizes.data);
    parsed.variables.push_back(std::move(v));
    const uint64_t end = uint64_t(at) + header + sizes.name + sizes.data;
    if (end + 3 > parsed.size) break;
    at = AlignAt(uint32_t(end), 0);
  }
  *store = std::move(parsed);
  return true;
}

// Needs two passes, because the added record that replaces one in transition may come later in the
// store. The result therefore lists added records first and then the unreplaced ones. Of several
// records in transition with one name and vendor, the first is kept, as it is in `live` when the
// next is compared.
std::vector<Variable> LiveVariables(const ParsedStore& store) {
  constexpr uint8_t kInDeletedTransition = premem::kVariableAdded & 0xFE;  // 0x3E
  std::vector<Variable> live;
  auto same = [](const Variable& a, const Variable& b) {
    return a.name == b.name && SameGuid(a.vendor, b.vendor);
  };
  for (const Variable& v : store.variables) {
    if (v.state == premem::kVariableAdded) live.push_back(v);
  }
  for (const Variable& v : store.variables) {
    if (v.state != kInDeletedTransition) continue;
    bool replaced = false;
    for (const Variable& l : live) replaced = replaced || same(l, v);
    if (!replaced) live.push_back(v);
  }
  return live;
}

bool LoadVariableStoreFile(const std::vector<uint8_t>& bytes, std::vector<Variable>* variables,
                           std::string* error) {
  size_t start = 0;
  // The size test comes first so that the signature can be read. A shorter file is taken as a bare
  // store and judged by the parser.
  if (bytes.size() >= sizeof(pi::FvHeader) &&
      Get32(&bytes[offsetof(pi::FvHeader, signature)]) == pi::FVH_SIGNATURE) {
    start = Get16(&bytes[offsetof(pi::FvHeader, header_length)]);
    if (start > bytes.size()) {
      if (error != nullptr) *error = "firmware volume header length runs past the file";
      return false;
    }
  }
  ParsedStore store;
  // A store of zero bytes, when the header fills the file, is refused here as too short.
  if (!ParseVariableStore(bytes.data() + start, bytes.size() - start, &store, error)) return false;
  *variables = LiveVariables(store);
  return true;
}

// Three bytes per entry with no padding: {40, 1}, {41, 2} becomes 28 00 01 29 00 02 in hex.
std::vector<uint8_t> DeltaPayload(const std::vector<StoreDeltaEntry>& deltas) {
  std::vector<uint8_t> out;
  for (const StoreDeltaEntry& d : deltas) {
    out.push_back(uint8_t(d.offset));
    out.push_back(uint8_t(d.offset >> 8));
    out.push_back(d.value);
  }
  return out;
}

std::vector<uint8_t> StoreSectionData(const StoreSection& section) {
  uint32_t payload_offset =
      uint32_t(premem::kStoreSectionIdListOffset +
               section.ids.size() * sizeof(premem::StoreSectionId) + section.gap);
  std::vector<uint8_t> data(payload_offset, 0);
  Put16(data, 0, uint16_t(payload_offset));
  for (size_t i = 0; i < section.ids.size(); ++i) {
    size_t at = premem::kStoreSectionIdListOffset + i * sizeof(premem::StoreSectionId);
    Put16(data, at, section.ids[i].selector);
    Put16(data, at + 2, section.ids[i].id);
  }
  data.insert(data.end(), section.payload.begin(), section.payload.end());
  return data;
}

std::vector<uint8_t> StoreSectionBytes(const StoreSection& section, uint8_t type) {
  return firmware::MakeSection(type, StoreSectionData(section));
}

std::vector<uint8_t> DefaultStoreFileBody(const std::vector<StoreSection>& sections) {
  firmware::SectionList list;
  for (const StoreSection& s : sections) list.Add(StoreSectionBytes(s));
  return list.bytes();
}

std::vector<uint8_t> DefaultStoreFile(const std::vector<StoreSection>& sections) {
  firmware::FileOptions options;
  options.name = premem::kDefaultStoreFileGuid;
  options.type = pi::FV_FILETYPE_FREEFORM;
  return firmware::MakeFfsFile(options, DefaultStoreFileBody(sections));
}

}  // namespace sim
