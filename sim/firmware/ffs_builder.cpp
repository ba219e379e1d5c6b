#include "sim/firmware/ffs_builder.h"

#include <string.h>

#include <stdexcept>
#include <string>

#include "sim/foundation/guid.h"

namespace sim::firmware {
namespace {

constexpr uint32_t kMax24 = 0xFFFFFF;
constexpr uint32_t kFileAlignment = 8;
constexpr uint32_t kSectionAlignment = 4;
constexpr uint8_t kFvRevision = 2;

// Requires a power of two, because the mask clears the low bits, and a sum that fits 32 bits.
// AlignUp(6, 4) is 9 & ~3 = 8; a value already aligned comes back unchanged.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// Subtracting 1 flips the lowest set bit and the zeros below it, so the AND is zero only for a
// single set bit: 24 & 23 leaves 16. Zero would pass that test and is excluded first.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Storing byte by byte fixes the order whatever the host's, and lets callers write at offsets that
// are not aligned for the type.
void Put16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

// Bits 24 and up are dropped silently, so callers must choose the large form before a size gets
// here.
void Put24(uint8_t* at, uint32_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
  at[2] = uint8_t(value >> 16);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, uint16_t(value));
  Put16(at + 2, uint16_t(value >> 16));
}

void Put64(uint8_t* at, uint64_t value) {
  Put32(at, uint32_t(value));
  Put32(at + 4, uint32_t(value >> 32));
}

// The first three fields are integers and are stored little-endian, while data4 is a byte array
// and keeps its order. A data1 of 0x1B2C3D4E is stored as 4E 3D 2C 1B.
void PutGuid(uint8_t* at, const pi::Guid& guid) {
  Put32(at, guid.data1);
  Put16(at + 4, guid.data2);
  Put16(at + 6, guid.data3);
  memcpy(at + 8, guid.data4, 8);
}

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

Bytes GuidBytes(const pi::Guid& guid) {
  Bytes bytes(16);
  PutGuid(bytes.data(), guid);
  return bytes;
}

// Appends the UTF-16 code unit of each code point of UTF-8 `text`.
void AppendUtf16(Bytes& to, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint8_t lead = uint8_t(text[i]);
    uint32_t code = 0;
    size_t length = 0;
    if (lead < 0x80) {
      code = lead, length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F, length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F, length = 3;
    } else {
      // Four-byte sequences end up here because their code points need two UTF-16 units. A
      // continuation byte standing where a lead byte belongs matches none of the patterns above
      // and is refused here too.
      throw std::invalid_argument("user interface name: only the basic multilingual plane");
    }
    // Must come before the loop below, which reads up to length - 1 bytes past the lead.
    if (i + length > text.size()) throw std::invalid_argument("user interface name: cut UTF-8");
    for (size_t k = 1; k < length; ++k) {
      uint8_t next = uint8_t(text[i + k]);
      if ((next & 0xC0) != 0x80) throw std::invalid_argument("user interface name: bad UTF-8");
      // Each continuation byte adds six low bits. C3 A9 starts as 3 and becomes 3 << 6 | 0x29 =
      // 0xE9.
      code = code << 6 | (next & 0x3F);
    }
    // A zero unit inside the name would end it early for a reader that stops at the terminator.
    // The two-byte form C0 80 also decodes to zero and is caught here.
    if (code == 0) throw std::invalid_argument("user interface name: embedded NUL");
    to.push_back(uint8_t(code));
    to.push_back(uint8_t(code >> 8));
    i += length;
  }
}

}  // namespace

// --- Sections ----------------------------------------------------------------

Bytes MakeSection(uint8_t type, const Bytes& body, bool force_large) {
  // Summed in 64 bits so that the 4 GiB check below sees the true total instead of a wrapped one.
  uint64_t small = sizeof(pi::SectionHeader) + uint64_t(body.size());
  // A section of exactly 0xFFFFFF bytes must already be large, since that value in the size field
  // is the marker for the large form.
  bool large = force_large || small >= kMax24;
  uint64_t total = large ? sizeof(pi::SectionHeader2) + uint64_t(body.size()) : small;
  if (total > UINT32_MAX) throw std::invalid_argument("section larger than 4 GiB");
  Bytes section(large ? sizeof(pi::SectionHeader2) : sizeof(pi::SectionHeader));
  Put24(section.data(), large ? kMax24 : uint32_t(total));
  section[3] = type;
  if (large) Put32(section.data() + 4, uint32_t(total));
  Append(section, body);
  return section;
}

// Tells the form from the stored size field, not from the length of the vector, so it also
// recognises a large header that was forced on a small body.
uint32_t SectionHeaderSize(const Bytes& section) {
  if (section.size() < sizeof(pi::SectionHeader)) throw std::invalid_argument("not a section");
  return pi::Size24(section.data()) == kMax24 ? sizeof(pi::SectionHeader2)
                                              : sizeof(pi::SectionHeader);
}

Bytes Pe32Section(const Bytes& image) { return MakeSection(pi::SECTION_PE32, image); }
Bytes TeSection(const Bytes& image) { return MakeSection(pi::SECTION_TE, image); }
Bytes PeiDepexSection(const Bytes& expression) {
  return MakeSection(pi::SECTION_PEI_DEPEX, expression);
}
Bytes DxeDepexSection(const Bytes& expression) {
  return MakeSection(pi::SECTION_DXE_DEPEX, expression);
}
Bytes RawSection(const Bytes& data) { return MakeSection(pi::SECTION_RAW, data); }

Bytes UserInterfaceSection(std::string_view name) {
  Bytes body;
  AppendUtf16(body, name);
  // The terminator is one UTF-16 unit, hence two bytes. An empty name still gives a body of these
  // two.
  body.push_back(0);
  body.push_back(0);
  return MakeSection(pi::SECTION_USER_INTERFACE, body);
}

Bytes GuidDefinedSection(const pi::Guid& definition, uint16_t attributes, const Bytes& contents) {
  // GUID (16), data offset (2), attributes (2) after the common header; the
  // data offset counts from the start of the section and so depends on the
  // form of the header.
  constexpr uint32_t kFields = 20;
  Bytes body = GuidBytes(definition);
  // Reserves four zero bytes after the GUID. They are filled in once MakeSection has settled the
  // header form, which depends on the length of the contents.
  body.resize(kFields);
  Append(body, contents);
  Bytes section = MakeSection(pi::SECTION_GUID_DEFINED, body);
  uint32_t header = SectionHeaderSize(section);
  // Gives 4 + 20 = 24 for a small header and 8 + 20 = 28 for a large one.
  Put16(section.data() + header + 16, uint16_t(header + kFields));
  Put16(section.data() + header + 18, attributes);
  return section;
}

Bytes FreeformSubtypeGuidSection(const pi::Guid& subtype, const Bytes& data) {
  Bytes body = GuidBytes(subtype);
  Append(body, data);
  return MakeSection(pi::SECTION_FREEFORM_SUBTYPE_GUID, body);
}

// Zero bytes between sections belong to no section. They are added only when something follows, so
// the last section ends the body without trailing fill.
void SectionList::AlignEnd() {
  bytes_.resize(AlignUp(uint32_t(bytes_.size()), kSectionAlignment), 0);
}

SectionList& SectionList::Add(const Bytes& section, uint32_t data_alignment) {
  if (!IsPowerOfTwo(data_alignment))
    throw std::invalid_argument("section alignment not a power of two");
  AlignEnd();
  // Alignments of 4 or less need no pad: the section starts on a 4-byte boundary and its header is
  // 4 or 8 bytes, so the data lands on one as well.
  if (data_alignment > kSectionAlignment) {
    uint32_t header = SectionHeaderSize(section);
    uint32_t start = uint32_t(bytes_.size());
    // It is the data that gets aligned, not the header. With the body at 8, a 4-byte header and
    // alignment 32, data is AlignUp(12, 32) = 32, so the section starts at 28 and a pad fills 8 to
    // 28.
    uint32_t data = AlignUp(start + header, data_alignment);
    // A pad section is at least its own header long.
    while (data - header != start && data - header - start < sizeof(pi::SectionHeader)) {
      data += data_alignment;
    }
    PadTo(data - header);
    // The offsets here count from the start of the body, so they hold in the volume only if the
    // file that carries the body is given at least this data alignment.
    if (data_alignment > alignment_) alignment_ = data_alignment;
  }
  Append(bytes_, section);
  return *this;
}

SectionList& SectionList::PadTo(uint32_t offset) {
  AlignEnd();
  uint32_t start = uint32_t(bytes_.size());
  if (offset == start) return *this;
  // The order matters: testing offset < start first keeps the unsigned subtraction after it from
  // wrapping.
  if (offset < start || offset - start < sizeof(pi::SectionHeader) || offset % kSectionAlignment) {
    throw std::invalid_argument("no room for a pad section before offset " +
                                std::to_string(offset));
  }
  // The pad's own header is part of the gap. A gap of 20 takes 16 zero bytes of body, and a gap of
  // 4 is a bare header.
  Append(bytes_, RawSection(Bytes(offset - start - sizeof(pi::SectionHeader), 0)));
  return *this;
}

// --- FFS files -----------------------------------------------------------------

uint8_t EncodeDataAlignment(uint32_t alignment) {
  if (!IsPowerOfTwo(alignment)) throw std::invalid_argument("data alignment not a power of two");
  static constexpr uint32_t kSmall[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  // The table rises, so the first entry that is large enough is the smallest. An alignment of 8
  // has no entry and becomes 16, index 1, which encodes as 0x08.
  for (uint8_t v = 0; v < 8; ++v) {
    if (alignment <= kSmall[v]) return uint8_t(v << 3);
  }
  for (uint8_t v = 0; v < 8; ++v) {
    // The second range doubles from 128 KiB with the same three index bits: 0x40000 is index 1,
    // giving 0x08 plus the extra bit.
    if (alignment <= (0x20000u << v)) return uint8_t(v << 3 | pi::FFS_ATTRIB_DATA_ALIGNMENT_2);
  }
  throw std::invalid_argument("data alignment above 16 MiB");
}

// Returns the alignment that was encoded, which can exceed the one asked for: 8 comes back as 16.
// The volume builder places files by this value.
uint32_t DecodeDataAlignment(uint8_t attributes) {
  static constexpr uint32_t kSmall[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  uint32_t v = (attributes & pi::FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  if (attributes & pi::FFS_ATTRIB_DATA_ALIGNMENT_2) return 0x20000u << v;
  return kSmall[v];
}

uint8_t FfsHeaderChecksum(const uint8_t* header, uint32_t header_size) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < header_size; ++i) {
    // Skipping the checksum's own byte gives the same result whether or not it is filled in.
    // Skipping the other two lets them be written later without recomputing.
    if (i == offsetof(pi::FfsFileHeader, header_checksum) ||
        i == offsetof(pi::FfsFileHeader, file_checksum) ||
        i == offsetof(pi::FfsFileHeader, state)) {
      continue;
    }
    sum = uint8_t(sum + header[i]);
  }
  return uint8_t(-sum);
}

Bytes MakeFfsFile(const FileOptions& options, const Bytes& data) {
  uint64_t small = sizeof(pi::FfsFileHeader) + uint64_t(data.size());
  // Unlike a section, a file of exactly 0xFFFFFF bytes stays small, because an attribute bit marks
  // the large form and no size value is reserved for it.
  bool large = options.force_large || small > kMax24;
  uint32_t header_size = large ? sizeof(pi::FfsFileHeader2) : sizeof(pi::FfsFileHeader);
  uint64_t total = header_size + uint64_t(data.size());
  if (total > UINT32_MAX) throw std::invalid_argument("file larger than 4 GiB");

  Bytes file(header_size);
  PutGuid(file.data(), options.name);
  file[offsetof(pi::FfsFileHeader, type)] = options.type;
  uint8_t attributes = EncodeDataAlignment(options.data_alignment);
  if (options.checksum) attributes |= pi::FFS_ATTRIB_CHECKSUM;
  if (large) attributes |= pi::FFS_ATTRIB_LARGE_FILE;
  file[offsetof(pi::FfsFileHeader, attributes)] = attributes;
  // The large form keeps the 24-bit size field zero; the size is in the
  // extended field that follows the header.
  if (large) {
    Put32(file.data() + offsetof(pi::FfsFileHeader2, extended_size), uint32_t(total));
  } else {
    Put24(file.data() + offsetof(pi::FfsFileHeader, size), uint32_t(total));
  }
  // Has to follow the name, type, attributes and size, all of which it sums. For a large file the
  // range includes the extended size.
  file[offsetof(pi::FfsFileHeader, header_checksum)] = FfsHeaderChecksum(file.data(), header_size);
  uint8_t data_sum = 0;
  for (uint8_t byte : data) data_sum = uint8_t(data_sum + byte);
  file[offsetof(pi::FfsFileHeader, file_checksum)] =
      options.checksum ? uint8_t(-data_sum) : pi::FFS_FIXED_CHECKSUM;
  // With erase polarity 1 a set state bit is stored as 0, so the default state 0x07 becomes 0xF8.
  file[offsetof(pi::FfsFileHeader, state)] =
      options.erase_polarity ? uint8_t(~options.state) : options.state;
  Append(file, data);
  return file;
}

Bytes MakePadFile(uint32_t total_size, bool erase_polarity) {
  if (total_size < sizeof(pi::FfsFileHeader))
    throw std::invalid_argument("pad file below a header");
  FileOptions options;
  options.type = pi::FV_FILETYPE_FFS_PAD;
  options.checksum = false;
  options.erase_polarity = erase_polarity;
  // The pad file's name is not looked at; all ones keeps it like erased flash.
  memset(&options.name, 0xFF, sizeof(options.name));
  uint32_t header = total_size > kMax24 ? sizeof(pi::FfsFileHeader2) : sizeof(pi::FfsFileHeader);
  return MakeFfsFile(options, Bytes(total_size - header, erase_polarity ? 0xFF : 0x00));
}

// --- Firmware volumes --------------------------------------------------------------

VolumeBuilder::VolumeBuilder(const VolumeOptions& options) : options_(options) {
  if (options.block_size == 0 || options.size == 0 || options.size % options.block_size != 0) {
    throw std::invalid_argument("volume size " + std::to_string(options.size) +
                                " is not a multiple of the block size");
  }
  if (options.size > kMaxVolumeSize) {
    throw std::invalid_argument("volume size " + std::to_string(options.size) +
                                " is above the 256 MiB a volume may have");
  }
  bool erased_ones = (options.attributes & pi::FVB2_ERASE_POLARITY) != 0;
  bytes_.assign(options.size, erased_ones ? 0xFF : 0x00);
  end_ = header_length();
  if (options.has_name) {
    // A pad file whose data is the extension header.
    Bytes ext(sizeof(pi::FvExtHeader));
    PutGuid(ext.data(), options.name);
    Put32(ext.data() + offsetof(pi::FvExtHeader, ext_header_size), sizeof(pi::FvExtHeader));
    FileOptions pad;
    pad.type = pi::FV_FILETYPE_FFS_PAD;
    pad.checksum = false;
    pad.erase_polarity = erased_ones;
    memset(&pad.name, 0xFF, sizeof(pad.name));
    Place(MakeFfsFile(pad, ext), end_);
  }
}

uint32_t VolumeBuilder::header_length() const {
  // The header, one block map entry and the terminating entry.
  return sizeof(pi::FvHeader) + sizeof(pi::FvBlockMapEntry);
}

// Checks only that the file fits. Order, gaps and alignment are up to the caller, and a call sets
// the end from this file alone.
void VolumeBuilder::Place(const Bytes& file, uint32_t offset) {
  if (uint64_t(offset) + file.size() > bytes_.size()) {
    throw std::invalid_argument("file of " + std::to_string(file.size()) + " bytes at offset " +
                                std::to_string(offset) + " does not fit the volume");
  }
  memcpy(bytes_.data() + offset, file.data(), file.size());
  end_ = AlignUp(offset + uint32_t(file.size()), kFileAlignment);
}

namespace {
uint32_t FileHeaderSize(const Bytes& file) {
  if (file.size() < sizeof(pi::FfsFileHeader)) throw std::invalid_argument("not an FFS file");
  return (file[offsetof(pi::FfsFileHeader, attributes)] & pi::FFS_ATTRIB_LARGE_FILE)
             ? sizeof(pi::FfsFileHeader2)
             : sizeof(pi::FfsFileHeader);
}
// Reads the attributes byte without a length check, so FileHeaderSize, which has one, must be
// called on the file first.
uint32_t FileAlignment(const Bytes& file) {
  return DecodeDataAlignment(file[offsetof(pi::FfsFileHeader, attributes)]);
}
}  // namespace

uint32_t VolumeBuilder::AddFile(const Bytes& file) {
  uint32_t header = FileHeaderSize(file);
  uint32_t alignment = FileAlignment(file);
  uint32_t offset = end_;
  if (alignment > kFileAlignment) {
    // Aligns the data and steps back over the header. From 0x50 with a 24-byte header and
    // alignment 16, the data goes to 0x70 and the file to 0x58. That gap of 8 cannot hold a pad
    // file, so the loop moves on to 0x68, a gap of 24.
    offset = AlignUp(end_ + header, alignment) - header;
    while (offset != end_ && offset - end_ < sizeof(pi::FfsFileHeader)) offset += alignment;
    // A 28-byte header before data aligned to 16 or more starts 4 bytes off an 8-byte boundary,
    // and adding the alignment never changes that. Such a file is therefore refused.
    if (offset % kFileAlignment != 0) {
      throw std::invalid_argument("data alignment " + std::to_string(alignment) +
                                  " cannot be met after a header of " + std::to_string(header) +
                                  " bytes at an 8-byte boundary");
    }
  }
  return AddFileAt(file, offset);
}

uint32_t VolumeBuilder::AddFileAt(const Bytes& file, uint32_t offset) {
  uint32_t header = FileHeaderSize(file);
  uint32_t alignment = FileAlignment(file);
  if (header == sizeof(pi::FfsFileHeader2) && !options_.ffs3) {
    throw std::invalid_argument("a large file needs an FFS3 volume");
  }
  if (offset % kFileAlignment != 0) {
    throw std::invalid_argument("file offset " + std::to_string(offset) + " is not 8-byte aligned");
  }
  if (offset < end_ || (offset != end_ && offset - end_ < sizeof(pi::FfsFileHeader))) {
    throw std::invalid_argument("file offset " + std::to_string(offset) +
                                " leaves no room for a pad file after offset " +
                                std::to_string(end_));
  }
  if ((offset + header) % alignment != 0) {
    throw std::invalid_argument("file data at offset " + std::to_string(offset + header) +
                                " breaks the file's stated alignment " + std::to_string(alignment));
  }
  // Place makes the same check, but here it runs before the pad file is written, so a refused file
  // leaves the builder as it was.
  if (uint64_t(offset) + file.size() > bytes_.size()) {
    throw std::invalid_argument("file of " + std::to_string(file.size()) + " bytes at offset " +
                                std::to_string(offset) + " does not fit the volume");
  }
  bool erased_ones = (options_.attributes & pi::FVB2_ERASE_POLARITY) != 0;
  // The pad ends at the requested offset, which is 8-byte aligned, so the end position then equals
  // that offset.
  if (offset != end_) Place(MakePadFile(offset - end_, erased_ones), end_);
  Place(file, offset);
  if (alignment > max_alignment_) max_alignment_ = alignment;
  return offset;
}

Bytes VolumeBuilder::Finish() const {
  // Works on a copy, so more files can be added and Finish called again.
  Bytes volume = bytes_;
  uint8_t* h = volume.data();
  uint32_t length = header_length();
  // Clears the erased fill so that fields not set below, the block map terminator among them, read
  // as zero.
  memset(h, 0, length);
  PutGuid(h + offsetof(pi::FvHeader, file_system_guid),
          options_.ffs3 ? kFirmwareFileSystem3Guid : kFirmwareFileSystem2Guid);
  Put64(h + offsetof(pi::FvHeader, fv_length), options_.size);
  Put32(h + offsetof(pi::FvHeader, signature), pi::FVH_SIGNATURE);
  // The attribute holds the exponent of the largest alignment: 4096 gives 12. The starting value
  // of 8 makes it at least 3.
  uint32_t log2 = 0;
  while ((1u << log2) < max_alignment_) ++log2;
  uint32_t attributes = (options_.attributes & ~kFvbAlignmentMask) | log2 << kFvbAlignmentShift;
  Put32(h + offsetof(pi::FvHeader, attributes), attributes);
  Put16(h + offsetof(pi::FvHeader, header_length), uint16_t(length));
  if (options_.has_name) {
    Put16(h + offsetof(pi::FvHeader, ext_header_offset),
          uint16_t(length + sizeof(pi::FfsFileHeader)));
  }
  h[offsetof(pi::FvHeader, revision)] = kFvRevision;
  Put32(h + offsetof(pi::FvHeader, block_map), options_.size / options_.block_size);
  Put32(h + offsetof(pi::FvHeader, block_map) + 4, options_.block_size);
  // The terminating block map entry stays zero.
  uint16_t sum = 0;
  // Runs after the other fields are set and while the checksum field is still zero, so storing the
  // negated sum brings the 16-bit words of the header to zero.
  for (uint32_t i = 0; i < length; i += 2) sum = uint16_t(sum + (h[i] | h[i + 1] << 8));
  Put16(h + offsetof(pi::FvHeader, checksum), uint16_t(-sum));
  return volume;
}

}  // namespace sim::firmware
