// Firmware volume, FFS file and section header layouts.
#pragma once

#include "pi/pi_types.h"

namespace pi {

// The value is the four bytes 5F 46 56 48 in memory order, read as one little-endian integer.
inline constexpr uint32_t FVH_SIGNATURE = 0x4856465F;  // "_FVH"
// Tested in FvHeader.attributes; when set, erased flash reads as ones, which is why file state
// bytes are then stored complemented.
inline constexpr uint32_t FVB2_ERASE_POLARITY = 0x00000800;

struct FvBlockMapEntry {
  uint32_t num_blocks;
  uint32_t length;
};
static_assert(sizeof(FvBlockMapEntry) == 8);

struct FvHeader {
  uint8_t zero_vector[16];
  Guid file_system_guid;
  U64 fv_length;
  uint32_t signature;
  uint32_t attributes;
  uint16_t header_length;
  uint16_t checksum;  // 16-bit sum of the header is 0
  uint16_t ext_header_offset;
  uint8_t reserved;
  uint8_t revision;              // 2
  // Declared with one entry, but the real map may be longer, so sizeof(FvHeader) is not the header
  // size. One run plus the terminator gives 56 + 2 * 8 = 72 bytes; use header_length.
  FvBlockMapEntry block_map[1];  // terminated by {0, 0}
};
static_assert(offsetof(FvHeader, fv_length) == 32);
static_assert(offsetof(FvHeader, signature) == 40);
static_assert(offsetof(FvHeader, header_length) == 48);
static_assert(offsetof(FvHeader, revision) == 55);
static_assert(offsetof(FvHeader, block_map) == 56);

struct FvExtHeader {
  Guid fv_name;
  uint32_t ext_header_size;
};
static_assert(sizeof(FvExtHeader) == 20);

inline constexpr uint8_t FV_FILETYPE_RAW = 0x01;
inline constexpr uint8_t FV_FILETYPE_FREEFORM = 0x02;
inline constexpr uint8_t FV_FILETYPE_PEI_CORE = 0x04;
inline constexpr uint8_t FV_FILETYPE_PEIM = 0x06;
inline constexpr uint8_t FV_FILETYPE_FFS_PAD = 0xF0;

inline constexpr uint8_t FFS_ATTRIB_LARGE_FILE = 0x01;
inline constexpr uint8_t FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02;
inline constexpr uint8_t FFS_ATTRIB_FIXED = 0x04;
// A three-bit field in bits 3 to 5, not a single flag: mask, then shift right by 3.
inline constexpr uint8_t FFS_ATTRIB_DATA_ALIGNMENT = 0x38;
inline constexpr uint8_t FFS_ATTRIB_CHECKSUM = 0x40;

inline constexpr uint8_t FFS_FIXED_CHECKSUM = 0xAA;

// File state bits, as written with erase polarity 0; with polarity 1 the
// stored byte is the complement.
inline constexpr uint8_t FILE_HEADER_CONSTRUCTION = 0x01;
// State bits accumulate as a file is written, so the highest one set is the current state. A
// complete file has 0x01 | 0x02 | 0x04 = 0x07, stored as 0xF8 with polarity 1.
inline constexpr uint8_t FILE_HEADER_VALID = 0x02;
inline constexpr uint8_t FILE_DATA_VALID = 0x04;
inline constexpr uint8_t FILE_MARKED_FOR_UPDATE = 0x08;
inline constexpr uint8_t FILE_DELETED = 0x10;
inline constexpr uint8_t FILE_HEADER_INVALID = 0x20;

struct FfsFileHeader {
  Guid name;
  uint8_t header_checksum;
  uint8_t file_checksum;
  uint8_t type;
  uint8_t attributes;
  uint8_t size[3];  // 24-bit little-endian, header included
  uint8_t state;
};
static_assert(sizeof(FfsFileHeader) == 24);

// With the extended form the file's contents start at offset 28 instead of 24.
struct FfsFileHeader2 {
  FfsFileHeader base;  // size[] is 0xFFFFFF and attributes has LARGE_FILE
  uint32_t extended_size;
};
static_assert(sizeof(FfsFileHeader2) == 28);

inline constexpr uint8_t SECTION_COMPRESSION = 0x01;
inline constexpr uint8_t SECTION_GUID_DEFINED = 0x02;
inline constexpr uint8_t SECTION_PE32 = 0x10;
inline constexpr uint8_t SECTION_PIC = 0x11;
inline constexpr uint8_t SECTION_TE = 0x12;
inline constexpr uint8_t SECTION_DXE_DEPEX = 0x13;
inline constexpr uint8_t SECTION_VERSION = 0x14;
inline constexpr uint8_t SECTION_USER_INTERFACE = 0x15;
inline constexpr uint8_t SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
inline constexpr uint8_t SECTION_FREEFORM_SUBTYPE_GUID = 0x18;
inline constexpr uint8_t SECTION_RAW = 0x19;
inline constexpr uint8_t SECTION_PEI_DEPEX = 0x1B;

// Byte members only, so the struct needs no alignment or padding.
struct SectionHeader {
  uint8_t size[3];  // 24-bit little-endian, header included
  uint8_t type;
};
static_assert(sizeof(SectionHeader) == 4);

struct SectionHeader2 {
  SectionHeader base;  // size[] is 0xFFFFFF
  uint32_t extended_size;
};
static_assert(sizeof(SectionHeader2) == 8);

// Bytes 34 12 01 give 0x011234. A result of 0xFFFFFF is the marker for the extended header, not a
// length, so callers must check for it and take extended_size instead.
constexpr uint32_t Size24(const uint8_t s[3]) {
  return uint32_t(s[0]) | (uint32_t(s[1]) << 8) | (uint32_t(s[2]) << 16);
}

}  // namespace pi
