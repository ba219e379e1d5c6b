#include "tools/fwimage/module_package.h"

#include <stdio.h>

#include <algorithm>
#include <map>

#include "sim/firmware/fv_parser.h"
#include "sim/foundation/guid.h"

namespace fwimage {
namespace {

using sim::firmware::SectionList;

constexpr uint32_t kSectionHeader = sizeof(pi::SectionHeader);
constexpr uint32_t kFileHeader = sizeof(pi::FfsFileHeader);

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// The image's section alignment, once the headers show that the file can
// hold it: a power of two that every section's RVA is a multiple of and no
// larger than the file (the packing pads to it, so a header field alone must
// not decide how much is allocated).
uint32_t ImageAlignment(const Bytes& image) {
  PeInfo pe = ReadPe(image);
  uint32_t alignment = pe.section_alignment;
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    throw ImageError("section alignment " + Hex(alignment) + " is not a power of two");
  }
  if (alignment > image.size()) {
    throw ImageError("section alignment " + Hex(alignment) + " is larger than the image (" +
                     Hex(image.size()) + " bytes)");
  }
  for (const PeSection& s : pe.sections) {
    if (s.virtual_address % alignment != 0) {
      throw ImageError("section " + s.name + " at RVA " + Hex(s.virtual_address) +
                       " is not aligned to the section alignment " + Hex(alignment));
    }
  }
  CheckExecuteInPlace(image, pe);
  return alignment < 4 ? 4 : alignment;
}

// The smallest data offset for the image: after the dependency section,
// aligned, with room for a pad section when one is needed.
uint32_t SmallestImageOffset(uint32_t alignment) {
  SectionList probe;
  probe.Add(sim::firmware::PeiDepexSection(sim::firmware::kDepexTrue));
  probe.Add(sim::firmware::Pe32Section({}), alignment);
  return uint32_t(probe.bytes().size());
}

}  // namespace

pi::Guid CopyGuid(const pi::Guid& first, unsigned index) {
  pi::Guid guid = first;
  guid.data4[7] = uint8_t(guid.data4[7] + index);
  return guid;
}

Bytes MakeModuleFile(const Bytes& image, const pi::Guid& name, const std::string& ui_name,
                     uint32_t image_data_offset) {
  uint32_t alignment = ImageAlignment(image);
  uint32_t smallest = SmallestImageOffset(alignment);
  if (image_data_offset == 0) image_data_offset = smallest;
  if (image_data_offset < smallest || image_data_offset % alignment != 0) {
    throw std::invalid_argument("image offset " + Hex(image_data_offset) + " in the file data is " +
                                "below " + Hex(smallest) + " or not a multiple of " +
                                Hex(alignment));
  }
  SectionList sections;
  sections.Add(sim::firmware::PeiDepexSection(sim::firmware::kDepexTrue));
  sections.PadTo(image_data_offset - kSectionHeader);
  sections.Add(sim::firmware::Pe32Section(image));
  sections.Add(sim::firmware::UserInterfaceSection(ui_name));
  sim::firmware::FileOptions options;
  options.name = name;
  options.type = pi::FV_FILETYPE_PEIM;
  options.data_alignment = alignment;
  return sim::firmware::MakeFfsFile(options, sections.bytes());
}

uint32_t ModuleImageOffset(const Bytes& file) {
  std::vector<std::string> problems;
  sim::firmware::FileInfo info =
      sim::firmware::ParseFfsFile(file.data(), file.size(), true, &problems);
  const sim::firmware::SectionInfo* pe32 = info.FindSection(pi::SECTION_PE32);
  if (pe32 == nullptr) throw std::invalid_argument("the file has no PE32 section");
  return pe32->data_offset();
}

Bytes BuildModuleVolume(const ModuleVolumeOptions& options, std::vector<ModuleCopy> copies) {
  if (copies.empty()) throw std::invalid_argument("no image to place");
  std::vector<size_t> order(copies.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return copies[a].address < copies[b].address; });

  sim::firmware::VolumeOptions volume;
  volume.size = options.size;
  volume.block_size = options.block_size;
  sim::firmware::VolumeBuilder builder(volume);
  for (size_t index : order) {
    ModuleCopy& copy = copies[index];
    std::string where = "copy " + std::to_string(index + 1) + " at " + Hex(copy.address);
    if (copy.address < options.base || copy.address - options.base >= options.size) {
      throw std::invalid_argument(where + " is outside the volume " + Hex(options.base) + ".." +
                                  Hex(uint64_t(options.base) + options.size));
    }
    Rebase(copy.image, copy.address);
    uint32_t alignment = ImageAlignment(copy.image);
    uint32_t file_alignment =
        sim::firmware::DecodeDataAlignment(sim::firmware::EncodeDataAlignment(alignment));
    if (options.base % file_alignment != 0) {
      throw std::invalid_argument("volume base " + Hex(options.base) + " is not a multiple of " +
                                  Hex(file_alignment));
    }
    // The image offset within the file data makes the data start land on
    // the file's stated alignment in the volume.
    uint32_t offset = copy.address - options.base;
    uint32_t smallest = SmallestImageOffset(alignment);
    if (offset < smallest + kFileHeader) {
      throw std::invalid_argument(where + " leaves no room for the volume header and the file's");
    }
    uint32_t data_offset = smallest + (offset - smallest) % file_alignment;
    if (offset < data_offset + kFileHeader) {
      throw std::invalid_argument(where + " leaves no room for the volume header and the file's");
    }
    Bytes file = MakeModuleFile(copy.image, CopyGuid(options.first_name, unsigned(index)),
                                options.ui_name, data_offset);
    uint32_t file_offset = offset - data_offset - kFileHeader;
    if (file_offset < builder.end_offset()) {
      throw std::invalid_argument(where + " needs its file at volume offset " + Hex(file_offset) +
                                  ", inside what comes before (up to " + Hex(builder.end_offset()) +
                                  ")");
    }
    try {
      builder.AddFileAt(file, file_offset);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(where + ": " + e.what());
    }
  }
  return builder.Finish();
}

std::string DescribePe(const Bytes& image) {
  PeInfo pe = ReadPe(image);
  std::string out = "PE32 image, " + Hex(image.size()) + " bytes: ImageBase " + Hex(pe.image_base) +
                    ", entry RVA " + Hex(pe.entry_rva) + ", SizeOfImage " + Hex(pe.size_of_image) +
                    ", section alignment " + Hex(pe.section_alignment) + ", file alignment " +
                    Hex(pe.file_alignment) + "\n";
  for (const PeSection& s : pe.sections) {
    out += "  section " + s.name + " RVA " + Hex(s.virtual_address) + " size " +
           Hex(s.virtual_size) + " file " + Hex(s.raw_offset) + "+" + Hex(s.raw_size) + " flags " +
           Hex(s.characteristics) + "\n";
  }
  try {
    std::vector<Relocation> relocations = ReadRelocations(image, pe);
    size_t highlow = std::count_if(relocations.begin(), relocations.end(),
                                   [](const Relocation& r) { return r.type == kRelocHighLow; });
    out += "  base relocations: " + std::to_string(highlow) + " HIGHLOW, " +
           std::to_string(relocations.size() - highlow) + " ABSOLUTE\n";
  } catch (const ImageError& e) {
    out += "  base relocations: " + std::string(e.what()) + "\n";
  }
  return out;
}

std::string DescribeImageFile(const Bytes& bytes, bool have_base, uint32_t base) {
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return DescribePe(bytes);
  if (bytes.size() >= 44 && bytes[40] == '_' && bytes[41] == 'F' && bytes[42] == 'V' &&
      bytes[43] == 'H') {
    sim::firmware::VolumeInfo volume = sim::firmware::ParseVolume(bytes.data(), bytes.size());
    if (!have_base) base = uint32_t(0x100000000ull - volume.length);
    std::string out =
        "volume mapped at " + Hex(base) + "\n" + sim::firmware::DescribeVolume(volume);
    for (const sim::firmware::FileInfo& file : volume.files) {
      const sim::firmware::SectionInfo* pe32 = file.FindSection(pi::SECTION_PE32);
      if (pe32 == nullptr) continue;
      Bytes image(bytes.begin() + pe32->data_offset(), bytes.begin() + pe32->offset + pe32->size);
      uint32_t mapped = base + pe32->data_offset();
      try {
        PeInfo pe = ReadPe(image);
        out += "image of " + sim::GuidName(file.name) + " mapped at " + Hex(mapped) +
               ", ImageBase " + Hex(pe.image_base) +
               (pe.image_base == mapped ? " (runs in place)" : " (MISMATCH)") + "\n";
      } catch (const ImageError& e) {
        out += "image of " + sim::GuidName(file.name) + ": " + e.what() + "\n";
      }
    }
    return out;
  }
  std::vector<std::string> problems;
  sim::firmware::FileInfo file =
      sim::firmware::ParseFfsFile(bytes.data(), bytes.size(), true, &problems);
  std::string out = "FFS file\n" + sim::firmware::DescribeFile(file);
  for (const std::string& p : problems) out += "problem: " + p + "\n";
  return out;
}

}  // namespace fwimage
