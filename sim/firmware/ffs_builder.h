// Builders for firmware file system contents: sections, FFS files, pad files
// and firmware volumes, as the PEI Foundation and outside FV tools read them.
// Every multi-byte field is stored little-endian. Builders throw
// std::invalid_argument for requests that cannot be encoded (a size past the
// largest form, an alignment no attribute can express, a file that does not
// fit where it was asked to go).
#pragma once

#include <stdint.h>

#include <string_view>
#include <vector>

#include "pi/pi_fv.h"
#include "pi/pi_types.h"

namespace sim::firmware {

using Bytes = std::vector<uint8_t>;

// The dependency expression that is always satisfied: TRUE, END.
inline const Bytes kDepexTrue = {0x06, 0x08};

// GUID-defined section attributes.
inline constexpr uint16_t kGuidedProcessingRequired = 0x0001;
inline constexpr uint16_t kGuidedAuthStatusValid = 0x0002;

// Firmware volume attributes a read-only, memory-mapped flash volume reports.
inline constexpr uint32_t kFvbReadEnabledCap = 0x00000002;
inline constexpr uint32_t kFvbReadStatus = 0x00000004;
inline constexpr uint32_t kFvbStickyWrite = 0x00000200;
inline constexpr uint32_t kFvbMemoryMapped = 0x00000400;
inline constexpr uint32_t kFvbAlignmentShift = 16;  // 2^n alignment in bits 20:16
inline constexpr uint32_t kFvbAlignmentMask = 0x001F0000;

// --- Sections --------------------------------------------------------------

// A section of `type` around `body`, with the 4-byte header, or the 8-byte
// large form (size field 0xFFFFFF, extended size after it) when the section
// does not fit 24 bits or `force_large` asks for it.
Bytes MakeSection(uint8_t type, const Bytes& body, bool force_large = false);
// Header size of a section as stored (4, or 8 for the large form).
uint32_t SectionHeaderSize(const Bytes& section);

Bytes Pe32Section(const Bytes& image);
Bytes TeSection(const Bytes& image);
Bytes PeiDepexSection(const Bytes& expression);
Bytes DxeDepexSection(const Bytes& expression);
Bytes RawSection(const Bytes& data);
// The name as NUL-terminated UTF-16LE; `name` is UTF-8 from the basic
// multilingual plane (anything else is refused).
Bytes UserInterfaceSection(std::string_view name);
// GUID, data offset and attributes, then `contents` (the encapsulated
// sections when no processing is required).
Bytes GuidDefinedSection(const pi::Guid& definition, uint16_t attributes, const Bytes& contents);
Bytes FreeformSubtypeGuidSection(const pi::Guid& subtype, const Bytes& data);

// The sections of a file body, each starting 4-byte aligned from the start
// of the body.
class SectionList {
 public:
  // Appends a section. With `data_alignment` > 4 (a power of two) the
  // section's data (what follows its header) is placed at a multiple of it
  // from the start of the body, by a raw pad section before it when needed.
  SectionList& Add(const Bytes& section, uint32_t data_alignment = 1);
  // Appends a raw pad section so that the next section starts at `offset`
  // from the start of the body. The gap must be 0 or at least a section
  // header.
  SectionList& PadTo(uint32_t offset);

  const Bytes& bytes() const { return bytes_; }
  // The largest data alignment asked for so far (1 when none).
  uint32_t required_alignment() const { return alignment_; }

 private:
  void AlignEnd();
  Bytes bytes_;
  uint32_t alignment_ = 1;
};

// --- FFS files --------------------------------------------------------------

// Data alignment attribute bits (0x38 and 0x02) for the smallest encodable
// alignment of at least `alignment`: 1, 16, 128, 512, 1K, 4K, 32K, 64K, then
// 128K to 16M. Throws above 16M or for a value that is not a power of two.
uint8_t EncodeDataAlignment(uint32_t alignment);
uint32_t DecodeDataAlignment(uint8_t attributes);

struct FileOptions {
  pi::Guid name{};
  uint8_t type = pi::FV_FILETYPE_FREEFORM;
  // Alignment of the file data (after the header), a power of two up to 16M.
  uint32_t data_alignment = 1;
  // With true, the file checksum covers the data; otherwise it is 0xAA.
  bool checksum = true;
  // Use the 28-byte header even when the size fits 24 bits.
  bool force_large = false;
  // State bits as with erase polarity 0 (header construction, header valid,
  // data valid); stored complemented when `erase_polarity` is set.
  uint8_t state = pi::FILE_HEADER_CONSTRUCTION | pi::FILE_HEADER_VALID | pi::FILE_DATA_VALID;
  bool erase_polarity = true;
};

// An FFS file: header with both checksums and the state byte, then `data`.
// The large-file header is used when header and data exceed 24 bits.
Bytes MakeFfsFile(const FileOptions& options, const Bytes& data);
// A pad file of exactly `total_size` bytes (at least 24) whose data is the
// erased value.
Bytes MakePadFile(uint32_t total_size, bool erase_polarity = true);

// The header checksum byte that makes the 8-bit sum of the header zero with
// the state and file checksum taken as zero; `header_size` is 24 or 28.
uint8_t FfsHeaderChecksum(const uint8_t* header, uint32_t header_size);

// --- Firmware volumes -------------------------------------------------------

// The largest volume the builder makes: a volume is built whole in memory,
// and 256 MiB is far above any flash (the module's is 9 MiB below 4 GiB).
inline constexpr uint32_t kMaxVolumeSize = 256u << 20;  // the message says "256 MiB"

struct VolumeOptions {
  uint32_t size = 0x10000;       // at most kMaxVolumeSize
  uint32_t block_size = 0x1000;  // the size must be a multiple of it
  bool ffs3 = false;             // FFS3 file system, needed for large files
  bool has_name = false;         // with true: an extension header naming the volume
  pi::Guid name{};
  uint32_t attributes = kFvbReadEnabledCap | kFvbReadStatus | kFvbStickyWrite | kFvbMemoryMapped |
                        pi::FVB2_ERASE_POLARITY;
};

// Places files in a volume. Files start 8-byte aligned; gaps are filled
// with pad files; free space holds the erased value. The extension header,
// when asked for, sits in the data of a pad file right after the header, so
// that walkers with and without knowledge of it see well-formed files.
class VolumeBuilder {
 public:
  explicit VolumeBuilder(const VolumeOptions& options);

  // Places `file` at the next 8-byte boundary after the files so far, moved
  // on (with a pad file before it) until its data offset in the volume is a
  // multiple of the data alignment its attributes state. Returns its offset.
  uint32_t AddFile(const Bytes& file);
  // Places `file` at exactly `offset` (8-byte aligned, at or after the end
  // of the files so far, and with a gap of 0 or room for a pad file). The
  // data offset must satisfy the file's stated alignment.
  uint32_t AddFileAt(const Bytes& file, uint32_t offset);

  // Offset where the next file could start.
  uint32_t end_offset() const { return end_; }
  uint32_t header_length() const;

  // The volume with its header and header checksum.
  Bytes Finish() const;

 private:
  void Place(const Bytes& file, uint32_t offset);
  VolumeOptions options_;
  Bytes bytes_;
  uint32_t end_ = 0;
  uint32_t max_alignment_ = 8;
};

}  // namespace sim::firmware
