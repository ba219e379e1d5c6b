#include "tools/fwimage/module_package.h"

#include <gtest/gtest.h>

#include "pi/pi_services.h"
#include "sim/firmware/fv_parser.h"
#include "sim/firmware/test_pe.h"
#include "sim/firmware/uefiextract.h"
#include "sim/foundation/firmware_volume.h"
#include "sim/foundation/guid.h"

namespace fwimage {
namespace {

using sim::firmware::FileInfo;
using sim::firmware::ParseVolume;
using sim::firmware::SectionInfo;
using sim::firmware::VolumeInfo;

// Reduces sections to their types, so that a single comparison checks both the set and the order.
std::vector<uint8_t> Types(const std::vector<SectionInfo>& sections) {
  std::vector<uint8_t> types;
  for (const SectionInfo& s : sections) types.push_back(s.type);
  return types;
}

TEST(ModuleFile, PeimWithImageDependencyAndName) {
  Bytes image = testing::MakeTestPe(testing::TestPe{});
  Bytes file = MakeModuleFile(image, kModuleFileGuid, "PreMemBoardPeim");
  std::vector<std::string> problems;
  FileInfo info = sim::firmware::ParseFfsFile(file.data(), file.size(), true, &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(info.header_checksum_ok && info.file_checksum_ok);
  EXPECT_EQ(info.type, pi::FV_FILETYPE_PEIM);
  EXPECT_TRUE(sim::SameGuid(info.name, kModuleFileGuid));
  EXPECT_EQ(info.data_alignment, 128u);  // covers the image's 0x20
  // The RAW section is the padding that moves the PE32 data onto the image's alignment.
  EXPECT_EQ(Types(info.sections),
            (std::vector<uint8_t>{pi::SECTION_PEI_DEPEX, pi::SECTION_RAW, pi::SECTION_PE32,
                                  pi::SECTION_USER_INTERFACE}));
  const SectionInfo& depex = info.sections[0];
  // The dependency expression is the opcode TRUE followed by END, compared without its section
  // header.
  EXPECT_EQ(Bytes(file.begin() + depex.data_offset(), file.begin() + depex.offset + depex.size),
            (Bytes{0x06, 0x08}));
  const SectionInfo* pe32 = info.FindSection(pi::SECTION_PE32);
  // Alignment counts from the start of the file data, not of the file, so the header's length is
  // taken off first.
  EXPECT_EQ((pe32->data_offset() - info.data_offset()) % 0x20, 0u);
  // Packing alone must not alter the image; rebasing belongs to the volume builder.
  EXPECT_EQ(Bytes(file.begin() + pe32->data_offset(), file.begin() + pe32->offset + pe32->size),
            image);
  EXPECT_EQ(ModuleImageOffset(file), pe32->data_offset());
  EXPECT_EQ(info.FindSection(pi::SECTION_USER_INTERFACE)->name, "PreMemBoardPeim");
}

// Header fields that would make the packing pad or allocate more than the
// file could ever need are refused before anything is built.
TEST(ModuleFile, RefusesAlignmentTheHeadersCannotHold) {
  const struct {
    uint32_t section_alignment;
    const char* message;
  } cases[] = {
      {0x20000000, "larger than the image"},  // 512 MiB for a file of a few hundred bytes
      {0x30, "not a power of two"},
      {0x40, "is not aligned to the section alignment"},  // .text at RVA 0x1A0
      {0, "not a power of two"},
  };
  for (const auto& c : cases) {
    testing::TestPe p;
    p.section_alignment = c.section_alignment;
    try {
      MakeModuleFile(testing::MakeTestPe(p), kModuleFileGuid, "x");
      ADD_FAILURE() << std::hex << c.section_alignment << ": accepted";
    } catch (const ImageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

struct Placed {
  Bytes volume;
  VolumeInfo info;
};

// Checks that each copy's image lies at its address when the volume is mapped
// at `base`, carries that address as ImageBase, and that the Foundation walk
// finds every copy.
void ExpectCopiesInPlace(const Bytes& volume, uint32_t base,
                         const std::vector<uint32_t>& addresses) {
  // Expects the addresses in ascending order, because the files are compared with them in volume
  // order. It also needs at least two copies, since it compares the names of the first two.
  VolumeInfo info = ParseVolume(volume.data(), volume.size());
  EXPECT_TRUE(info.problems.empty()) << DescribeVolume(info);
  auto peims = info.FilesOfType(pi::FV_FILETYPE_PEIM);
  // Stops the checker on a wrong count, as the loop below indexes both lists together.
  ASSERT_EQ(peims.size(), addresses.size());
  for (size_t i = 0; i < peims.size(); ++i) {
    const SectionInfo* pe32 = peims[i]->FindSection(pi::SECTION_PE32);
    ASSERT_NE(pe32, nullptr);
    EXPECT_EQ(base + pe32->data_offset(), addresses[i]);
    Bytes image(volume.begin() + pe32->data_offset(), volume.begin() + pe32->offset + pe32->size);
    // A right position alone is not enough: the image must also have been rebased to that address.
    EXPECT_EQ(ReadPe(image).image_base, addresses[i]);
    // Holds even where the image address is not a multiple of the file alignment, because the
    // padding inside the file takes up the difference.
    EXPECT_EQ(peims[i]->data_offset() % peims[i]->data_alignment, 0u);
  }
  EXPECT_FALSE(sim::SameGuid(peims[0]->name, peims[1]->name));

  ASSERT_EQ(sim::CheckVolumeHeader(volume.data(), volume.size()), "");
  sim::FirmwareVolume fv(volume.data(), volume.size());
  // The walk starts from a null file, and each call continues from the file found before.
  const pi::FfsFileHeader* file = nullptr;
  size_t found = 0;
  while (fv.FindNextFile(pi::FV_FILETYPE_PEIM, file, &file) == pi::EFI_SUCCESS) ++found;
  EXPECT_EQ(found, addresses.size());

  // Passes the base explicitly, then counts the in-place marks. One mismatched image lowers the
  // count and fails the comparison.
  std::string text = DescribeImageFile(volume, true, base);
  size_t in_place = 0;
  for (size_t at = text.find("(runs in place)"); at != std::string::npos;
       at = text.find("(runs in place)", at + 1)) {
    ++in_place;
  }
  EXPECT_EQ(in_place, addresses.size()) << text;
}

TEST(ModuleVolume, TwoCopiesEachAtItsAddress) {
  Bytes image = testing::MakeTestPe(testing::TestPe{});
  ModuleVolumeOptions options;
  options.size = 0x10000;
  // With a size of 0x10000 this volume ends exactly at 4 GiB, the highest end that is allowed.
  options.base = 0xFFFF0000;
  // The second address is not a multiple of 128: the file data still is.
  std::vector<uint32_t> addresses = {0xFFFF1000, 0xFFFF8A60};
  // The copies are given in descending order on purpose, so the builder has to sort them before
  // placing. The checker still gets the ascending list.
  Bytes volume = BuildModuleVolume(options, {{image, addresses[1]}, {image, addresses[0]}});
  ASSERT_EQ(volume.size(), 0x10000u);
  ExpectCopiesInPlace(volume, options.base, addresses);
}

TEST(ModuleVolume, TargetImageTwiceBelowFourGiB) {
  Bytes image = testing::TargetImage();
  SKIP_WITHOUT_TARGET_IMAGE(image);
  ModuleVolumeOptions options;
  options.size = 0x40000;
  options.base = 0xFFFC0000;
  std::vector<uint32_t> addresses = {0xFFFC1000, 0xFFFE0000};
  Bytes volume = BuildModuleVolume(options, {{image, addresses[0]}, {image, addresses[1]}});
  ExpectCopiesInPlace(volume, options.base, addresses);

  sim::firmware::ExtractResult outside = sim::firmware::RunUefiExtract(volume);
  // The skip comes after the checker has run, so the placement is tested even where the outside
  // tool cannot run.
  if (!outside.ran) GTEST_SKIP() << "outside parser check skipped: " << outside.why_not;
  for (const std::string& m : outside.messages)
    EXPECT_EQ(m.find("invalid"), std::string::npos) << m;
  auto files = outside.Find("File", "PEI module");
  ASSERT_EQ(files.size(), 2u);
  for (const sim::firmware::ExtractItem* file : files) {
    EXPECT_NE(file->name.find("| PreMemBoardPeim"), std::string::npos) << file->name;
    std::vector<std::string> kinds;
    for (auto* s : outside.Children(file)) kinds.push_back(s->subtype);
    // Fixes the order of the sections, which the index 2 for the PE32 image below depends on.
    EXPECT_EQ(kinds, (std::vector<std::string>{"PEI dependency", "Raw", "PE32 image", "UI"}));
    // The PE32 section's data (after its 4-byte header) is at the address.
    auto sections = outside.Children(file);
    // The outside parser reports offsets in the volume, so the base is added. Either address is
    // accepted for a file here; which copy lies where was settled by the checker.
    EXPECT_TRUE(sections[2]->base + 4 + options.base == addresses[0] ||
                sections[2]->base + 4 + options.base == addresses[1]);
  }
}

TEST(ModuleVolume, RefusesPlacementsThatCannotHold) {
  Bytes image = testing::MakeTestPe(testing::TestPe{});
  // Each case aims at a different check. With base 0xFFF00000 and size 0x10000, 0xFFF10000 is the
  // first address past the end. 0xFFF0FF00 lies inside but leaves only 0x100 bytes, which the
  // volume builder refuses. 0xFFF01010 leaves 0x10 when divided by the image's 0x20 alignment, so
  // Rebase refuses it.
  struct Case {
    const char* what;
    std::vector<uint32_t> addresses;
    const char* message;
  } cases[] = {
      {"below the volume", {0xFFEF0000}, "outside the volume"},
      {"past the volume", {0xFFF10000}, "outside the volume"},
      {"inside the volume header", {0xFFF00040}, "no room"},
      {"copies overlap", {0xFFF01000, 0xFFF01100}, "inside what comes before"},
      {"image runs off the end", {0xFFF0FF00}, "does not fit"},
      {"misaligned", {0xFFF01010}, "section alignment"},
  };
  for (const Case& c : cases) {
    ModuleVolumeOptions options;
    options.size = 0x10000;
    options.base = 0xFFF00000;
    std::vector<ModuleCopy> copies;
    for (uint32_t a : c.addresses) copies.push_back({image, a});
    // Matching part of the message shows that the placement failed for the intended reason and not
    // through some other check.
    try {
      BuildModuleVolume(options, copies);
      // Reached only when nothing was thrown, which would mean that a bad placement was accepted.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace fwimage
