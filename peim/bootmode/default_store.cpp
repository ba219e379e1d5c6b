// The board's default variable store: the base store of the default store
// file with the delta sections up to the one that serves the board, built in
// a GUID HOB; on a recovery boot, a plain-format copy once memory exists.
#include "bootmode/bootmode.h"
#include "foundation/hob.h"
#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "pi/pi_fv.h"
#include "premem/guids.h"
#include "premem/variable_store.h"

namespace peim {

namespace {

constexpr uint32_t kNotifyList =
    pi::PPI_DESCRIPTOR_NOTIFY_CALLBACK | pi::PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr uint16_t kHobTypeUnused = 0xFFFE;
constexpr uint32_t kStoreHeaderSize = sizeof(premem::StoreHeader);
constexpr uint32_t kSectionHeaderSize = sizeof(pi::SectionHeader);
constexpr uint32_t kPayloadOffsetSize = 2;
constexpr uint8_t kStateDeleted = 0xFF;
constexpr uint32_t kUnset32 = 0xFFFFFFFF;

uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  MemCopy(&v, p, sizeof(v));
  return v;
}
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  MemCopy(&v, p, sizeof(v));
  return v;
}
void Store32(uint8_t* p, uint32_t v) { MemCopy(p, &v, sizeof(v)); }

uint32_t AlignUp4(uint32_t value) { return (value + 3) & ~3u; }
const uint8_t* AlignUp4(const uint8_t* p) {
  return p + ((4 - (reinterpret_cast<uintptr_t>(p) & 3)) & 3);
}

struct StoreFile {
  const uint8_t* start;
  uint32_t size;         // header included
  uint32_t header_size;  // where the first section starts
};

bool IsDefaultStoreFile(const pi::FfsFileHeader* file) {
  pi::Guid name;
  MemCopy(&name, &file->name, sizeof(name));
  return GuidEqual(&name, &premem::kDefaultStoreFileGuid);
}

// The file in the first volume, in instance order, that holds one.
[[nodiscard]] pi::Status FindStoreFile(StoreFile* found) {
  pi::Services s = CurrentPeiServices();
  const pi::ServicesTable* table = PeiServicesTable(s);
  for (pi::Uintn instance = 0;; ++instance) {
    pi::FvHandle volume = nullptr;
    if (table->FfsFindNextVolume(s, instance, &volume) != pi::EFI_SUCCESS) return pi::EFI_NOT_FOUND;
    pi::FileHandle handle = nullptr;
    while (table->FfsFindNextFile(s, pi::FV_FILETYPE_FREEFORM, volume, &handle) ==
               pi::EFI_SUCCESS &&
           handle != nullptr) {
      const auto* file = static_cast<const pi::FfsFileHeader*>(handle);
      if (!IsDefaultStoreFile(file)) continue;
      found->start = static_cast<const uint8_t*>(handle);
      found->size = pi::Size24(file->size);
      found->header_size = sizeof(pi::FfsFileHeader);
      // A large file keeps its size after the standard header.
      if ((file->attributes & pi::FFS_ATTRIB_LARGE_FILE) != 0) {
        found->size = static_cast<const pi::FfsFileHeader2*>(handle)->extended_size;
        found->header_size = sizeof(pi::FfsFileHeader2);
      }
      return pi::EFI_SUCCESS;
    }
  }
}

// One section's data split at its payload offset.
struct Section {
  const uint8_t* data;
  uint32_t payload_offset;  // P, at least 2
  uint32_t length;          // of the data, P <= length
};

// The section at `offset` of the file, when its header, its size and its
// payload offset all lie inside the file.
bool ReadSection(const StoreFile& file, uint32_t offset, Section* section, uint32_t* size) {
  if (file.size - offset < kSectionHeaderSize) return false;
  const uint8_t* header = file.start + offset;
  uint32_t section_size = pi::Size24(header);
  if (section_size < kSectionHeaderSize + kPayloadOffsetSize) return false;
  if (section_size > file.size - offset) return false;
  section->data = header + kSectionHeaderSize;
  section->length = section_size - kSectionHeaderSize;
  section->payload_offset = Load16(section->data);
  if (section->payload_offset < kPayloadOffsetSize) return false;
  if (section->payload_offset > section->length) return false;
  *size = section_size;
  return true;
}

bool SectionListsId(const Section& section, uint16_t id) {
  for (uint32_t entry = premem::kStoreSectionIdListOffset;
       entry + sizeof(premem::StoreSectionId) <= section.payload_offset;
       entry += sizeof(premem::StoreSectionId)) {
    const uint8_t* p = section.data + entry;
    if (Load16(p + offsetof(premem::StoreSectionId, selector)) == 0 &&
        Load16(p + offsetof(premem::StoreSectionId, id)) == id) {
      return true;
    }
  }
  return false;
}

// The store HOB under construction.
struct StoreHob {
  pi::GuidHob* hob = nullptr;
  uint8_t* data = nullptr;  // HOB data: the store header copy, then the records
  // The records move down by this many bytes (0..3) when the copy realigns
  // them: store offset o (an image offset) is HOB data byte o - shift.
  uint32_t shift = 0;
  uint32_t size = 0;  // of the base image
  bool authenticated = false;

  void Withdraw() {
    if (hob != nullptr) hob->header.type = kHobTypeUnused;
  }
};

[[nodiscard]] pi::Status BuildStoreHob(const Section& section, StoreHob* store) {
  const uint8_t* image = section.data + section.payload_offset;
  uint32_t available = section.length - section.payload_offset;
  if (available < kStoreHeaderSize) return pi::EFI_VOLUME_CORRUPTED;
  uint32_t size = Load32(image + offsetof(premem::StoreHeader, size));
  const uint8_t* records = AlignUp4(image + kStoreHeaderSize);
  uint32_t records_offset = uint32_t(records - image);
  if (size < records_offset || size > available) return pi::EFI_VOLUME_CORRUPTED;
  if (size > kMaxGuidHobData - 3) return pi::EFI_OUT_OF_RESOURCES;

  pi::Guid signature;
  MemCopy(&signature, image, sizeof(signature));
  auto* data = static_cast<uint8_t*>(HobAddGuid(&signature, size + 3));
  if (data == nullptr) return pi::EFI_OUT_OF_RESOURCES;

  MemCopy(data, image, kStoreHeaderSize);
  uint8_t* copy = const_cast<uint8_t*>(AlignUp4(data + kStoreHeaderSize));
  uint32_t copy_offset = uint32_t(copy - data);
  MemCopy(copy, records, size - records_offset);
  Store32(data + offsetof(premem::StoreHeader, size), size + copy_offset - records_offset);

  store->hob = reinterpret_cast<pi::GuidHob*>(data - sizeof(pi::GuidHob));
  store->data = data;
  store->shift = records_offset - copy_offset;
  store->size = size;
  store->authenticated = GuidEqual(&signature, &premem::kAuthStoreSignatureGuid);
  return pi::EFI_SUCCESS;
}

void ApplyDeltas(const Section& section, const StoreHob& store) {
  const uint8_t* entry = section.data + section.payload_offset;
  uint32_t count = (section.length - section.payload_offset) / sizeof(premem::StoreDelta);
  for (uint32_t i = 0; i < count; ++i, entry += sizeof(premem::StoreDelta)) {
    uint32_t offset = Load16(entry + offsetof(premem::StoreDelta, offset));
    if (offset >= store.size) continue;
    // The lowest offsets of a realigned image would land below the HOB data.
    if (offset < store.shift) continue;
    store.data[offset - store.shift] = entry[offsetof(premem::StoreDelta, value)];
  }
}

// Walks the sections until one lists the id, building the store from the
// first and applying each later one.
[[nodiscard]] pi::Status BuildStore(const StoreFile& file, uint16_t id, StoreHob* store) {
  uint32_t offset = file.header_size;
  if (offset >= file.size) return pi::EFI_NOT_FOUND;
  for (bool first = true;; first = false) {
    Section section;
    uint32_t section_size = 0;
    if (!ReadSection(file, offset, &section, &section_size)) return pi::EFI_VOLUME_CORRUPTED;
    if (first) {
      pi::Status status = BuildStoreHob(section, store);
      if (status != pi::EFI_SUCCESS) return status;
    } else {
      ApplyDeltas(section, *store);
    }
    if (SectionListsId(section, id)) return pi::EFI_SUCCESS;
    // Sections follow one another at 4-byte steps; the size is at least 6,
    // so the walk always moves forward.
    uint32_t next = offset + AlignUp4(section_size);
    if (next >= file.size) return pi::EFI_NOT_FOUND;
    offset = next;
  }
}

// One record of an authenticated store, seen by the conversion's walk.
struct Record {
  const uint8_t* header;
  uint8_t state;
  uint32_t attributes;
  uint32_t name_size;
  uint32_t data_size;
  bool has_body;  // name and data follow the header
};

// The record at `offset` of the store, false when the walk ends there: no
// start id, or a header or body that would run past `end`.
bool ReadRecord(const uint8_t* store, uint32_t offset, uint32_t end, Record* record) {
  if (offset > end || end - offset < sizeof(premem::AuthVarRecord)) return false;
  const uint8_t* p = store + offset;
  if (Load16(p + offsetof(premem::AuthVarRecord, start_id)) != premem::kVariableStartId) {
    return false;
  }
  record->header = p;
  record->state = p[offsetof(premem::AuthVarRecord, state)];
  record->attributes = Load32(p + offsetof(premem::AuthVarRecord, attributes));
  record->name_size = Load32(p + offsetof(premem::AuthVarRecord, name_size));
  record->data_size = Load32(p + offsetof(premem::AuthVarRecord, data_size));
  record->has_body = record->state != kStateDeleted && record->attributes != kUnset32 &&
                     record->name_size != kUnset32 && record->data_size != kUnset32;
  if (!record->has_body) return true;
  uint64_t body_end =
      uint64_t(offset) + sizeof(premem::AuthVarRecord) + record->name_size + record->data_size;
  return body_end <= end;
}

uint32_t NextRecordOffset(uint32_t offset, const Record& record) {
  uint32_t length = sizeof(premem::AuthVarRecord);
  if (record.has_body) length += record.name_size + record.data_size;
  return AlignUp4(offset + length);
}

bool IsConverted(const Record& record) {
  return record.has_body && record.state == premem::kVariableAdded;
}

uint32_t PlainRecordLength(const Record& record) {
  return sizeof(premem::PlainVarRecord) + record.name_size + record.data_size;
}

void WritePlainRecord(const Record& record, uint8_t* out) {
  premem::PlainVarRecord plain;
  MemCopy(&plain, record.header, 4);  // start id, state, reserved
  plain.attributes = record.attributes;
  plain.name_size = record.name_size;
  plain.data_size = record.data_size;
  MemCopy(&plain.vendor, record.header + offsetof(premem::AuthVarRecord, vendor),
          sizeof(plain.vendor));
  MemCopy(out, &plain, sizeof(plain));
  MemCopy(out + sizeof(plain), record.header + sizeof(premem::AuthVarRecord),
          record.name_size + record.data_size);
}

}  // namespace

const pi::NotifyDescriptor ConvertDefaultStoreNotifyList[1] = {
    {kNotifyList, &premem::kPermanentMemoryInstalledPpiGuid, &ConvertDefaultStore}};

pi::Status InstallDefaultVariableStore(uint16_t id) {
  StoreFile file;
  pi::Status status = FindStoreFile(&file);
  if (status != pi::EFI_SUCCESS) return status;

  StoreHob store;
  status = BuildStore(file, id, &store);
  if (status != pi::EFI_SUCCESS) {
    store.Withdraw();
    return status;
  }

  pi::BootMode mode = pi::BOOT_WITH_FULL_CONFIGURATION;
  if (BootModeGet(&mode) == pi::EFI_SUCCESS && mode == pi::BOOT_IN_RECOVERY_MODE &&
      store.authenticated) {
    return PpiNotify(ConvertDefaultStoreNotifyList);
  }
  return pi::EFI_SUCCESS;
}

pi::Status ConvertDefaultStore(pi::Services, const pi::NotifyDescriptor*, void*) {
  const pi::GuidHob* source_hob = HobFindGuid(&premem::kAuthStoreSignatureGuid);
  if (source_hob == nullptr) return pi::EFI_SUCCESS;
  if (source_hob->header.length < sizeof(pi::GuidHob) + kStoreHeaderSize) return pi::EFI_SUCCESS;
  const auto* source = static_cast<const uint8_t*>(GuidHobData(source_hob));
  uint32_t hob_data_size = source_hob->header.length - sizeof(pi::GuidHob);
  // The walk stays inside both the store's own size and the HOB that holds it.
  uint32_t size = Load32(source + offsetof(premem::StoreHeader, size));
  uint32_t end = size >= hob_data_size ? hob_data_size : AlignUp4(size);
  if (end > hob_data_size) end = hob_data_size;

  uint32_t length = kStoreHeaderSize;
  Record record;
  for (uint32_t offset = kStoreHeaderSize; ReadRecord(source, offset, end, &record);
       offset = NextRecordOffset(offset, record)) {
    if (IsConverted(record)) length = AlignUp4(length) + PlainRecordLength(record);
  }

  auto* plain = static_cast<uint8_t*>(HobAddGuid(&premem::kPlainStoreSignatureGuid, length + 3));
  if (plain == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  MemZero(plain, length + 3);
  GuidCopy(reinterpret_cast<pi::Guid*>(plain), &premem::kPlainStoreSignatureGuid);
  plain[offsetof(premem::StoreHeader, format)] = source[offsetof(premem::StoreHeader, format)];
  plain[offsetof(premem::StoreHeader, state)] = source[offsetof(premem::StoreHeader, state)];

  uint32_t out = kStoreHeaderSize;
  for (uint32_t offset = kStoreHeaderSize; ReadRecord(source, offset, end, &record);
       offset = NextRecordOffset(offset, record)) {
    if (!IsConverted(record)) continue;
    out = AlignUp4(out);
    WritePlainRecord(record, plain + out);
    out += PlainRecordLength(record);
  }
  Store32(plain + offsetof(premem::StoreHeader, size), out);
  return pi::EFI_SUCCESS;
}

}  // namespace peim
