#include "sim/firmware/pe_image.h"

#include <stdio.h>

#include <algorithm>

namespace fwimage {
namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMagicPe32 = 0x010B;
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr uint32_t kBaseRelocDirectory = 5;
constexpr uint32_t kSectionHeaderSize = 40;

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

void Need(const Bytes& image, uint64_t offset, uint64_t length, const char* what) {
  if (offset + length > image.size()) {
    throw ImageError(std::string(what) + " at " + Hex(offset) + " lies past the end of the file (" +
                     Hex(image.size()) + " bytes)");
  }
}

uint16_t Get16(const Bytes& b, uint32_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t Get32(const Bytes& b, uint32_t at) {
  return Get16(b, at) | uint32_t(Get16(b, at + 2)) << 16;
}
void Put32(Bytes& b, uint32_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(value >> (8 * i));
}

}  // namespace

uint32_t PeInfo::SectionFileOffset(uint32_t rva, uint32_t length, const Bytes& image) const {
  for (const PeSection& s : sections) {
    if (rva >= s.virtual_address &&
        uint64_t(rva) + length <= uint64_t(s.virtual_address) + s.raw_size) {
      uint64_t offset = uint64_t(s.raw_offset) + (rva - s.virtual_address);
      Need(image, offset, length, "relocated data");
      if (offset < std::max(headers_end, size_of_headers)) {
        throw ImageError("RVA " + Hex(rva) + " of section " + s.name + " lies in the headers");
      }
      return uint32_t(offset);
    }
  }
  throw ImageError("RVA " + Hex(rva) + " is in no section's file data");
}

uint32_t PeInfo::FileOffset(uint32_t rva, uint32_t length, const Bytes& image) const {
  for (const PeSection& s : sections) {
    if (rva >= s.virtual_address &&
        uint64_t(rva) + length <= uint64_t(s.virtual_address) + s.raw_size) {
      return SectionFileOffset(rva, length, image);
    }
  }
  if (uint64_t(rva) + length <= size_of_headers) {
    Need(image, rva, length, "relocated data");
    return rva;
  }
  throw ImageError("RVA " + Hex(rva) + " is in no section's file data");
}

PeInfo ReadPe(const Bytes& image) {
  PeInfo pe;
  Need(image, 0, 0x40, "DOS header");
  if (image[0] != 'M' || image[1] != 'Z') throw ImageError("not a PE image (no MZ signature)");
  pe.pe_offset = Get32(image, 0x3C);
  Need(image, pe.pe_offset, 24, "PE header");
  if (Get32(image, pe.pe_offset) != 0x00004550)
    throw ImageError("no PE signature at " + Hex(pe.pe_offset));
  pe.machine = Get16(image, pe.pe_offset + 4);
  if (pe.machine != kMachineI386) throw ImageError("machine " + Hex(pe.machine) + " is not IA-32");
  uint16_t sections = Get16(image, pe.pe_offset + 6);
  uint16_t optional_size = Get16(image, pe.pe_offset + 20);
  pe.characteristics = Get16(image, pe.pe_offset + 22);
  pe.optional_offset = pe.pe_offset + 24;
  uint32_t o = pe.optional_offset;
  Need(image, o, optional_size, "optional header");
  if (optional_size < 96 || Get16(image, o) != kMagicPe32)
    throw ImageError("not a PE32 optional header");
  pe.entry_rva = Get32(image, o + 16);
  pe.image_base = Get32(image, o + kImageBaseField);
  pe.section_alignment = Get32(image, o + 32);
  pe.file_alignment = Get32(image, o + 36);
  pe.size_of_image = Get32(image, o + 56);
  pe.size_of_headers = Get32(image, o + 60);
  pe.checksum = Get32(image, o + kChecksumField);
  uint32_t directories = Get32(image, o + 92);
  if (directories > kBaseRelocDirectory && optional_size >= 96 + 8 * (kBaseRelocDirectory + 1)) {
    pe.reloc_rva = Get32(image, o + 96 + 8 * kBaseRelocDirectory);
    pe.reloc_size = Get32(image, o + 96 + 8 * kBaseRelocDirectory + 4);
  }
  uint32_t table = o + optional_size;
  Need(image, table, uint64_t(sections) * kSectionHeaderSize, "section table");
  pe.headers_end = table + uint32_t(sections) * kSectionHeaderSize;
  for (uint16_t i = 0; i < sections; ++i) {
    uint32_t at = table + i * kSectionHeaderSize;
    PeSection s;
    for (int c = 0; c < 8 && image[at + c] != 0; ++c) s.name += char(image[at + c]);
    s.virtual_size = Get32(image, at + 8);
    s.virtual_address = Get32(image, at + 12);
    s.raw_size = Get32(image, at + 16);
    s.raw_offset = Get32(image, at + 20);
    s.characteristics = Get32(image, at + 36);
    pe.sections.push_back(s);
  }
  return pe;
}

std::vector<Relocation> ReadRelocations(const Bytes& image, const PeInfo& pe) {
  if (pe.characteristics & kRelocsStripped) {
    throw ImageError("the image's relocations were stripped: it cannot be rebased");
  }
  if (pe.reloc_size == 0)
    throw ImageError("the image has no base relocations: it cannot be rebased");
  uint32_t start = pe.FileOffset(pe.reloc_rva, pe.reloc_size, image);
  std::vector<Relocation> relocations;
  // Blocks: page RVA, block size (header included), then 16-bit entries of
  // type (high 4 bits) and page offset.
  for (uint32_t at = 0; at < pe.reloc_size;) {
    if (pe.reloc_size - at < 8) throw ImageError("relocation block header cut off at " + Hex(at));
    uint32_t page = Get32(image, start + at);
    uint32_t size = Get32(image, start + at + 4);
    if (size < 8 || size % 2 != 0 || size > pe.reloc_size - at) {
      throw ImageError("relocation block at " + Hex(at) + " has size " + Hex(size));
    }
    for (uint32_t e = 8; e < size; e += 2) {
      uint16_t entry = Get16(image, start + at + e);
      const uint64_t rva = uint64_t(page) + (entry & 0x0FFF);
      Relocation r{uint32_t(rva), uint16_t(entry >> 12)};
      if (r.type != kRelocAbsolute && r.type != kRelocHighLow) {
        throw ImageError("relocation type " + std::to_string(r.type) + " at RVA " + Hex(rva) +
                         " is not supported (only HIGHLOW and ABSOLUTE)");
      }
      if (r.type == kRelocHighLow && rva + 4 > 0x100000000ull) {
        throw ImageError("relocation at page RVA " + Hex(page) + " offset " + Hex(entry & 0x0FFF) +
                         " passes 4 GiB");
      }
      relocations.push_back(r);
    }
    at += size;
  }
  return relocations;
}

uint32_t PeChecksum(const Bytes& image, const PeInfo& pe) {
  uint32_t field = pe.optional_offset + kChecksumField;
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    if (i >= field && i < field + 4) continue;
    uint32_t word = image[i] | (i + 1 < image.size() ? image[i + 1] << 8 : 0);
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + image.size());
}

std::vector<uint32_t> Rebase(Bytes& image, uint32_t address) {
  PeInfo pe = ReadPe(image);
  std::vector<Relocation> relocations = ReadRelocations(image, pe);
  if (pe.section_alignment == 0 || address % pe.section_alignment != 0) {
    throw ImageError("address " + Hex(address) + " is not a multiple of the section alignment " +
                     Hex(pe.section_alignment));
  }
  if (uint64_t(address) + pe.size_of_image > 0x100000000ull) {
    throw ImageError("an image of " + Hex(pe.size_of_image) + " bytes at " + Hex(address) +
                     " would end above 4 GiB");
  }
  // Every word is found before any is changed, so a refused image is left
  // as it was.
  std::vector<uint32_t> changed;
  for (const Relocation& r : relocations) {
    if (r.type == kRelocHighLow) changed.push_back(pe.SectionFileOffset(r.rva, 4, image));
  }
  uint32_t delta = address - pe.image_base;
  for (uint32_t at : changed) Put32(image, at, Get32(image, at) + delta);
  Put32(image, pe.optional_offset + kImageBaseField, address);
  if (pe.checksum != 0) Put32(image, pe.optional_offset + kChecksumField, PeChecksum(image, pe));
  return changed;
}

void CheckExecuteInPlace(const Bytes& image, const PeInfo& pe) {
  for (const PeSection& s : pe.sections) {
    if (s.virtual_size == 0) continue;
    if (s.raw_offset != s.virtual_address) {
      throw ImageError("section " + s.name + " lies at file offset " + Hex(s.raw_offset) +
                       " but runs at RVA " + Hex(s.virtual_address) + ": not executable in place");
    }
    if (s.raw_size < s.virtual_size) {
      throw ImageError("section " + s.name + " needs " + Hex(s.virtual_size) +
                       " bytes but the file holds " + Hex(s.raw_size) +
                       ": not executable in place");
    }
    Need(image, s.raw_offset, s.virtual_size, ("section " + s.name).c_str());
  }
}

}  // namespace fwimage
