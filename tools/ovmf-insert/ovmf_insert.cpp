#include "tools/ovmf-insert/ovmf_insert.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "pi/pi_fv.h"
#include "sim/firmware/ffs_builder.h"
#include "sim/firmware/fv_parser.h"
#include "sim/foundation/guid.h"

namespace tools::ovmf {

namespace fw = sim::firmware;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

uint16_t Get16(const Bytes& b, size_t at) {
  if (at + 2 > b.size()) Fail("read past the end at " + Hex(at));
  return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t Get32(const Bytes& b, size_t at) {
  if (at + 4 > b.size()) Fail("read past the end at " + Hex(at));
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
void Put32(Bytes* b, size_t at, uint32_t value) {
  if (at + 4 > b->size()) Fail("write past the end at " + Hex(at));
  for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(value >> (8 * i));
}

uint32_t Align(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// --- PE32 ----------------------------------------------------------------

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint32_t kOptImageBase = 28;
constexpr uint32_t kOptSectionAlignment = 32;
constexpr uint32_t kOptEntryPoint = 16;
constexpr uint32_t kOptNumberOfRvaAndSizes = 92;
constexpr uint32_t kOptDataDirectories = 96;
constexpr uint32_t kBaseRelocDirectory = 5;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint16_t kRelAbsolute = 0;
constexpr uint16_t kRelHighLow = 3;

struct PeLayout {
  uint32_t optional = 0;  // offset of the optional header
  uint32_t sections = 0;  // offset of the section table
  uint16_t section_count = 0;
};

PeLayout ReadPeLayout(const Bytes& image) {
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') Fail("not a PE image (no MZ)");
  uint32_t pe = Get32(image, 0x3C);
  if (Get32(image, pe) != kPeSignature) Fail("not a PE image (no PE signature)");
  PeLayout layout;
  layout.section_count = Get16(image, pe + 4 + 2);
  uint16_t optional_size = Get16(image, pe + 4 + 16);
  layout.optional = pe + 4 + kCoffHeaderSize;
  layout.sections = layout.optional + optional_size;
  if (Get16(image, layout.optional) != kPe32Magic) Fail("not a PE32 (32-bit) image");
  if (layout.sections + uint64_t(layout.section_count) * kSectionHeaderSize > image.size())
    Fail("PE section table past the end of the image");
  return layout;
}

// The file offset of `rva`, through the section table (headers map 1:1).
uint32_t RvaToOffset(const Bytes& image, const PeLayout& layout, uint32_t rva) {
  for (uint16_t i = 0; i < layout.section_count; ++i) {
    uint32_t s = layout.sections + i * kSectionHeaderSize;
    uint32_t virtual_size = Get32(image, s + 8);
    uint32_t address = Get32(image, s + 12);
    uint32_t raw_size = Get32(image, s + 16);
    uint32_t raw = Get32(image, s + 20);
    uint32_t span = virtual_size > raw_size ? virtual_size : raw_size;
    if (rva >= address && rva - address < span) {
      if (rva - address >= raw_size) Fail("relocation target " + Hex(rva) + " has no file data");
      return raw + (rva - address);
    }
  }
  if (rva < layout.sections) return rva;
  Fail("RVA " + Hex(rva) + " is in no section");
}

}  // namespace

uint32_t Pe32ImageBase(const Bytes& image) {
  return Get32(image, ReadPeLayout(image).optional + kOptImageBase);
}
uint32_t Pe32EntryPoint(const Bytes& image) {
  return Get32(image, ReadPeLayout(image).optional + kOptEntryPoint);
}
uint32_t Pe32SectionAlignment(const Bytes& image) {
  return Get32(image, ReadPeLayout(image).optional + kOptSectionAlignment);
}

void RebasePe32(Bytes* image, uint32_t new_base) {
  PeLayout layout = ReadPeLayout(*image);
  uint32_t old_base = Get32(*image, layout.optional + kOptImageBase);
  uint32_t delta = new_base - old_base;
  if (Get32(*image, layout.optional + kOptNumberOfRvaAndSizes) <= kBaseRelocDirectory)
    Fail("PE image has no base relocation directory");
  uint32_t dir = layout.optional + kOptDataDirectories + kBaseRelocDirectory * 8;
  uint32_t rva = Get32(*image, dir);
  uint32_t size = Get32(*image, dir + 4);
  if (size != 0) {
    uint32_t at = RvaToOffset(*image, layout, rva);
    uint32_t end = at + size;
    if (end < at || end > image->size()) Fail("base relocations past the end of the image");
    while (at < end) {
      uint32_t page = Get32(*image, at);
      uint32_t block = Get32(*image, at + 4);
      if (block < 8 || block > end - at) Fail("bad base relocation block at " + Hex(at));
      for (uint32_t e = at + 8; e + 2 <= at + block; e += 2) {
        uint16_t entry = Get16(*image, e);
        uint16_t type = entry >> 12;
        if (type == kRelAbsolute) continue;
        if (type != kRelHighLow) Fail("unsupported base relocation type " + std::to_string(type));
        uint32_t target = RvaToOffset(*image, layout, page + (entry & 0x0FFF));
        Put32(image, target, Get32(*image, target) + delta);
      }
      at += block;
    }
  } else if (delta != 0) {
    Fail("PE image has no base relocations to move it");
  }
  Put32(image, layout.optional + kOptImageBase, new_base);
}

// --- xz ------------------------------------------------------------------

Bytes RunFilter(const std::vector<std::string>& argv, const Bytes& input) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0) Fail("pipe: " + std::string(strerror(errno)));
  if (pipe(from_child) != 0) Fail("pipe: " + std::string(strerror(errno)));
  pid_t pid = fork();
  if (pid < 0) Fail("fork: " + std::string(strerror(errno)));
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  // The writer runs beside the reader so that neither pipe fills up while
  // the other side waits.
  std::thread writer([fd = to_child[1], &input] {
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    close(fd);
  });
  Bytes output;
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = read(from_child[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.insert(output.end(), buffer, buffer + n);
  }
  close(from_child[0]);
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail("'" + argv[0] + "' failed (exit " +
         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")" +
         (WIFEXITED(status) && WEXITSTATUS(status) == 127 ? ": not installed?" : ""));
  }
  return output;
}

namespace {

constexpr uint32_t kLzmaHeaderSize = 13;  // properties, dictionary size, 64-bit unpacked size

Bytes LzmaDecode(const Bytes& packed, const std::string& xz) {
  if (packed.size() < kLzmaHeaderSize) Fail("LZMA data shorter than its header");
  return RunFilter({xz, "--format=lzma", "--decompress", "--stdout"}, packed);
}

// Encoded with the properties the firmware's own data uses (lc=3 lp=0 pb=2,
// 16 MiB dictionary); xz writes an unknown size (all ones) and an end
// marker, so the real size is stored in the header.
Bytes LzmaEncode(const Bytes& data, const std::string& xz) {
  Bytes packed = RunFilter(
      {xz, "--format=lzma", "--lzma1=preset=9,dict=16MiB,lc=3,lp=0,pb=2", "--stdout"}, data);
  if (packed.size() < kLzmaHeaderSize) Fail("xz wrote no LZMA header");
  uint64_t size = data.size();
  for (int i = 0; i < 8; ++i) packed[5 + i] = uint8_t(size >> (8 * i));
  return packed;
}

// --- the volumes -------------------------------------------------------------

struct Located {
  const fw::FileInfo* file = nullptr;
  const fw::SectionInfo* section = nullptr;
};

Located FindLzmaSection(const fw::VolumeInfo& volume) {
  for (const fw::FileInfo& file : volume.files) {
    for (const fw::SectionInfo& section : file.sections) {
      if (section.type == pi::SECTION_GUID_DEFINED && sim::SameGuid(section.guid, kLzmaSectionGuid))
        return {&file, &section};
    }
  }
  Fail("no LZMA-compressed section in the main volume");
}

fw::VolumeInfo ParseOrFail(const uint8_t* bytes, size_t size, const std::string& what) {
  fw::VolumeInfo volume = fw::ParseVolume(bytes, size);
  if (!volume.valid) {
    Fail(what + ": not a firmware volume" +
         (volume.problems.empty() ? std::string() : " (" + volume.problems.front() + ")"));
  }
  return volume;
}

// The PEI volume is the firmware volume image section holding the PEI core.
uint32_t FindPeiVolume(const Bytes& unpacked, fw::VolumeInfo* out) {
  std::vector<std::string> problems;
  std::vector<fw::SectionInfo> sections =
      fw::ParseSections(unpacked.data(), 0, uint32_t(unpacked.size()), &problems);
  for (const fw::SectionInfo& s : sections) {
    if (s.type != pi::SECTION_FIRMWARE_VOLUME_IMAGE) continue;
    fw::VolumeInfo volume = fw::ParseVolume(unpacked.data() + s.data_offset(), s.data_size());
    if (volume.valid && !volume.FilesOfType(pi::FV_FILETYPE_PEI_CORE).empty()) {
      *out = std::move(volume);
      return s.data_offset();
    }
  }
  Fail("no PEI volume (a volume with the PEI core) in the compressed section");
}

// Every PE32 module of the volume was linked to run at the volume's address
// plus its offset; that address is read back from them and must agree.
uint32_t VolumeRunAddress(const Bytes& unpacked, uint32_t volume_offset,
                          const fw::VolumeInfo& volume) {
  bool found = false;
  uint32_t address = 0;
  for (const fw::FileInfo& file : volume.files) {
    const fw::SectionInfo* pe = file.FindSection(pi::SECTION_PE32);
    if (pe == nullptr) continue;
    Bytes image(unpacked.begin() + volume_offset + pe->data_offset(),
                unpacked.begin() + volume_offset + pe->data_offset() + pe->data_size());
    uint32_t candidate = Pe32ImageBase(image) - pe->data_offset();
    if (found && candidate != address) {
      Fail("PE32 modules of the PEI volume disagree on its address (" + Hex(address) + " and " +
           Hex(candidate) + ")");
    }
    found = true;
    address = candidate;
  }
  if (!found) Fail("no PE32 module in the PEI volume to tell where it runs");
  return address;
}

const fw::FileInfo* FindFile(const fw::VolumeInfo& volume, const pi::Guid& name) {
  auto files = volume.FilesNamed(name);
  return files.empty() ? nullptr : files.front();
}

// Rewrites the apriori file with `name` appended to its list, growing it
// into the pad file that follows it (the files after that do not move: they
// run where they were linked).
void AppendToApriori(uint8_t* volume_bytes, const fw::VolumeInfo& volume, const pi::Guid& name) {
  const fw::FileInfo* apriori = FindFile(volume, kPeiAprioriFileGuid);
  if (apriori == nullptr) Fail("the PEI volume has no apriori file");
  const fw::SectionInfo* list = apriori->FindSection(pi::SECTION_RAW);
  if (list == nullptr || list->data_size() % sizeof(pi::Guid) != 0)
    Fail("the apriori file holds no list of names");
  fw::Bytes names(volume_bytes + list->data_offset(),
                  volume_bytes + list->data_offset() + list->data_size());
  for (size_t i = 0; i < names.size(); i += sizeof(pi::Guid)) {
    if (memcmp(names.data() + i, &name, sizeof(name)) == 0) Fail("the module is listed already");
  }
  names.insert(names.end(), reinterpret_cast<const uint8_t*>(&name),
               reinterpret_cast<const uint8_t*>(&name) + sizeof(name));

  fw::FileOptions options;
  options.name = kPeiAprioriFileGuid;
  options.type = apriori->type;
  options.checksum = (apriori->attributes & pi::FFS_ATTRIB_CHECKSUM) != 0;
  options.erase_polarity = volume.erase_polarity();
  fw::Bytes file = fw::MakeFfsFile(options, fw::RawSection(names));

  // The space up to the next file that is not a pad file.
  uint32_t start = apriori->offset;
  uint32_t limit = Align(start + apriori->size, 8);
  for (const fw::FileInfo& f : volume.files) {
    if (f.offset < limit) continue;
    if (f.offset != limit || f.type != pi::FV_FILETYPE_FFS_PAD) break;
    limit = Align(f.offset + f.size, 8);
  }
  uint32_t end = Align(start + uint32_t(file.size()), 8);
  uint32_t gap = limit - end;
  if (end > limit || (gap != 0 && gap < sizeof(pi::FfsFileHeader))) {
    Fail("no room after the apriori file to list one more module (" + Hex(limit - start) +
         " bytes, " + Hex(file.size()) + " needed)");
  }
  uint8_t erased = volume.erase_polarity() ? 0xFF : 0x00;
  memset(volume_bytes + start, erased, limit - start);
  memcpy(volume_bytes + start, file.data(), file.size());
  if (gap != 0) {
    fw::Bytes pad = fw::MakePadFile(gap, volume.erase_polarity());
    memcpy(volume_bytes + end, pad.data(), pad.size());
  }
}

// The module's file: dependency expression, the PE32 image at its alignment,
// the user interface name.
fw::Bytes ModuleFile(const InsertOptions& options, const fw::Bytes& image, uint32_t alignment,
                     bool erase_polarity) {
  fw::SectionList body;
  body.Add(fw::PeiDepexSection(fw::kDepexTrue));
  body.Add(fw::Pe32Section(image), alignment);
  if (!options.ui_name.empty()) body.Add(fw::UserInterfaceSection(options.ui_name));
  fw::FileOptions file;
  file.name = options.file_name;
  file.type = pi::FV_FILETYPE_PEIM;
  file.data_alignment = alignment;
  file.checksum = false;
  file.erase_polarity = erase_polarity;
  return fw::MakeFfsFile(file, body.bytes());
}

uint32_t Pe32DataOffsetInFile(const fw::Bytes& file, bool erase_polarity) {
  std::vector<std::string> problems;
  fw::FileInfo info = fw::ParseFfsFile(file.data(), file.size(), erase_polarity, &problems);
  const fw::SectionInfo* pe = info.FindSection(pi::SECTION_PE32);
  if (pe == nullptr) Fail("built module file has no PE32 section");
  return pe->data_offset();
}

}  // namespace

Bytes UnpackMainSection(const Bytes& code, const std::string& xz) {
  fw::VolumeInfo main = ParseOrFail(code.data(), code.size(), "CODE file");
  Located found = FindLzmaSection(main);
  const fw::SectionInfo& s = *found.section;
  return LzmaDecode(Bytes(code.begin() + s.data_offset(), code.begin() + s.offset + s.size), xz);
}

InsertResult InsertPeim(const Bytes& code, const Bytes& pe_image, const InsertOptions& options) {
  fw::VolumeInfo main = ParseOrFail(code.data(), code.size(), "CODE file");
  if (main.length > code.size()) Fail("main volume longer than the CODE file");
  Located found = FindLzmaSection(main);
  const fw::FileInfo& outer = *found.file;
  const fw::SectionInfo& section = *found.section;
  if (outer.sections.size() != 1) Fail("the compressed section's file holds other sections too");

  Bytes packed(code.begin() + section.data_offset(), code.begin() + section.offset + section.size);
  Bytes unpacked = LzmaDecode(packed, options.xz);
  uint64_t stated = 0;
  for (int i = 0; i < 8; ++i) stated |= uint64_t(packed[5 + i]) << (8 * i);
  if (stated != UINT64_MAX && stated != unpacked.size())
    Fail("LZMA header size " + Hex(stated) + " differs from the data " + Hex(unpacked.size()));

  fw::VolumeInfo pei;
  uint32_t pei_offset = FindPeiVolume(unpacked, &pei);
  uint8_t* pei_bytes = unpacked.data() + pei_offset;
  uint32_t run_address = VolumeRunAddress(unpacked, pei_offset, pei);
  if (FindFile(pei, options.file_name) != nullptr) Fail("the PEI volume has the module already");

  // Where the new file goes: the first place after the last file whose data
  // offset meets the image's alignment, with a pad file before it when that
  // is not right at the end of the files.
  uint32_t alignment = fw::DecodeDataAlignment(fw::EncodeDataAlignment(
      Pe32SectionAlignment(pe_image) < 8 ? 8 : Pe32SectionAlignment(pe_image)));
  uint32_t free = pei.free_offset;
  if (free % 8 != 0) Fail("PEI volume files end at an unaligned offset " + Hex(free));
  uint32_t at = free;
  while ((at + sizeof(pi::FfsFileHeader)) % alignment != 0 ||
         (at != free && at - free < sizeof(pi::FfsFileHeader))) {
    at += 8;
  }

  Bytes image = pe_image;
  fw::Bytes file = ModuleFile(options, image, alignment, pei.erase_polarity());
  uint32_t image_base = run_address + at + Pe32DataOffsetInFile(file, pei.erase_polarity());
  RebasePe32(&image, image_base);
  file = ModuleFile(options, image, alignment, pei.erase_polarity());
  if (at + file.size() > pei.length) {
    Fail("the module (" + Hex(file.size()) + " bytes) does not fit in the PEI volume's free space (" +
         Hex(pei.length - free) + " bytes)");
  }
  uint8_t erased = pei.erase_polarity() ? 0xFF : 0x00;
  for (uint32_t i = free; i < pei.length; ++i) {
    if (pei_bytes[i] != erased) Fail("PEI volume free space is not erased at " + Hex(i));
  }
  if (at != free) {
    fw::Bytes pad = fw::MakePadFile(at - free, pei.erase_polarity());
    memcpy(pei_bytes + free, pad.data(), pad.size());
  }
  memcpy(pei_bytes + at, file.data(), file.size());
  AppendToApriori(pei_bytes, pei, options.file_name);

  // Back into the main volume, in place of the old file.
  Bytes repacked = LzmaEncode(unpacked, options.xz);
  fw::Bytes new_section = fw::GuidDefinedSection(kLzmaSectionGuid, section.guided_attributes, repacked);
  if (fw::SectionHeaderSize(new_section) + 20 != section.header_size)
    Fail("repacked section header differs in size from the original");
  fw::FileOptions outer_options;
  outer_options.name = outer.name;
  outer_options.type = outer.type;
  outer_options.data_alignment = outer.data_alignment;
  outer_options.checksum = (outer.attributes & pi::FFS_ATTRIB_CHECKSUM) != 0;
  outer_options.erase_polarity = main.erase_polarity();
  fw::Bytes new_file = fw::MakeFfsFile(outer_options, new_section);

  uint32_t old_end = Align(outer.offset + outer.size, 8);
  if (main.free_offset != old_end) Fail("the compressed section's file is not the main volume's last");
  uint8_t main_erased = main.erase_polarity() ? 0xFF : 0x00;
  for (uint64_t i = old_end; i < main.length; ++i) {
    if (code[i] != main_erased) Fail("main volume free space is not erased at " + Hex(i));
  }
  if (outer.offset + new_file.size() > main.length) {
    Fail("the repacked section (" + Hex(new_file.size()) + " bytes) does not fit in the main volume");
  }
  InsertResult result;
  result.code = code;
  memset(result.code.data() + outer.offset, main_erased, old_end - outer.offset);
  memcpy(result.code.data() + outer.offset, new_file.data(), new_file.size());
  result.volume_address = run_address;
  result.volume_size = uint32_t(pei.length);
  result.file_offset = at;
  result.image_base = image_base;
  result.image_entry = image_base + Pe32EntryPoint(image);
  result.unpacked_size = uint32_t(unpacked.size());
  result.packed_size = uint32_t(repacked.size());
  result.volume_room = uint32_t(main.length - (outer.offset + new_file.size()));
  return result;
}

}  // namespace tools::ovmf
