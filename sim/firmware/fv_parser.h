// A walk of firmware volumes, FFS files and sections for tests and reports.
// It never reads outside the bytes it is given: every size taken from the
// input is checked against what encloses it, and what does not fit is
// reported as a problem (with its offset) instead of being followed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pi/pi_fv.h"
#include "pi/pi_types.h"

namespace sim::firmware {

struct SectionInfo {
  uint32_t offset = 0;       // from the start of the bytes parsed
  uint32_t header_size = 0;  // 4 or 8 (plus the GUID fields of GUID sections)
  uint32_t size = 0;         // header included
  uint8_t type = 0;
  pi::Guid guid{};  // GUID-defined and freeform subtype sections
  uint16_t guided_attributes = 0;
  std::string name;                   // user interface sections, as UTF-8
  std::vector<SectionInfo> children;  // GUID-defined sections needing no processing

  uint32_t data_offset() const { return offset + header_size; }
  uint32_t data_size() const { return size - header_size; }
};

struct FileInfo {
  uint32_t offset = 0;
  uint32_t header_size = 0;  // 24 or 28
  uint32_t size = 0;         // header included
  pi::Guid name{};
  uint8_t type = 0;
  uint8_t attributes = 0;
  uint8_t state = 0;  // highest state bit after undoing erase polarity
  uint32_t data_alignment = 1;
  bool header_checksum_ok = false;
  bool file_checksum_ok = false;
  std::vector<SectionInfo> sections;  // for file types made of sections

  uint32_t data_offset() const { return offset + header_size; }
  // The first section of `type`, searched depth first; null when none.
  const SectionInfo* FindSection(uint8_t type) const;
};

struct VolumeInfo {
  bool valid = false;  // the header was usable; files are listed only then
  uint64_t length = 0;
  uint32_t header_length = 0;
  uint32_t attributes = 0;
  pi::Guid file_system{};
  bool header_checksum_ok = false;
  bool has_name = false;
  pi::Guid name{};
  std::vector<pi::FvBlockMapEntry> block_map;  // without the terminator
  std::vector<FileInfo> files;                 // pad files included
  uint32_t free_offset = 0;                    // where the files end
  std::vector<std::string> problems;

  bool erase_polarity() const { return (attributes & pi::FVB2_ERASE_POLARITY) != 0; }
  // Files other than pad files with this name, in volume order.
  std::vector<const FileInfo*> FilesNamed(const pi::Guid& name) const;
  std::vector<const FileInfo*> FilesOfType(uint8_t type) const;
};

// Walks the volume at the start of `bytes`. Offsets are from `bytes`.
VolumeInfo ParseVolume(const uint8_t* bytes, size_t size);

// Parses one FFS file at the start of `bytes` (a bare file, as packed by a
// tool). Problems are appended to `problems`.
FileInfo ParseFfsFile(const uint8_t* bytes, size_t size, bool erase_polarity,
                      std::vector<std::string>* problems);

// Parses the sections in bytes[begin, end); offsets stay relative to `bytes`.
std::vector<SectionInfo> ParseSections(const uint8_t* bytes, uint32_t begin, uint32_t end,
                                       std::vector<std::string>* problems);

// A readable tree of the volume: header, then each file with its sections.
std::string DescribeVolume(const VolumeInfo& volume);
std::string DescribeFile(const FileInfo& file);

}  // namespace sim::firmware
