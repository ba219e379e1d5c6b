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
#include "sim/firmware/pe_image.h"
#include "sim/foundation/guid.h"
#include "tools/fwimage/module_package.h"

namespace tools::ovmf {

namespace fw = sim::firmware;

namespace {

// Being noreturn lets functions that search and find nothing end with this call instead of a
// return value.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Rounds up to a multiple of a nonzero alignment, which need not be a power of two: Align(0x5D, 8)
// is 100 / 8 * 8 = 0x60. The sum must fit in 32 bits.
uint32_t Align(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

// --- xz ------------------------------------------------------------------

namespace {

// A command run with its standard input and output on pipes, the input
// written by a thread beside the reader so that neither pipe fills up while
// the other side waits. Whatever ends the reading (the end of the output,
// its limit, an exception), the destructor kills the command if it still
// runs, reaps it and joins the writer: no process or thread is left behind.
class Filter {
 public:
  Filter(const std::vector<std::string>& argv, const Bytes& input) : name_(argv.at(0)) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0) Fail("pipe: " + std::string(strerror(errno)));
    if (pipe(from_child) != 0) {
      close(to_child[0]);
      close(to_child[1]);
      Fail("pipe: " + std::string(strerror(errno)));
    }
    pid_ = fork();
    if (pid_ == 0) Exec(argv, to_child, from_child);
    close(to_child[0]);
    close(from_child[1]);
    output_fd_ = from_child[0];
    if (pid_ < 0) {
      close(to_child[1]);
      close(output_fd_);
      Fail("fork: " + std::string(strerror(errno)));
    }
    writer_ = std::thread(WriteAll, to_child[1], &input);
  }
  ~Filter() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Reap();
    }
    if (output_fd_ >= 0) close(output_fd_);
    if (writer_.joinable()) writer_.join();
  }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Reads the command's output, at most `limit` bytes of it; false (the
  // command then killed) when it has more.
  bool ReadOutput(size_t limit, Bytes* output) {
    uint8_t buffer[65536];
    for (;;) {
      ssize_t n = read(output_fd_, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      if (size_t(n) > limit - output->size()) return false;
      output->insert(output->end(), buffer, buffer + n);
    }
  }
  // Waits for the command's end; throws when it failed.
  void Finish() {
    close(output_fd_);
    output_fd_ = -1;
    writer_.join();
    const int status = Reap();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    Fail("'" + name_ + "' failed (exit " +
         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")" +
         (WIFEXITED(status) && WEXITSTATUS(status) == 127 ? ": not installed?" : ""));
  }

 private:
  [[noreturn]] static void Exec(const std::vector<std::string>& argv, const int to_child[2],
                                const int from_child[2]) {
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
  // Writes until done or the command stops reading (it ended, or was killed).
  static void WriteAll(int fd, const Bytes* input) {
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < input->size()) {
      ssize_t n = write(fd, input->data() + done, input->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    close(fd);
  }
  int Reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

  std::string name_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int output_fd_ = -1;
  std::thread writer_;
};

}  // namespace

Bytes RunFilter(const std::vector<std::string>& argv, const Bytes& input, size_t max_output,
                bool* cut) {
  Filter filter(argv, input);
  Bytes output;
  *cut = !filter.ReadOutput(max_output, &output);
  if (*cut) return output;  // the filter is killed as it goes
  filter.Finish();
  return output;
}

Bytes RunFilter(const std::vector<std::string>& argv, const Bytes& input) {
  bool cut = false;
  return RunFilter(argv, input, SIZE_MAX, &cut);
}

namespace {

constexpr uint32_t kLzmaHeaderSize = 13;  // properties, dictionary size, 64-bit unpacked size

uint64_t StatedSize(const Bytes& packed) {
  uint64_t stated = 0;
  for (int i = 0; i < 8; ++i) stated |= uint64_t(packed[5 + i]) << (8 * i);
  return stated;
}

// Unpacks at most the size the header states (all ones: not stated) and
// never more than `cap` bytes: a section that unpacks to more (a bomb: a
// few kilobytes that unpack to gigabytes) is refused before it is held.
Bytes LzmaDecode(const Bytes& packed, const std::string& xz, size_t cap) {
  if (packed.size() < kLzmaHeaderSize) Fail("LZMA data shorter than its header");
  const uint64_t stated = StatedSize(packed);
  if (stated != UINT64_MAX && stated > cap) {
    Fail("the LZMA header states " + Hex(stated) +
         " bytes unpacked, more than this tool unpacks (" + Hex(cap) + ")");
  }
  const size_t limit = stated == UINT64_MAX ? cap : size_t(stated);
  bool cut = false;
  Bytes unpacked =
      RunFilter({xz, "--format=lzma", "--decompress", "--stdout"}, packed, limit, &cut);
  if (cut && stated == UINT64_MAX) {
    Fail("the LZMA section unpacks to more than this tool unpacks (" + Hex(cap) + " bytes)");
  }
  if (cut || (stated != UINT64_MAX && stated != unpacked.size())) {
    Fail("LZMA header size " + Hex(stated) + " differs from the data" +
         (cut ? " (more)" : " " + Hex(unpacked.size())));
  }
  return unpacked;
}

// Encoded with the properties the firmware's own data uses (lc=3 lp=0 pb=2,
// 16 MiB dictionary); xz writes an unknown size (all ones) and an end
// marker, so the real size is stored in the header.
Bytes LzmaEncode(const Bytes& data, const std::string& xz) {
  Bytes packed = RunFilter(
      {xz, "--format=lzma", "--lzma1=preset=9,dict=16MiB,lc=3,lp=0,pb=2", "--stdout"}, data);
  if (packed.size() < kLzmaHeaderSize) Fail("xz wrote no LZMA header");
  uint64_t size = data.size();
  // The size is little-endian and follows one properties byte and four dictionary bytes. For
  // 0x12345 bytes, the field becomes 45 23 01 and five zeros.
  for (int i = 0; i < 8; ++i) packed[5 + i] = uint8_t(size >> (8 * i));
  return packed;
}

// --- the volumes -------------------------------------------------------------

struct Located {
  // Both pointers lead into the VolumeInfo that was searched, so they are good only while it lives
  // and its lists are unchanged.
  const fw::FileInfo* file = nullptr;
  const fw::SectionInfo* section = nullptr;
};

// Returns the first match in file order. The caller must keep the volume in a variable and not
// pass a temporary.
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
  // Problems in a volume that is still valid are let through; for an invalid one, the first
  // problem goes into the message.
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
  // Parse problems do not stop the search by themselves; it fails only when no section gives a
  // valid volume with a PEI core. The returned offset is where that volume starts in the unpacked
  // data.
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
  // A separate flag is needed because zero could be a computed address.
  bool found = false;
  uint32_t address = 0;
  for (const fw::FileInfo& file : volume.files) {
    const fw::SectionInfo* pe = file.FindSection(pi::SECTION_PE32);
    if (pe == nullptr) continue;
    Bytes image(unpacked.begin() + volume_offset + pe->data_offset(),
                unpacked.begin() + volume_offset + pe->data_offset() + pe->data_size());
    // Image base minus offset in the volume gives the volume's address: an image linked at
    // 0x820180 with its data at 0x180 puts the volume at 0x820000.
    uint32_t candidate = fwimage::ReadPe(image).image_base - pe->data_offset();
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

// Returns null when no file has the name and the first one when several do. The result points into
// the given volume.
const fw::FileInfo* FindFile(const fw::VolumeInfo& volume, const pi::Guid& name) {
  auto files = volume.FilesNamed(name);
  return files.empty() ? nullptr : files.front();
}

// Rewrites the apriori file with `name` appended to its list, growing it
// into the pad file that follows it (the files after that do not move: they
// run where they were linked).
void AppendToApriori(uint8_t* volume_bytes, const fw::VolumeInfo& volume, const pi::Guid& name) {
  // The parsed volume is the state before the module was copied in. Its offsets still hold,
  // because only the apriori file and the pad files right behind it are changed here.
  const fw::FileInfo* apriori = FindFile(volume, kPeiAprioriFileGuid);
  if (apriori == nullptr) Fail("the PEI volume has no apriori file");
  const fw::SectionInfo* list = apriori->FindSection(pi::SECTION_RAW);
  if (list == nullptr || list->data_size() % sizeof(pi::Guid) != 0)
    Fail("the apriori file holds no list of names");
  fw::Bytes names(volume_bytes + list->data_offset(),
                  volume_bytes + list->data_offset() + list->data_size());
  // A second entry for the same module is refused.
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
    // Only pad files that follow without a gap count as room. The first other file ends the
    // search, since it must stay where it is.
    if (f.offset != limit || f.type != pi::FV_FILETYPE_FFS_PAD) break;
    limit = Align(f.offset + f.size, 8);
  }
  uint32_t end = Align(start + uint32_t(file.size()), 8);
  uint32_t gap = limit - end;
  // What is left over must be nothing or big enough for a pad file's 24-byte header. With one
  // name, the file takes 24 + 4 + 16 = 0x2C bytes, 0x30 aligned; with two it takes 0x3C, 0x40
  // aligned. A 0x40-byte pad behind it then leaves a gap of 0x30, which is enough. The gap wraps
  // when end exceeds limit, but the first test already refuses that.
  if (end > limit || (gap != 0 && gap < sizeof(pi::FfsFileHeader))) {
    Fail("no room after the apriori file to list one more module (" + Hex(limit - start) +
         " bytes, " + Hex(file.size()) + " needed)");
  }
  uint8_t erased = volume.erase_polarity() ? 0xFF : 0x00;
  memset(volume_bytes + start, erased, limit - start);
  memcpy(volume_bytes + start, file.data(), file.size());
  // Erased bytes between files would read as the end of the file list and hide the files behind
  // them, so the rest becomes a pad file again.
  if (gap != 0) {
    fw::Bytes pad = fw::MakePadFile(gap, volume.erase_polarity());
    memcpy(volume_bytes + end, pad.data(), pad.size());
  }
}

}  // namespace

Bytes UnpackMainSection(const Bytes& code, const std::string& xz) {
  fw::VolumeInfo main = ParseOrFail(code.data(), code.size(), "CODE file");
  Located found = FindLzmaSection(main);
  const fw::SectionInfo& s = *found.section;
  return LzmaDecode(Bytes(code.begin() + s.data_offset(), code.begin() + s.offset + s.size), xz,
                    kMaxUnpackedSize);
}

namespace {

// The first offset from the end of the PEI volume's files at which a file
// of `alignment` has its data aligned, with room for a pad file before it
// when that is not right at the end.
uint32_t ModuleFileOffset(uint32_t free, uint32_t alignment) {
  if (free % 8 != 0) Fail("PEI volume files end at an unaligned offset " + Hex(free));
  uint32_t at = free;
  while ((at + sizeof(pi::FfsFileHeader)) % alignment != 0 ||
         (at != free && at - free < sizeof(pi::FfsFileHeader))) {
    at += 8;
  }
  return at;
}

struct Placed {
  uint32_t file_offset = 0;
  uint32_t image_base = 0;
  uint32_t image_entry = 0;
};

// Puts the module, rebased to where it lies, after the PEI volume's last
// file (a pad file before it up to its alignment) and lists it in the
// apriori file.
Placed PlaceModule(uint8_t* pei_bytes, const fw::VolumeInfo& pei, uint32_t run_address,
                   const Bytes& pe_image, const InsertOptions& options) {
  fw::Bytes file = fwimage::MakeModuleFile(pe_image, options.file_name, options.ui_name);
  std::vector<std::string> problems;
  const uint32_t alignment =
      fw::ParseFfsFile(file.data(), file.size(), pei.erase_polarity(), &problems).data_alignment;
  const uint32_t free = pei.free_offset;
  Placed placed;
  placed.file_offset = ModuleFileOffset(free, alignment);
  const uint32_t at = placed.file_offset;

  Bytes image = pe_image;
  placed.image_base = run_address + at + fwimage::ModuleImageOffset(file);
  fwimage::Rebase(image, placed.image_base);
  placed.image_entry = placed.image_base + fwimage::ReadPe(image).entry_rva;
  file = fwimage::MakeModuleFile(image, options.file_name, options.ui_name);
  if (at + file.size() > pei.length) {
    Fail("the module (" + Hex(file.size()) +
         " bytes) does not fit in the PEI volume's free space (" + Hex(pei.length - free) +
         " bytes)");
  }
  const uint8_t erased = pei.erase_polarity() ? 0xFF : 0x00;
  for (uint32_t i = free; i < pei.length; ++i) {
    if (pei_bytes[i] != erased) Fail("PEI volume free space is not erased at " + Hex(i));
  }
  if (at != free) {
    fw::Bytes pad = fw::MakePadFile(at - free, pei.erase_polarity());
    memcpy(pei_bytes + free, pad.data(), pad.size());
  }
  memcpy(pei_bytes + at, file.data(), file.size());
  AppendToApriori(pei_bytes, pei, options.file_name);
  return placed;
}

// The main volume's file of the compressed section, made again around
// `repacked` and written over the old one in a copy of `code`.
Bytes ReplaceOuterFile(const Bytes& code, const fw::VolumeInfo& main, const Located& found,
                       const Bytes& repacked, uint32_t* volume_room) {
  const fw::FileInfo& outer = *found.file;
  const fw::SectionInfo& section = *found.section;
  fw::Bytes new_section =
      fw::GuidDefinedSection(kLzmaSectionGuid, section.guided_attributes, repacked);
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
  if (main.free_offset != old_end)
    Fail("the compressed section's file is not the main volume's last");
  uint8_t main_erased = main.erase_polarity() ? 0xFF : 0x00;
  for (uint64_t i = old_end; i < main.length; ++i) {
    if (code[i] != main_erased) Fail("main volume free space is not erased at " + Hex(i));
  }
  if (outer.offset + new_file.size() > main.length) {
    Fail("the repacked section (" + Hex(new_file.size()) +
         " bytes) does not fit in the main volume");
  }
  Bytes out = code;
  memset(out.data() + outer.offset, main_erased, old_end - outer.offset);
  memcpy(out.data() + outer.offset, new_file.data(), new_file.size());
  *volume_room = uint32_t(main.length - (outer.offset + new_file.size()));
  return out;
}

}  // namespace

InsertResult InsertPeim(const Bytes& code, const Bytes& pe_image, const InsertOptions& options) {
  fw::VolumeInfo main = ParseOrFail(code.data(), code.size(), "CODE file");
  if (main.length > code.size()) Fail("main volume longer than the CODE file");
  Located found = FindLzmaSection(main);
  const fw::SectionInfo& section = *found.section;
  if (found.file->sections.size() != 1)
    Fail("the compressed section's file holds other sections too");

  Bytes packed(code.begin() + section.data_offset(), code.begin() + section.offset + section.size);
  Bytes unpacked = LzmaDecode(packed, options.xz, options.max_unpacked);
  fw::VolumeInfo pei;
  uint32_t pei_offset = FindPeiVolume(unpacked, &pei);
  uint32_t run_address = VolumeRunAddress(unpacked, pei_offset, pei);
  if (FindFile(pei, options.file_name) != nullptr) Fail("the PEI volume has the module already");
  const Placed placed =
      PlaceModule(unpacked.data() + pei_offset, pei, run_address, pe_image, options);

  // Back into the main volume, in place of the old file.
  Bytes repacked = LzmaEncode(unpacked, options.xz);
  InsertResult result;
  result.code = ReplaceOuterFile(code, main, found, repacked, &result.volume_room);
  result.volume_address = run_address;
  result.volume_size = uint32_t(pei.length);
  result.file_offset = placed.file_offset;
  result.image_base = placed.image_base;
  result.image_entry = placed.image_entry;
  result.unpacked_size = uint32_t(unpacked.size());
  result.packed_size = uint32_t(repacked.size());
  return result;
}

}  // namespace tools::ovmf
