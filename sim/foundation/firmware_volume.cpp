#include "sim/foundation/firmware_volume.h"

#include <stdio.h>
#include <string.h>

#include "pi/pi_services.h"
#include "sim/foundation/guest_arena.h"
#include "sim/foundation/guid.h"

namespace sim {
namespace {

constexpr uint32_t kFileAlignment = 8;
constexpr uint8_t kFvRevision = 2;
// FvHeader already holds one block map entry, so the smallest header adds one more for the {0, 0}
// terminator: 64 + 8 = 72 bytes.
constexpr size_t kMinimumHeaderLength = sizeof(pi::FvHeader) + sizeof(pi::FvBlockMapEntry);

// Needs a power of two: 37 aligned to 8 gives 44 & ~7 = 40, and 40 stays 40.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// Adds little-endian 16-bit words modulo 0x10000. A trailing odd byte is left out, so
// CheckVolumeHeader refuses odd header lengths before it calls this.
uint16_t Sum16(const uint8_t* bytes, size_t length) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum = uint16_t(sum + (bytes[i] | bytes[i + 1] << 8));
  return sum;
}

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// `fv` is a copy of the header at `bytes`; the volume itself may sit at any
// alignment, so its records are only ever copied out.
std::string CheckExtHeader(const pi::FvHeader& fv, const uint8_t* bytes, size_t size) {
  if (fv.ext_header_offset == 0) return "";
  uint32_t offset = fv.ext_header_offset;
  // The fixed part has to fit before it can be copied out to read its size.
  if (offset < fv.header_length || offset + sizeof(pi::FvExtHeader) > size) {
    return "extension header offset " + Hex(offset) + " outside the volume";
  }
  pi::FvExtHeader ext;
  memcpy(&ext, bytes + offset, sizeof(ext));
  // The size is a 32-bit value taken from the volume. In 32 bits a huge one could wrap the sum and
  // pass, hence the 64-bit addition.
  if (ext.ext_header_size < sizeof(pi::FvExtHeader) ||
      offset + uint64_t(ext.ext_header_size) > size) {
    return "extension header size " + Hex(ext.ext_header_size) + " is malformed";
  }
  return "";
}

}  // namespace

uint8_t FfsFileState(const pi::FfsFileHeader& file, bool erase_polarity) {
  // With polarity 1 a stored 0xF8 becomes 0x07, whose highest set bit is 0x04.
  uint8_t state = erase_polarity ? uint8_t(~file.state) : file.state;
  uint8_t highest = 0x80;
  while (highest != 0 && (state & highest) == 0) highest >>= 1;
  return highest;
}

uint32_t FfsHeaderSize(const pi::FfsFileHeader& file) {
  return (file.attributes & pi::FFS_ATTRIB_LARGE_FILE) ? sizeof(pi::FfsFileHeader2)
                                                       : sizeof(pi::FfsFileHeader);
}

// For a large file this reads beyond the 24-byte header, so Examine first makes sure that
// FfsHeaderSize bytes fit in the volume.
uint32_t FfsFileSize(const pi::FfsFileHeader& file) {
  if ((file.attributes & pi::FFS_ATTRIB_LARGE_FILE) == 0) return pi::Size24(file.size);
  return reinterpret_cast<const pi::FfsFileHeader2&>(file).extended_size;
}

std::string CheckVolumeHeader(const uint8_t* bytes, size_t size) {
  if (size < kMinimumHeaderLength) return "shorter than a volume header (" + Hex(size) + " bytes)";
  pi::FvHeader fv;
  memcpy(&fv, bytes, sizeof(fv));
  if (fv.signature != pi::FVH_SIGNATURE) return "no _FVH signature (" + Hex(fv.signature) + ")";
  if (fv.revision != kFvRevision) return "volume header revision " + Hex(fv.revision) + ", not 2";
  if (!SameGuid(fv.file_system_guid, kFirmwareFileSystem2Guid) &&
      !SameGuid(fv.file_system_guid, kFirmwareFileSystem3Guid)) {
    return "file system " + FormatGuid(fv.file_system_guid) + " is not FFS2 or FFS3";
  }
  // Has to come before the checksum, which reads header_length bytes.
  if (fv.header_length < kMinimumHeaderLength || fv.header_length % 2 != 0 ||
      fv.header_length > size) {
    return "header length " + Hex(fv.header_length) + " is malformed";
  }
  if (Sum16(bytes, fv.header_length) != 0) {
    return "header checksum wrong (16-bit sum " + Hex(Sum16(bytes, fv.header_length)) + ")";
  }
  if (fv.fv_length != size) {
    return "volume length " + Hex(fv.fv_length) + " differs from the " + Hex(size) + " bytes given";
  }
  return CheckExtHeader(fv, bytes, size);
}

void FirmwareVolume::ArenaFree::operator()(uint64_t* data) const { GuestArena::Get().Free(data); }

FirmwareVolume::FirmwareVolume(const uint8_t* bytes, size_t size)
    : data_(static_cast<uint64_t*>(GuestArena::Get().AllocateConst(size))),
      length_(uint32_t(size)) {
  memset(data_.get(), 0, (size + 15) & ~size_t(15));
  memcpy(data_.get(), bytes, size);
}

bool FirmwareVolume::erase_polarity() const {
  return (header()->attributes & pi::FVB2_ERASE_POLARITY) != 0;
}

uint32_t FirmwareVolume::first_file_offset() const {
  const pi::FvHeader& fv = *header();
  if (fv.ext_header_offset == 0) return AlignUp(fv.header_length, kFileAlignment);
  // The extension header need only be at an even offset: copy it out.
  pi::FvExtHeader ext;
  memcpy(&ext, bytes() + fv.ext_header_offset, sizeof(ext));
  // A 26-byte extension header at offset 74 ends at 100, which puts the first file at 104.
  return AlignUp(fv.ext_header_offset + ext.ext_header_size, kFileAlignment);
}

bool FirmwareVolume::Contains(const void* address) const {
  auto p = reinterpret_cast<const uint8_t*>(address);
  return p >= bytes() && p < bytes() + length_;
}

bool FirmwareVolume::Matches(const pi::FfsFileHeader& file, uint8_t type) const {
  if (type == pi::FV_FILETYPE_ALL) return file.type != pi::FV_FILETYPE_FFS_PAD;
  return file.type == type;
}

FirmwareVolume::Step FirmwareVolume::Examine(uint32_t offset, uint32_t* next) const {
  if (uint64_t(offset) + sizeof(pi::FfsFileHeader) > length_) return Step::kEnd;
  const uint8_t* at = bytes() + offset;
  const uint8_t erased = erase_polarity() ? 0xFF : 0x00;
  bool all_erased = true;
  for (size_t i = 0; i < sizeof(pi::FfsFileHeader); ++i) all_erased = all_erased && at[i] == erased;
  if (all_erased) return Step::kEnd;

  auto& file = *reinterpret_cast<const pi::FfsFileHeader*>(at);
  uint8_t state = FfsFileState(file, erase_polarity());
  // A header still under construction or marked invalid has no size to
  // trust: step over the header alone, as a real Foundation does.
  if (state == pi::FILE_HEADER_CONSTRUCTION || state == pi::FILE_HEADER_INVALID) {
    *next = offset + sizeof(pi::FfsFileHeader);
    return Step::kSkip;
  }
  uint32_t header_size = FfsHeaderSize(file);
  // A large-file header is 28 bytes, four more than the check at the top covered.
  if (uint64_t(offset) + header_size > length_) return Step::kEnd;
  uint32_t size = FfsFileSize(file);
  // A size below the header or past the volume end cannot be walked over:
  // the walk ends here instead of running off into whatever follows.
  if (size < header_size || uint64_t(offset) + size > length_) return Step::kEnd;
  *next = AlignUp(offset + size, kFileAlignment);
  // A file in another state, such as deleted, still has a usable size here, so the walk steps over
  // all of it.
  bool complete = state == pi::FILE_DATA_VALID || state == pi::FILE_MARKED_FOR_UPDATE;
  return complete ? Step::kFile : Step::kSkip;
}

pi::Status FirmwareVolume::FindNextFile(uint8_t type, const void* after,
                                        const pi::FfsFileHeader** found) const {
  uint32_t offset = first_file_offset();
  if (after != nullptr) {
    if (!Contains(after)) return pi::EFI_INVALID_PARAMETER;
    uint32_t at =
        uint32_t(reinterpret_cast<uintptr_t>(after) - reinterpret_cast<uintptr_t>(bytes()));
    // Examine overwrites offset with the position following `after`, but not until `at` has been
    // compared with the first file offset. A file that the walk would skip is still accepted as a
    // starting point.
    if (at < offset || at % kFileAlignment != 0 || Examine(at, &offset) == Step::kEnd) {
      return pi::EFI_INVALID_PARAMETER;
    }
  }
  // Every step moves forward by at least a file header, so the walk ends.
  for (;;) {
    uint32_t next = 0;
    Step step = Examine(offset, &next);
    if (step == Step::kEnd) return pi::EFI_NOT_FOUND;
    auto& file = *reinterpret_cast<const pi::FfsFileHeader*>(bytes() + offset);
    if (step == Step::kFile && Matches(file, type)) {
      *found = &file;
      return pi::EFI_SUCCESS;
    }
    // Rounding can put next past the end of the volume; Examine then answers kEnd.
    offset = next;
  }
}

}  // namespace sim
