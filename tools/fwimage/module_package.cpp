#include "tools/fwimage/module_package.h"

#include <stddef.h>
#include <stdio.h>

#include <algorithm>
#include <map>

#include "sim/firmware/ffs_builder.h"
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
  // Builds a throwaway section list with an empty PE32 section. That section adds only its header,
  // so the list's length is the offset where image data would begin.
  SectionList probe;
  probe.Add(sim::firmware::PeiDepexSection(sim::firmware::kDepexTrue));
  probe.Add(sim::firmware::Pe32Section({}), alignment);
  return uint32_t(probe.bytes().size());
}

}  // namespace

pi::Guid CopyGuid(const pi::Guid& first, unsigned index) {
  pi::Guid guid = first;
  // Changes only the last byte, modulo 256, so indexes 0 to 255 give distinct names from one
  // starting GUID.
  guid.data4[7] = uint8_t(guid.data4[7] + index);
  return guid;
}

Bytes MakeModuleFile(const Bytes& image, const pi::Guid& name, const std::string& ui_name,
                     uint32_t image_data_offset) {
  uint32_t alignment = ImageAlignment(image);
  uint32_t smallest = SmallestImageOffset(alignment);
  if (image_data_offset == 0) image_data_offset = smallest;
  // An offset below the smallest would run into the dependency section, and one off the alignment
  // would misplace the image's sections. The offset 0 was already replaced by the smallest, so it
  // passes.
  if (image_data_offset < smallest || image_data_offset % alignment != 0) {
    throw std::invalid_argument("image offset " + Hex(image_data_offset) + " in the file data is " +
                                "below " + Hex(smallest) + " or not a multiple of " +
                                Hex(alignment));
  }
  SectionList sections;
  sections.Add(sim::firmware::PeiDepexSection(sim::firmware::kDepexTrue));
  // Pads to where the PE32 section header goes, not to the image itself. With a 4-byte header and
  // an image offset of 0x40, padding stops at 0x3C and the image starts at 0x40.
  sections.PadTo(image_data_offset - kSectionHeader);
  sections.Add(sim::firmware::Pe32Section(image));
  sections.Add(sim::firmware::UserInterfaceSection(ui_name));
  sim::firmware::FileOptions options;
  options.name = name;
  options.type = pi::FV_FILETYPE_PEIM;
  // The image's alignment inside the file data holds in the volume only if the data itself is
  // aligned there, so the file states this need in its attributes.
  options.data_alignment = alignment;
  return sim::firmware::MakeFfsFile(options, sections.bytes());
}

uint32_t ModuleImageOffset(const Bytes& file) {
  std::vector<std::string> problems;
  sim::firmware::FileInfo info =
      sim::firmware::ParseFfsFile(file.data(), file.size(), true, &problems);
  const sim::firmware::SectionInfo* pe32 = info.FindSection(pi::SECTION_PE32);
  // This is the only condition that throws here; the collected problems are not passed on.
  if (pe32 == nullptr) throw std::invalid_argument("the file has no PE32 section");
  return pe32->data_offset();
}

// Takes the copies by value because it rebases each image in its own buffer. The caller's images
// stay as they were.
Bytes BuildModuleVolume(const ModuleVolumeOptions& options, std::vector<ModuleCopy> copies) {
  if (copies.empty()) throw std::invalid_argument("no image to place");
  // Sorts indexes rather than copies, so that names and messages keep the caller's numbering.
  // Addresses 0xFFFF8A60 and 0xFFFF1000 give the order 1, 0: the second copy is placed first but
  // still gets index 1 in its GUID.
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
    // The first comparison keeps the unsigned subtraction in the second from wrapping. Only the
    // start address is tested here; an image that runs past the end is refused when the file is
    // added.
    if (copy.address < options.base || copy.address - options.base >= options.size) {
      throw std::invalid_argument(where + " is outside the volume " + Hex(options.base) + ".." +
                                  Hex(uint64_t(options.base) + options.size));
    }
    // Rebasing comes first because it also refuses an address that is not a multiple of the
    // section alignment, which the offset arithmetic below relies on.
    Rebase(copy.image, copy.address);
    uint32_t alignment = ImageAlignment(copy.image);
    // The file attribute can express only certain alignments, so encoding and decoding yields the
    // one the file will really carry. An image alignment of 0x20, for example, becomes 128.
    uint32_t file_alignment =
        sim::firmware::DecodeDataAlignment(sim::firmware::EncodeDataAlignment(alignment));
    // Offsets in the volume and addresses in memory share an alignment only when the base is a
    // multiple of it.
    if (options.base % file_alignment != 0) {
      throw std::invalid_argument("volume base " + Hex(options.base) + " is not a multiple of " +
                                  Hex(file_alignment));
    }
    // The image offset within the file data makes the data start land on
    // the file's stated alignment in the volume.
    uint32_t offset = copy.address - options.base;
    uint32_t smallest = SmallestImageOffset(alignment);
    // Keeps offset - smallest from wrapping in the next step.
    if (offset < smallest + kFileHeader) {
      throw std::invalid_argument(where + " leaves no room for the volume header and the file's");
    }
    // Adds just enough padding to put the data start on the file alignment. With offset 0x8A60,
    // smallest 0x20 and file alignment 0x80, the remainder of 0x8A40 is 0x40, so the image sits
    // 0x60 into the data and the data starts at 0x8A00.
    uint32_t data_offset = smallest + (offset - smallest) % file_alignment;
    // Padding can push the data offset above the smallest, so the room is tested again. With
    // smallest 0x20 and a 24-byte file header, offset 0x40 passes the first test (0x38) but needs
    // 0x58 here.
    if (offset < data_offset + kFileHeader) {
      throw std::invalid_argument(where + " leaves no room for the volume header and the file's");
    }
    Bytes file = MakeModuleFile(copy.image, CopyGuid(options.first_name, unsigned(index)),
                                options.ui_name, data_offset);
    // Steps back from the image over the padding and the file header. In the example above, 0x8A60
    // - 0x60 - 0x18 gives 0x89E8.
    uint32_t file_offset = offset - data_offset - kFileHeader;
    // Files arrive in ascending order, so comparing with the builder's end is enough to find an
    // overlap. Two copies with the same address are refused here too.
    if (file_offset < builder.end_offset()) {
      throw std::invalid_argument(where + " needs its file at volume offset " + Hex(file_offset) +
                                  ", inside what comes before (up to " + Hex(builder.end_offset()) +
                                  ")");
    }
    try {
      builder.AddFileAt(file, file_offset);
    } catch (const std::invalid_argument& e) {
      // Adds which copy failed, since the builder knows only offsets.
      throw std::invalid_argument(where + ": " + e.what());
    }
  }
  return builder.Finish();
}

// A section's characteristics: the hex, then the flags by name ("0x60000020
// CODE|EXECUTE|READ"), the alignment field as ALIGN_n.
std::string SectionFlagsText(uint32_t flags) {
  static constexpr struct {
    uint32_t bit;
    const char* name;
  } kFlags[] = {
      {0x00000008, "NO_PAD"},
      {0x00000020, "CODE"},
      {0x00000040, "INITIALIZED_DATA"},
      {0x00000080, "UNINITIALIZED_DATA"},
      {0x00000200, "LNK_INFO"},
      {0x00000800, "LNK_REMOVE"},
      {0x00001000, "LNK_COMDAT"},
      {0x00008000, "GPREL"},
      {0x01000000, "LNK_NRELOC_OVFL"},
      {0x02000000, "DISCARDABLE"},
      {0x04000000, "NOT_CACHED"},
      {0x08000000, "NOT_PAGED"},
      {0x10000000, "SHARED"},
      {0x20000000, "EXECUTE"},
      {0x40000000, "READ"},
      {0x80000000, "WRITE"},
  };
  std::string names;
  uint32_t rest = flags;
  for (const auto& f : kFlags) {
    if ((flags & f.bit) == 0) continue;
    names += (names.empty() ? "" : "|") + std::string(f.name);
    rest &= ~f.bit;
  }
  // Bits 23:20: the alignment of an object file's section, 2^(n-1) bytes.
  if (const uint32_t align = (flags >> 20) & 0xF; align != 0) {
    names += (names.empty() ? "ALIGN_" : "|ALIGN_") + std::to_string(1u << (align - 1));
    rest &= ~0x00F00000u;
  }
  if (rest != 0) names += (names.empty() ? "" : "|") + Hex(rest);
  return Hex(flags) + (names.empty() ? "" : " " + names);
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
           SectionFlagsText(s.characteristics) + "\n";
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

namespace {

uint32_t Le(const Bytes& b, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint32_t(b[offset + i]) << (8 * i);
  return value;
}

// Why the bytes are no PE32 image; empty when they are one: the "MZ"
// signature, e_lfanew inside the file, the "PE\0\0" signature there.
std::string NotPe32(const Bytes& b) {
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return "no \"MZ\" signature";
  const uint32_t pe = Le(b, 0x3C, 4);
  if (pe > b.size() - 4 || Le(b, pe, 4) != 0x00004550) return "no \"PE\" signature";
  return "";
}

// The same for a firmware volume: the "_FVH" signature and a header whose
// 16-bit words sum to 0.
std::string NotVolume(const Bytes& b) {
  if (b.size() < sizeof(pi::FvHeader) || Le(b, 40, 4) != pi::FVH_SIGNATURE)
    return "no \"_FVH\" signature";
  const uint32_t length = Le(b, 48, 2);
  if (length < sizeof(pi::FvHeader) || length > b.size() || length % 2 != 0)
    return "a header length outside the file";
  uint16_t sum = 0;
  for (uint32_t i = 0; i < length; i += 2) sum = uint16_t(sum + Le(b, i, 2));
  return sum == 0 ? "" : "a header checksum that does not sum to 0";
}

// The same for an FFS file: a header (of 24 bytes, or 28 for a large file)
// whose checksum byte is right and whose size lies inside the file.
std::string NotFfsFile(const Bytes& b) {
  if (b.size() < kFileHeader) return "shorter than a file header";
  const bool large = (b[offsetof(pi::FfsFileHeader, attributes)] & pi::FFS_ATTRIB_LARGE_FILE) != 0;
  const uint32_t header = large ? sizeof(pi::FfsFileHeader2) : kFileHeader;
  if (b.size() < header) return "shorter than a file header";
  if (sim::firmware::FfsHeaderChecksum(b.data(), header) !=
      b[offsetof(pi::FfsFileHeader, header_checksum)])
    return "a wrong header checksum";
  const uint32_t size = large ? Le(b, kFileHeader, 4) : Le(b, offsetof(pi::FfsFileHeader, size), 3);
  if (size < header || size > b.size()) return "a size outside the file";
  return "";
}

}  // namespace

ImageFileKind IdentifyImageFile(const Bytes& bytes, std::string* why_not) {
  const std::string pe = NotPe32(bytes);
  if (pe.empty()) return ImageFileKind::kPe32;
  const std::string volume = NotVolume(bytes);
  if (volume.empty()) return ImageFileKind::kVolume;
  const std::string file = NotFfsFile(bytes);
  if (file.empty()) return ImageFileKind::kFfsFile;
  if (why_not != nullptr) {
    *why_not = "not a PE32 image (" + pe + "), a firmware volume (" + volume +
               ") or an FFS file (" + file + ")";
  }
  return ImageFileKind::kNone;
}

std::string DescribeImageFile(const Bytes& bytes, bool have_base, uint32_t base) {
  std::string why_not;
  const ImageFileKind kind = IdentifyImageFile(bytes, &why_not);
  if (kind == ImageFileKind::kNone) throw ImageError(why_not);
  if (kind == ImageFileKind::kPe32) return DescribePe(bytes);
  if (kind == ImageFileKind::kVolume) {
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
