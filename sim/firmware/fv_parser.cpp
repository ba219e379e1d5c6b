#include "sim/firmware/fv_parser.h"

#include <stdio.h>
#include <string.h>

#include "sim/firmware/ffs_builder.h"
#include "sim/foundation/guid.h"

namespace sim::firmware {
namespace {

// Largest value of a 24-bit size field. In a section header it says that the real size is in the
// 32-bit field that follows, so WalkSections compares with it before using the size.
constexpr uint32_t kMax24 = 0xFFFFFF;
constexpr uint8_t kFvRevision = 2;
constexpr size_t kMinimumHeaderLength = sizeof(pi::FvHeader) + sizeof(pi::FvBlockMapEntry);
// GUID-defined sections nest; hostile input could nest them deep enough to
// exhaust the stack, real volumes never go past a few levels.
constexpr int kMaxSectionDepth = 16;

// Works only for a power of two, since the mask clears the low bits: AlignUp(0x5C, 8) is 0x63 & ~7
// = 0x60. The 64-bit arithmetic keeps a 32-bit offset plus size from wrapping.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// Little-endian reads made byte by byte, so `at` needs no alignment and the host byte order does
// not matter. The caller must have checked the bounds.
uint16_t Get16(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }
// The upper half is widened before the shift; left as uint16_t it would be promoted to int, where
// 0x8000 << 16 does not fit.
uint32_t Get32(const uint8_t* at) { return Get16(at) | uint32_t(Get16(at + 2)) << 16; }
uint64_t Get64(const uint8_t* at) { return Get32(at) | uint64_t(Get32(at + 4)) << 32; }

pi::Guid GetGuid(const uint8_t* at) {
  pi::Guid guid;
  guid.data1 = Get32(at);
  guid.data2 = Get16(at + 4);
  guid.data3 = Get16(at + 6);
  memcpy(guid.data4, at + 8, 8);
  return guid;
}

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Types 0x02 to 0x0F are walked as sections. Raw files (0x01) and pad files (0xF0) fall outside
// the range and their contents are not interpreted.
bool HasSections(uint8_t type) { return type >= pi::FV_FILETYPE_FREEFORM && type <= 0x0F; }

// UTF-16LE up to the first NUL (or the end), as UTF-8.
std::string Utf16ToUtf8(const uint8_t* at, uint32_t size) {
  std::string text;
  for (uint32_t i = 0; i + 1 < size; i += 2) {
    uint32_t unit = Get16(at + i);
    if (unit == 0) break;
    if (unit < 0x80) {
      text += char(unit);
    } else if (unit < 0x800) {
      // Two bytes carry 5 and 6 bits: 0xE9 splits into 0x03 and 0x29 and becomes C3 A9.
      text += char(0xC0 | unit >> 6);
      text += char(0x80 | (unit & 0x3F));
    } else {
      text += char(0xE0 | unit >> 12);
      text += char(0x80 | ((unit >> 6) & 0x3F));
      text += char(0x80 | (unit & 0x3F));
    }
  }
  return text;
}

// Declared ahead because this and ParseSectionBody call each other, one depth further down each
// time.
std::vector<SectionInfo> WalkSections(const uint8_t* bytes, uint32_t begin, uint32_t end,
                                      std::vector<std::string>* problems, int depth);

// Fills the type-specific fields of `section`; false when they do not fit.
bool ParseSectionBody(const uint8_t* bytes, SectionInfo& section,
                      std::vector<std::string>* problems, int depth) {
  const uint8_t* at = bytes + section.offset;
  // The generic header, 4 or 8 bytes. WalkSections has checked that it fits in section.size, so
  // the subtraction for the user interface name cannot wrap.
  uint32_t common = section.header_size;
  switch (section.type) {
    case pi::SECTION_GUID_DEFINED: {
      if (section.size < common + 20) {
        problems->push_back("GUID-defined section at " + Hex(section.offset) + " too short");
        return false;
      }
      section.guid = GetGuid(at + common);
      uint16_t data_offset = Get16(at + common + 16);
      section.guided_attributes = Get16(at + common + 18);
      // The offset counts from the start of the section, so with a 4-byte header it is at least
      // 24. One equal to the section size is accepted and means empty contents.
      if (data_offset < common + 20 || data_offset > section.size) {
        problems->push_back("GUID-defined section at " + Hex(section.offset) + " has data offset " +
                            Hex(data_offset) + " outside it");
        return false;
      }
      // Makes data_offset() point at the wrapped data. For a section at 0x80 of size 0x40 with
      // data offset 0x18, the children are walked from 0x98 to 0xC0.
      section.header_size = data_offset;
      // Contents that need processing first are not plain sections yet, so they stay unopened and
      // `children` stays empty.
      if ((section.guided_attributes & kGuidedProcessingRequired) == 0) {
        // The outermost walk has depth 0, so sections at depths 0 to 15 are opened and one at
        // depth 16 is refused. The sections around it are still kept.
        if (depth >= kMaxSectionDepth) {
          problems->push_back("sections nested too deep at " + Hex(section.offset));
          return false;
        }
        section.children = WalkSections(bytes, section.offset + data_offset,
                                        section.offset + section.size, problems, depth + 1);
      }
      return true;
    }
    case pi::SECTION_FREEFORM_SUBTYPE_GUID:
      if (section.size < common + 16) {
        problems->push_back("freeform subtype section at " + Hex(section.offset) + " too short");
        return false;
      }
      section.guid = GetGuid(at + common);
      section.header_size = common + 16;
      return true;
    case pi::SECTION_USER_INTERFACE:
      section.name = Utf16ToUtf8(at + common, section.size - common);
      return true;
    default:
      return true;
  }
}

std::vector<SectionInfo> WalkSections(const uint8_t* bytes, uint32_t begin, uint32_t end,
                                      std::vector<std::string>* problems, int depth) {
  std::vector<SectionInfo> sections;
  uint64_t offset = begin;
  // Each step moves on by at least a section header.
  while (AlignUp(offset - begin, 4) + begin < end) {
    // Padding is counted from `begin`, not from `bytes`, because nested contents may start at an
    // unaligned offset. With begin 0x98 and a first section of size 6, the next starts at 0xA0.
    offset = begin + AlignUp(offset - begin, 4);
    if (offset + sizeof(pi::SectionHeader) > end) {
      problems->push_back("section header at " + Hex(offset) + " cut off by the end at " +
                          Hex(end));
      break;
    }
    const uint8_t* at = bytes + offset;
    SectionInfo section;
    section.offset = uint32_t(offset);
    section.type = at[3];
    section.size = pi::Size24(at);
    section.header_size = sizeof(pi::SectionHeader);
    if (section.size == kMax24) {
      if (offset + sizeof(pi::SectionHeader2) > end) {
        problems->push_back("large section header at " + Hex(offset) + " cut off");
        break;
      }
      section.size = Get32(at + 4);
      section.header_size = sizeof(pi::SectionHeader2);
    }
    // A size below the header, zero included, would stall the loop or step into the same header
    // again. The sum is 64-bit, so a size near 4 GiB cannot wrap back below `end`. Without a
    // usable size there is no next section to find.
    if (section.size < section.header_size || offset + section.size > end) {
      problems->push_back("section at " + Hex(offset) + " has size " + Hex(section.size) +
                          ", outside " + Hex(begin) + ".." + Hex(end));
      break;
    }
    // A section refused here is left out and ends the walk; the ones before it are still returned.
    if (!ParseSectionBody(bytes, section, problems, depth)) break;
    sections.push_back(std::move(section));
    offset += sections.back().size;
  }
  return sections;
}

bool AllBytes(const uint8_t* at, size_t size, uint8_t value) {
  for (size_t i = 0; i < size; ++i) {
    if (at[i] != value) return false;
  }
  return true;
}

// Parses the file at bytes[offset] inside bytes[0, limit). False when its
// header or size cannot be trusted to step over it.
bool ParseFileAt(const uint8_t* bytes, uint32_t offset, uint32_t limit, bool erase_polarity,
                 FileInfo* file, std::vector<std::string>* problems) {
  if (uint64_t(offset) + sizeof(pi::FfsFileHeader) > limit) {
    problems->push_back("file header at " + Hex(offset) + " cut off by the end at " + Hex(limit));
    return false;
  }
  const uint8_t* at = bytes + offset;
  file->offset = offset;
  file->name = GetGuid(at);
  file->type = at[offsetof(pi::FfsFileHeader, type)];
  file->attributes = at[offsetof(pi::FfsFileHeader, attributes)];
  file->data_alignment = DecodeDataAlignment(file->attributes);
  uint8_t state = erase_polarity ? uint8_t(~at[offsetof(pi::FfsFileHeader, state)])
                                 : at[offsetof(pi::FfsFileHeader, state)];
  // Finds the highest set bit, as a file's state moves on by setting further bits. With erase
  // polarity set, a stored 0xF8 inverts to 0x07 and the loop stops at 0x04. No set bit leaves 0.
  file->state = 0x80;
  while (file->state != 0 && (state & file->state) == 0) file->state >>= 1;
  // A header under construction or marked invalid has no size to trust:
  // only the header is stepped over.
  if (file->state == pi::FILE_HEADER_CONSTRUCTION || file->state == pi::FILE_HEADER_INVALID) {
    // Size equals header size, so the file has no data, and the next one is looked for right
    // behind the header. The checksum flags keep their false default.
    file->header_size = file->size = sizeof(pi::FfsFileHeader);
    return true;
  }
  bool large = (file->attributes & pi::FFS_ATTRIB_LARGE_FILE) != 0;
  file->header_size = large ? sizeof(pi::FfsFileHeader2) : sizeof(pi::FfsFileHeader);
  if (uint64_t(offset) + file->header_size > limit) {
    problems->push_back("large file header at " + Hex(offset) + " cut off");
    return false;
  }
  file->size = large ? Get32(at + offsetof(pi::FfsFileHeader2, extended_size))
                     : pi::Size24(at + offsetof(pi::FfsFileHeader, size));
  if (file->size < file->header_size || uint64_t(offset) + file->size > limit) {
    problems->push_back("file " + FormatGuid(file->name) + " at " + Hex(offset) + " has size " +
                        Hex(file->size) + ", outside the " + Hex(limit) + " bytes");
    return false;
  }
  file->header_checksum_ok =
      FfsHeaderChecksum(at, file->header_size) == at[offsetof(pi::FfsFileHeader, header_checksum)];
  uint8_t stored = at[offsetof(pi::FfsFileHeader, file_checksum)];
  if (file->attributes & pi::FFS_ATTRIB_CHECKSUM) {
    // The stored byte and the data must add up to 0 modulo 256: data 1, 2, 3 needs a stored 0xFA,
    // as 0xFA + 6 = 0x100.
    uint8_t sum = stored;
    for (uint32_t i = file->header_size; i < file->size; ++i) sum = uint8_t(sum + at[i]);
    file->file_checksum_ok = sum == 0;
  } else {
    file->file_checksum_ok = stored == pi::FFS_FIXED_CHECKSUM;
  }
  // A wrong checksum is reported without ending the walk, since the size already fits and still
  // leads to the next file.
  if (!file->header_checksum_ok) {
    problems->push_back("file " + FormatGuid(file->name) + " at " + Hex(offset) +
                        ": header checksum wrong");
  }
  if (!file->file_checksum_ok) {
    problems->push_back("file " + FormatGuid(file->name) + " at " + Hex(offset) +
                        ": data checksum wrong");
  }
  if (HasSections(file->type)) {
    file->sections =
        WalkSections(bytes, offset + file->header_size, offset + file->size, problems, 0);
  }
  return true;
}

// Reads entries up to the 0/0 terminator and compares the bytes they cover with the volume length.
// Header length must already be checked against the input, as it is the only bound here.
// Mismatches are reported but do not stop ParseVolume.
void CheckBlockMap(const uint8_t* bytes, VolumeInfo& volume) {
  uint64_t covered = 0;
  bool terminated = false;
  for (uint32_t at = offsetof(pi::FvHeader, block_map); at + 8 <= volume.header_length; at += 8) {
    pi::FvBlockMapEntry entry{Get32(bytes + at), Get32(bytes + at + 4)};
    if (entry.num_blocks == 0 && entry.length == 0) {
      terminated = true;
      break;
    }
    volume.block_map.push_back(entry);
    covered += uint64_t(entry.num_blocks) * entry.length;
  }
  if (!terminated) volume.problems.push_back("block map has no terminating entry in the header");
  if (covered != volume.length) {
    volume.problems.push_back("block map covers " + Hex(covered) + " bytes, the volume is " +
                              Hex(volume.length));
  }
}

// Reads the extension header and returns where the files start.
uint32_t FirstFileOffset(const uint8_t* bytes, uint32_t limit, VolumeInfo& volume) {
  uint32_t start = uint32_t(AlignUp(volume.header_length, 8));
  uint16_t ext_offset = Get16(bytes + offsetof(pi::FvHeader, ext_header_offset));
  if (ext_offset == 0) return start;
  // A bad extension header costs the volume its name only; the walk then starts right after the
  // volume header.
  if (ext_offset < volume.header_length || uint64_t(ext_offset) + sizeof(pi::FvExtHeader) > limit) {
    volume.problems.push_back("extension header offset " + Hex(ext_offset) + " outside the volume");
    return start;
  }
  uint32_t ext_size = Get32(bytes + ext_offset + offsetof(pi::FvExtHeader, ext_header_size));
  if (ext_size < sizeof(pi::FvExtHeader) || uint64_t(ext_offset) + ext_size > limit) {
    volume.problems.push_back("extension header size " + Hex(ext_size) + " is malformed");
    return start;
  }
  volume.has_name = true;
  volume.name = GetGuid(bytes + ext_offset);
  // Inside the data of a file at the start (the usual packing): walk from
  // that file. Otherwise the files follow the extension header.
  if (ext_offset >= start + sizeof(pi::FfsFileHeader)) return start;
  // With a header length of 0x48, an extension header at 0x60 or later leaves room for a 24-byte
  // file header before it, so the walk starts at 0x48. One at 0x48 of size 0x14 ends at 0x5C, and
  // files start at 0x60.
  return uint32_t(AlignUp(uint64_t(ext_offset) + ext_size, 8));
}

std::string FileTypeName(uint8_t type) {
  switch (type) {
    case 0x01:
      return "RAW";
    case 0x02:
      return "FREEFORM";
    case 0x03:
      return "SECURITY_CORE";
    case 0x04:
      return "PEI_CORE";
    case 0x05:
      return "DXE_CORE";
    case 0x06:
      return "PEIM";
    case 0x07:
      return "DRIVER";
    case 0x08:
      return "COMBINED_PEIM_DRIVER";
    case 0x09:
      return "APPLICATION";
    case 0x0B:
      return "FIRMWARE_VOLUME_IMAGE";
    case 0xF0:
      return "PAD";
    default:
      return "type " + Hex(type);
  }
}

std::string SectionTypeName(uint8_t type) {
  switch (type) {
    case 0x01:
      return "COMPRESSION";
    case 0x02:
      return "GUID_DEFINED";
    case 0x10:
      return "PE32";
    case 0x11:
      return "PIC";
    case 0x12:
      return "TE";
    case 0x13:
      return "DXE_DEPEX";
    case 0x14:
      return "VERSION";
    case 0x15:
      return "USER_INTERFACE";
    case 0x17:
      return "FIRMWARE_VOLUME_IMAGE";
    case 0x18:
      return "FREEFORM_SUBTYPE_GUID";
    case 0x19:
      return "RAW";
    case 0x1B:
      return "PEI_DEPEX";
    default:
      return "type " + Hex(type);
  }
}

// Expects the single bit that ParseFileAt isolates, not the raw state byte. Zero and bits without
// a name here are printed as numbers.
std::string StateName(uint8_t state) {
  switch (state) {
    case pi::FILE_HEADER_CONSTRUCTION:
      return "header-construction";
    case pi::FILE_HEADER_VALID:
      return "header-valid";
    case pi::FILE_DATA_VALID:
      return "data-valid";
    case pi::FILE_MARKED_FOR_UPDATE:
      return "marked-for-update";
    case pi::FILE_DELETED:
      return "deleted";
    case pi::FILE_HEADER_INVALID:
      return "header-invalid";
    default:
      return "state " + Hex(state);
  }
}

void DescribeSections(const std::vector<SectionInfo>& sections, int indent, std::string& out) {
  for (const SectionInfo& s : sections) {
    out += std::string(indent, ' ') + "section " + Hex(s.offset) + " " + SectionTypeName(s.type) +
           " size " + Hex(s.size) + " data at " + Hex(s.data_offset());
    if (s.type == pi::SECTION_GUID_DEFINED || s.type == pi::SECTION_FREEFORM_SUBTYPE_GUID) {
      out += " guid " + GuidName(s.guid);
    }
    if (s.type == pi::SECTION_USER_INTERFACE) out += " \"" + s.name + "\"";
    out += "\n";
    DescribeSections(s.children, indent + 2, out);
  }
}

// Tests a section before its children, and those before its next sibling. The pointer leads into
// the given vectors and is good only while they stay unchanged.
const SectionInfo* FindIn(const std::vector<SectionInfo>& sections, uint8_t type) {
  for (const SectionInfo& s : sections) {
    if (s.type == type) return &s;
    if (const SectionInfo* inner = FindIn(s.children, type)) return inner;
  }
  return nullptr;
}

}  // namespace

const SectionInfo* FileInfo::FindSection(uint8_t type) const { return FindIn(sections, type); }

// The pointers lead into `files`, so they must not outlive this VolumeInfo or a change to that
// vector.
std::vector<const FileInfo*> VolumeInfo::FilesNamed(const pi::Guid& wanted) const {
  std::vector<const FileInfo*> found;
  for (const FileInfo& file : files) {
    if (file.type != pi::FV_FILETYPE_FFS_PAD && SameGuid(file.name, wanted)) found.push_back(&file);
  }
  return found;
}

std::vector<const FileInfo*> VolumeInfo::FilesOfType(uint8_t type) const {
  std::vector<const FileInfo*> found;
  for (const FileInfo& file : files) {
    if (file.type == type) found.push_back(&file);
  }
  return found;
}

std::vector<SectionInfo> ParseSections(const uint8_t* bytes, uint32_t begin, uint32_t end,
                                       std::vector<std::string>* problems) {
  return WalkSections(bytes, begin, end, problems, 0);
}

// Returns whatever was decoded even when parsing fails, so callers must look at `problems` to
// tell. That pointer must not be null, as problems are appended without a check.
FileInfo ParseFfsFile(const uint8_t* bytes, size_t size, bool erase_polarity,
                      std::vector<std::string>* problems) {
  FileInfo file;
  uint32_t limit = size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
  ParseFileAt(bytes, 0, limit, erase_polarity, &file, problems);
  return file;
}

namespace {

// The header's fields, checksum, revision, length, block map and file
// system; false when the files cannot be walked.
bool ParseVolumeHeader(const uint8_t* bytes, size_t size, VolumeInfo& volume) {
  if (size < kMinimumHeaderLength) {
    volume.problems.push_back("shorter than a volume header (" + Hex(size) + " bytes)");
    return false;
  }
  if (Get32(bytes + offsetof(pi::FvHeader, signature)) != pi::FVH_SIGNATURE) {
    volume.problems.push_back("no _FVH signature");
    return false;
  }
  volume.length = Get64(bytes + offsetof(pi::FvHeader, fv_length));
  volume.header_length = Get16(bytes + offsetof(pi::FvHeader, header_length));
  volume.attributes = Get32(bytes + offsetof(pi::FvHeader, attributes));
  volume.file_system = GetGuid(bytes + offsetof(pi::FvHeader, file_system_guid));
  if (volume.header_length < kMinimumHeaderLength || volume.header_length % 2 != 0 ||
      volume.header_length > size) {
    volume.problems.push_back("header length " + Hex(volume.header_length) + " is malformed");
    return false;
  }
  uint16_t sum = 0;
  for (uint32_t i = 0; i < volume.header_length; i += 2) sum = uint16_t(sum + Get16(bytes + i));
  volume.header_checksum_ok = sum == 0;
  if (!volume.header_checksum_ok) volume.problems.push_back("header checksum wrong");
  if (bytes[offsetof(pi::FvHeader, revision)] != kFvRevision) {
    volume.problems.push_back("header revision " + Hex(bytes[offsetof(pi::FvHeader, revision)]));
  }
  if (volume.length < volume.header_length || volume.length > size) {
    volume.problems.push_back("volume length " + Hex(volume.length) + " does not fit the " +
                              Hex(size) + " bytes");
    return false;
  }
  CheckBlockMap(bytes, volume);
  const bool ffs3 = SameGuid(volume.file_system, kFirmwareFileSystem3Guid);
  if (!ffs3 && !SameGuid(volume.file_system, kFirmwareFileSystem2Guid)) {
    volume.problems.push_back("file system " + FormatGuid(volume.file_system) +
                              " is not FFS2/FFS3");
    return false;
  }
  return true;
}

// Files from the first one to the free space (or the first that cannot be
// stepped over), then whether the free space is erased.
void WalkFiles(const uint8_t* bytes, VolumeInfo& volume) {
  const bool ffs3 = SameGuid(volume.file_system, kFirmwareFileSystem3Guid);
  uint32_t limit = uint32_t(volume.length);
  uint8_t erased = volume.erase_polarity() ? 0xFF : 0x00;
  uint64_t offset = FirstFileOffset(bytes, limit, volume);
  bool reached_free_space = false;
  // Every step moves on by at least a file header.
  while (offset + sizeof(pi::FfsFileHeader) <= limit) {
    if (AllBytes(bytes + offset, sizeof(pi::FfsFileHeader), erased)) {
      reached_free_space = true;
      break;
    }
    FileInfo file;
    if (!ParseFileAt(bytes, uint32_t(offset), limit, volume.erase_polarity(), &file,
                     &volume.problems)) {
      break;
    }
    if (file.header_size == sizeof(pi::FfsFileHeader2) && !ffs3) {
      volume.problems.push_back("large file at " + Hex(offset) + " in an FFS2 volume");
    }
    if (file.type != pi::FV_FILETYPE_FFS_PAD && file.size > file.header_size &&
        file.data_offset() % file.data_alignment != 0) {
      volume.problems.push_back("file " + FormatGuid(file.name) + " data at " +
                                Hex(file.data_offset()) + " breaks its alignment " +
                                Hex(file.data_alignment));
    }
    offset = AlignUp(offset + file.size, 8);
    volume.files.push_back(std::move(file));
  }
  volume.free_offset = uint32_t(offset < limit ? offset : limit);
  if (reached_free_space &&
      !AllBytes(bytes + volume.free_offset, limit - volume.free_offset, erased)) {
    volume.problems.push_back("non-erased bytes in the free space after " +
                              Hex(volume.free_offset));
  }
}

}  // namespace

VolumeInfo ParseVolume(const uint8_t* bytes, size_t size) {
  VolumeInfo volume;
  if (!ParseVolumeHeader(bytes, size, volume)) return volume;
  volume.valid = true;
  WalkFiles(bytes, volume);
  return volume;
}

std::string DescribeFile(const FileInfo& f) {
  std::string out =
      "file " + Hex(f.offset) + " " + FileTypeName(f.type) + " " + GuidName(f.name) + " size " +
      Hex(f.size) + " " + StateName(f.state) + " data at " + Hex(f.data_offset()) + " align " +
      Hex(f.data_alignment) +
      (f.header_checksum_ok && f.file_checksum_ok ? " checksums ok" : " checksums BAD") + "\n";
  DescribeSections(f.sections, 2, out);
  return out;
}

std::string DescribeVolume(const VolumeInfo& v) {
  std::string out = "volume length " + Hex(v.length) + " " +
                    (SameGuid(v.file_system, kFirmwareFileSystem3Guid) ? "FFS3" : "FFS2") +
                    " attributes " + Hex(v.attributes) + " header " + Hex(v.header_length) +
                    (v.header_checksum_ok ? " checksum ok" : " checksum BAD");
  if (v.has_name) out += " name " + GuidName(v.name);
  out += "\n";
  for (const FileInfo& f : v.files) {
    std::string file = DescribeFile(f);
    // Indents each line of the file's text. This relies on DescribeFile ending with a newline:
    // without one, find() would return npos, end + 1 would wrap to 0 and the loop would start
    // over.
    for (size_t start = 0; start < file.size();) {
      size_t end = file.find('\n', start);
      out += "  " + file.substr(start, end + 1 - start);
      start = end + 1;
    }
  }
  out += "  free space from " + Hex(v.free_offset) + "\n";
  for (const std::string& p : v.problems) out += "problem: " + p + "\n";
  return out;
}

}  // namespace sim::firmware
