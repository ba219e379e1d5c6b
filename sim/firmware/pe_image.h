// IA-32 PE32 images as the execute-in-place module is built: reading their
// headers and base relocations, and rebasing them to a new address.
// Errors are thrown as ImageError with a one-line message naming the fault.
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace fwimage {

using Bytes = std::vector<uint8_t>;

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Base relocation types this tool applies; every other type is refused.
inline constexpr uint16_t kRelocAbsolute = 0;  // padding, nothing to do
inline constexpr uint16_t kRelocHighLow = 3;   // a 32-bit address

struct PeSection {
  std::string name;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;
};

struct Relocation {
  uint32_t rva = 0;
  uint16_t type = 0;
};

struct PeInfo {
  uint32_t pe_offset = 0;        // of the "PE\0\0" signature
  uint32_t optional_offset = 0;  // of the optional header
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint32_t entry_rva = 0;
  uint32_t image_base = 0;
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t checksum = 0;
  uint32_t headers_end = 0;  // file offset past the section table
  uint32_t reloc_rva = 0;
  uint32_t reloc_size = 0;
  std::vector<PeSection> sections;

  // File offset of the byte at `rva`, or throws when no section or the
  // headers hold it in the file.
  uint32_t FileOffset(uint32_t rva, uint32_t length, const Bytes& image) const;
  // The same for data that must lie in a section: throws for the headers
  // (also when a section's file data claims them).
  uint32_t SectionFileOffset(uint32_t rva, uint32_t length, const Bytes& image) const;
};

// Offsets of fields the tool writes, from the start of the optional header.
inline constexpr uint32_t kImageBaseField = 28;
inline constexpr uint32_t kChecksumField = 64;

// Reads the headers of an IA-32 PE32 image; throws ImageError otherwise.
PeInfo ReadPe(const Bytes& image);

// The base relocations in order, ABSOLUTE entries included. Throws when the
// image has none (stripped or an empty directory), when a block is malformed,
// when an entry has a type other than HIGHLOW or ABSOLUTE, or when a HIGHLOW
// entry's page RVA plus offset passes 4 GiB.
std::vector<Relocation> ReadRelocations(const Bytes& image, const PeInfo& pe);

// The image checksum (16-bit one's-complement sum of the file with the
// checksum field taken as zero, plus the file length).
uint32_t PeChecksum(const Bytes& image, const PeInfo& pe);

// Rebases `image` to `address`: adds the difference to every HIGHLOW word,
// sets ImageBase and, when the image carries a checksum, refreshes it. The
// address must be a multiple of the section alignment and the image must end
// at or below 4 GiB, and every HIGHLOW word must lie in a section's file data
// (never in the headers): the image is left as it was otherwise. Returns the
// file offsets of the words it changed.
std::vector<uint32_t> Rebase(Bytes& image, uint32_t address);

// Throws unless the file can run where it lies: every section's data sits at
// its RVA in the file and holds the section's whole virtual size, so that
// mapping the file maps the image.
void CheckExecuteInPlace(const Bytes& image, const PeInfo& pe);

}  // namespace fwimage
