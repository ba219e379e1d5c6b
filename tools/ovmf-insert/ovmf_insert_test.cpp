// The insert tool on a small firmware built here the way the virtual
// machine's is laid out: a main volume whose one file holds an LZMA section
// with the PEI volume (apriori file, a pad file, the PEI core linked where the
// volume runs) and a second volume.
#include "tools/ovmf-insert/ovmf_insert.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "sim/firmware/ffs_builder.h"
#include "sim/firmware/fv_parser.h"
#include "sim/firmware/pe_image.h"
#include "sim/firmware/test_pe.h"
#include "sim/foundation/guid.h"

namespace {

namespace fw = sim::firmware;
using tools::ovmf::Bytes;

constexpr uint32_t kRunAddress = 0x00820000;
constexpr pi::Guid kCoreName = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
constexpr pi::Guid kListedName = {0x66666666, 0x7777, 0x8888, {9, 9, 0, 0, 0, 0, 0, 1}};
constexpr pi::Guid kOuterName = {
    0x9E21FD93, 0x9C72, 0x4C15, {0x8C, 0x4B, 0xE7, 0x7F, 0x1D, 0xB2, 0xD7, 0x92}};

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

// The image tool's small PE32 image, linked at 0x10000, of `size` bytes.
Bytes TinyPe(uint32_t size = 0) {
  Bytes image = fwimage::testing::MakeTestPe(fwimage::testing::TestPe());
  // Extra bytes are zeros behind the last section, and the headers stay as they were. A size below
  // the real one has no effect.
  if (size > image.size()) image.resize(size, 0);
  return image;
}

Bytes CoreFile(const Bytes& image) {
  fw::SectionList body;
  // The same alignment is used inside the file and for the file in the volume, so the image's
  // place in the volume is aligned as well.
  body.Add(fw::Pe32Section(image), 128);
  fw::FileOptions options;
  options.name = kCoreName;
  options.type = pi::FV_FILETYPE_PEI_CORE;
  options.data_alignment = 128;
  options.checksum = false;
  return fw::MakeFfsFile(options, body.bytes());
}

Bytes AprioriFile(const std::vector<pi::Guid>& names) {
  Bytes list(names.size() * sizeof(pi::Guid));
  // The list is just the GUIDs one after another, with no count or end mark, so its length comes
  // from the section size.
  memcpy(list.data(), names.data(), list.size());
  fw::FileOptions options;
  options.name = tools::ovmf::kPeiAprioriFileGuid;
  options.type = pi::FV_FILETYPE_FREEFORM;
  options.checksum = false;
  return fw::MakeFfsFile(options, fw::RawSection(list));
}

struct Layout {
  uint32_t pei_size = 0x8000;
  bool pad_after_apriori = true;  // else another file follows it at once
  // Zero bytes after the volumes in the compressed section (a bomb: they pack
  // to a few kilobytes) and the unpacked size the LZMA header states (all
  // ones, as xz writes it: not stated).
  uint32_t trailing_zeros = 0;
  uint64_t stated_size = UINT64_MAX;
};

// The PEI volume; the core is linked at the run address plus its offset.
Bytes PeiVolume(const Layout& layout) {
  fw::VolumeOptions options;
  options.size = layout.pei_size;
  options.block_size = 0x1000;
  options.has_name = true;
  Bytes core = CoreFile(TinyPe());
  uint32_t core_offset = 0;
  for (int pass = 0; pass < 2; ++pass) {
    fw::VolumeBuilder builder(options);
    builder.AddFile(AprioriFile({kListedName}));
    if (layout.pad_after_apriori) {
      builder.AddFile(fw::MakePadFile(0x40));
    } else {
      fw::FileOptions other;
      other.name = kListedName;
      builder.AddFile(fw::MakeFfsFile(other, fw::RawSection(Bytes(8, 0x5A))));
    }
    core_offset = pass == 0 ? builder.AddFile(core) : builder.AddFileAt(core, core_offset);
    if (pass == 1) return builder.Finish();
    std::vector<std::string> problems;
    fw::FileInfo info = fw::ParseFfsFile(core.data(), core.size(), true, &problems);
    Bytes image = TinyPe();
    fwimage::Rebase(image,
                    kRunAddress + core_offset + info.FindSection(pi::SECTION_PE32)->data_offset());
    core = CoreFile(image);
  }
  return {};
}

Bytes MainVolume(const Layout& layout) {
  Bytes unpacked = fw::RawSection(Bytes(0x78, 0));  // the 0x7C-byte lead-in
  Bytes pei = fw::MakeSection(pi::SECTION_FIRMWARE_VOLUME_IMAGE, PeiVolume(layout));
  unpacked.insert(unpacked.end(), pei.begin(), pei.end());
  fw::VolumeOptions dxe_options;
  dxe_options.size = 0x2000;
  Bytes dxe =
      fw::MakeSection(pi::SECTION_FIRMWARE_VOLUME_IMAGE, fw::VolumeBuilder(dxe_options).Finish());
  while (unpacked.size() % 4 != 0) unpacked.push_back(0);
  unpacked.insert(unpacked.end(), dxe.begin(), dxe.end());
  unpacked.resize(unpacked.size() + layout.trailing_zeros, 0);

  Bytes packed = tools::ovmf::RunFilter(
      {"xz", "--format=lzma", layout.trailing_zeros != 0 ? "-0" : "-6", "--stdout"}, unpacked);
  for (int i = 0; i < 8; ++i) packed[5 + i] = uint8_t(layout.stated_size >> (8 * i));
  fw::FileOptions outer;
  outer.name = kOuterName;
  outer.type = 0x0B;  // firmware volume image file
  outer.checksum = false;
  fw::VolumeOptions main_options;
  main_options.size = 0x40000;
  main_options.has_name = true;
  fw::VolumeBuilder main(main_options);
  main.AddFile(
      fw::MakeFfsFile(outer, fw::GuidDefinedSection(tools::ovmf::kLzmaSectionGuid,
                                                    fw::kGuidedProcessingRequired, packed)));
  return main.Finish();
}

fw::VolumeInfo PeiOf(const Bytes& unpacked, uint32_t* offset) {
  std::vector<std::string> problems;
  for (const fw::SectionInfo& s :
       fw::ParseSections(unpacked.data(), 0, uint32_t(unpacked.size()), &problems)) {
    if (s.type != pi::SECTION_FIRMWARE_VOLUME_IMAGE) continue;
    fw::VolumeInfo v = fw::ParseVolume(unpacked.data() + s.data_offset(), s.data_size());
    if (!v.FilesOfType(pi::FV_FILETYPE_PEI_CORE).empty()) {
      *offset = s.data_offset();
      return v;
    }
  }
  ADD_FAILURE() << "no PEI volume";
  return {};
}

class OvmfInsert : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running. The fixed path is only a probe; the tool
    // itself looks the command up on PATH.
    if (access("/usr/bin/xz", X_OK) != 0) GTEST_SKIP() << "xz is not installed (package xz-utils)";
  }
};

TEST_F(OvmfInsert, ModuleFollowsTheLastFileRebasedAlignedAndListedLast) {
  Bytes code = MainVolume(Layout());
  Bytes unpacked_before = tools::ovmf::UnpackMainSection(code);
  uint32_t pei_offset = 0;
  // Taken before the insertion, to compare the core's place and the end of the files later.
  fw::VolumeInfo before = PeiOf(unpacked_before, &pei_offset);

  tools::ovmf::InsertResult r = tools::ovmf::InsertPeim(code, TinyPe(), {});
  EXPECT_EQ(r.volume_address, kRunAddress);
  ASSERT_EQ(r.code.size(), code.size());
  // 0x48 bytes are the 56-byte fixed volume header and two 8-byte block map entries, the second of
  // which ends the map.
  EXPECT_TRUE(memcmp(r.code.data(), code.data(), 0x48) == 0) << "main volume header changed";

  // The section's LZMA header states the real size.
  fw::VolumeInfo main = fw::ParseVolume(r.code.data(), r.code.size());
  ASSERT_TRUE(main.valid);
  const fw::SectionInfo* lzma = main.files.back().FindSection(pi::SECTION_GUID_DEFINED);
  ASSERT_NE(lzma, nullptr);
  EXPECT_EQ(lzma->guided_attributes, fw::kGuidedProcessingRequired);
  const uint8_t* header = r.code.data() + lzma->data_offset();
  // The properties byte encodes (pb * 5 + lp) * 9 + lc, here (2 * 5 + 0) * 9 + 3 = 93 = 0x5D.
  EXPECT_EQ(header[0], 0x5D);
  EXPECT_EQ(Get32(header + 5), unpacked_before.size());
  // The upper half of the 64-bit size; it would be all ones if the unknown size had been left in
  // place.
  EXPECT_EQ(Get32(header + 9), 0u);

  Bytes unpacked = tools::ovmf::UnpackMainSection(r.code);
  // The module takes up free space inside the PEI volume, so the unpacked data must not grow.
  ASSERT_EQ(unpacked.size(), unpacked_before.size());
  fw::VolumeInfo pei = PeiOf(unpacked, &pei_offset);
  EXPECT_TRUE(pei.problems.empty()) << pei.problems.front();

  // No erased gap anywhere between the files; the core did not move.
  uint32_t expected = pei.header_length;
  for (const fw::FileInfo& f : pei.files) {
    // Each file has to start at the next multiple of 8 after the one before: an end at 0xAC calls
    // for a start at 0xB0.
    EXPECT_EQ(f.offset, (expected + 7) & ~7u);
    EXPECT_TRUE(f.header_checksum_ok);
    expected = f.offset + f.size;
  }
  const fw::FileInfo* core_before = before.FilesOfType(pi::FV_FILETYPE_PEI_CORE)[0];
  const fw::FileInfo* core = pei.FilesOfType(pi::FV_FILETYPE_PEI_CORE)[0];
  // The core is linked for its old place and would not run from another one.
  EXPECT_EQ(core->offset, core_before->offset);
  EXPECT_TRUE(memcmp(unpacked.data() + pei_offset + core->offset,
                     unpacked_before.data() + pei_offset + core->offset, core->size) == 0);

  auto ours = pei.FilesNamed(tools::ovmf::kPreMemBoardPeimFileGuid);
  ASSERT_EQ(ours.size(), 1u);
  const fw::FileInfo& file = *ours[0];
  EXPECT_EQ(file.type, pi::FV_FILETYPE_PEIM);
  EXPECT_EQ(file.offset, r.file_offset);
  // The module may start later than the old end of the files when a pad file is needed for
  // alignment.
  EXPECT_GE(file.offset, before.free_offset);
  EXPECT_EQ(file.data_offset() % file.data_alignment, 0u);
  const fw::SectionInfo* depex = file.FindSection(pi::SECTION_PEI_DEPEX);
  ASSERT_NE(depex, nullptr);
  EXPECT_EQ(Bytes(unpacked.begin() + pei_offset + depex->data_offset(),
                  unpacked.begin() + pei_offset + depex->data_offset() + depex->data_size()),
            fw::kDepexTrue);
  const fw::SectionInfo* pe = file.FindSection(pi::SECTION_PE32);
  ASSERT_NE(pe, nullptr);
  Bytes image(unpacked.begin() + pei_offset + pe->data_offset(),
              unpacked.begin() + pei_offset + pe->data_offset() + pe->data_size());
  EXPECT_EQ(r.image_base, kRunAddress + pe->data_offset());
  fwimage::PeInfo info = fwimage::ReadPe(image);
  // Rebase refuses an address that is not a multiple of the section alignment, so the place chosen
  // in the volume has to respect it.
  EXPECT_EQ(pe->data_offset() % info.section_alignment, 0u);
  EXPECT_EQ(info.image_base, r.image_base);
  EXPECT_EQ(r.image_entry, r.image_base + info.entry_rva);
  // The relocated words moved with the image.
  Bytes linked = TinyPe();
  for (const fwimage::Relocation& rel : fwimage::ReadRelocations(linked, fwimage::ReadPe(linked))) {
    // Entries of other types, such as the zero that pads the block, name no word to compare.
    if (rel.type != fwimage::kRelocHighLow) continue;
    // The RVA serves as an index because this image has the same layout in the file and in memory.
    // The word at 0x1A0 is linked as 0x10100 and must become the image base plus 0x100.
    EXPECT_EQ(Get32(&image[rel.rva]), Get32(&linked[rel.rva]) - 0x10000 + r.image_base);
  }

  // The apriori file lists what it listed, then the module.
  auto apriori = pei.FilesNamed(tools::ovmf::kPeiAprioriFileGuid);
  ASSERT_EQ(apriori.size(), 1u);
  const fw::SectionInfo* list = apriori[0]->FindSection(pi::SECTION_RAW);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->data_size(), 2 * sizeof(pi::Guid));
  pi::Guid names[2];
  memcpy(names, unpacked.data() + pei_offset + list->data_offset(), sizeof(names));
  // The order matters as much as the content: the earlier entry keeps its place and the module
  // comes last.
  EXPECT_TRUE(sim::SameGuid(names[0], kListedName));
  EXPECT_TRUE(sim::SameGuid(names[1], tools::ovmf::kPreMemBoardPeimFileGuid));
}

TEST_F(OvmfInsert, RefusesWhatItCannotDoSafely) {
  struct Case {
    const char* what;
    Layout layout;
    bool twice;
    uint32_t module_size;
    const char* message;
  };
  const Case cases[] = {
      {"apriori file with no pad file to grow into",
       {0x8000, false},
       false,
       0,
       "no room after the apriori file"},
      {"module there already", {}, true, 0, "has the module already"},
      {"PEI volume too full", {0x2000, true}, false, 0x2000, "does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes code = MainVolume(c.layout);
    if (c.twice) code = tools::ovmf::InsertPeim(code, TinyPe(), {}).code;
    Bytes module = TinyPe(c.module_size);
    try {
      tools::ovmf::InsertPeim(code, module, {});
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(tools::ovmf::InsertPeim(Bytes(0x1000, 0xFF), TinyPe(), {}), std::runtime_error);
}

// A section that unpacks to more than the tool unpacks is refused with a
// message, having held no more than the cap: whether its header states the
// size or not, and whatever cap the caller sets.
TEST_F(OvmfInsert, RefusesAnLzmaBomb) {
  struct Case {
    const char* what;
    uint32_t trailing_zeros;
    uint64_t stated_size;
    size_t cap;
    const char* message;
  };
  const uint32_t kOverCap = uint32_t(tools::ovmf::kMaxUnpackedSize) + 0x10000;
  const Case cases[] = {
      {"past the fixed cap, size not stated", kOverCap, UINT64_MAX, tools::ovmf::kMaxUnpackedSize,
       "unpacks to more than this tool unpacks (0x4000000 bytes)"},
      {"header states 1 GiB", 0, uint64_t{1} << 30, tools::ovmf::kMaxUnpackedSize,
       "states 0x40000000 bytes unpacked, more than this tool unpacks (0x4000000)"},
      {"past a caller's cap", 0x20000, UINT64_MAX, 0x10000, "(0x10000 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout layout;
    layout.trailing_zeros = c.trailing_zeros;
    layout.stated_size = c.stated_size;
    const Bytes code = MainVolume(layout);
    ASSERT_LT(code.size(), 0x100000u);
    tools::ovmf::InsertOptions options;
    options.max_unpacked = c.cap;
    try {
      tools::ovmf::InsertPeim(code, TinyPe(), options);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // A header stating the size it unpacks to, within the cap, is taken.
  const Bytes unpacked = tools::ovmf::UnpackMainSection(MainVolume(Layout()));
  Layout stated;
  stated.stated_size = unpacked.size();
  EXPECT_EQ(tools::ovmf::InsertPeim(MainVolume(stated), TinyPe(), {}).unpacked_size,
            unpacked.size());
}

}  // namespace
