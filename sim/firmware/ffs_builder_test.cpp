#include "sim/firmware/ffs_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include "pi/pi_services.h"
#include "sim/firmware/fv_parser.h"
#include "sim/foundation/firmware_volume.h"
#include "sim/foundation/guid.h"

namespace sim::firmware {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The sixteen bytes all differ, so a swapped or misplaced byte shows up in the comparisons.
const pi::Guid kName = GuidFromText("1B2C3D4E-5F60-4172-8394-A5B6C7D8E9F0");
const pi::Guid kOther = GuidFromText("0F1E2D3C-4B5A-4968-8776-655443322110");

uint32_t Le32(const Bytes& b, size_t at) {
  // The top byte is cast before the shift because a value of 0x80 or more would otherwise be
  // shifted into the sign bit of an int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

uint8_t Sum8(const uint8_t* at, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = uint8_t(sum + at[i]);
  return sum;
}

// Each expected row is a 3-byte size, the type, then the body. The user interface row is 4 + 2 × 2
// + 2 = 10 bytes, and the GUID-defined row is 4 + 20 + 1 = 25 with its data at 0x18.
TEST(Section, EncodesEachKindExactly) {
  struct Case {
    const char* what;
    Bytes built;
    Bytes expected;
  } cases[] = {
      {"PEI dependency", PeiDepexSection(kDepexTrue), {0x06, 0, 0, 0x1B, 0x06, 0x08}},
      {"DXE dependency", DxeDepexSection(kDepexTrue), {0x06, 0, 0, 0x13, 0x06, 0x08}},
      {"raw", RawSection({1, 2, 3}), {0x07, 0, 0, 0x19, 1, 2, 3}},
      {"PE32", Pe32Section({'M', 'Z'}), {0x06, 0, 0, 0x10, 'M', 'Z'}},
      {"TE", TeSection({'V', 'Z'}), {0x06, 0, 0, 0x12, 'V', 'Z'}},
      {"user interface",
       UserInterfaceSection("A\xC3\xA9"),  // "Aé"
       {0x0A, 0, 0, 0x15, 'A', 0, 0xE9, 0, 0, 0}},
      {"freeform subtype",
       FreeformSubtypeGuidSection(kName, {0xAB}),
       {0x15, 0,    0,    0x18, 0x4E, 0x3D, 0x2C, 0x1B, 0x60, 0x5F, 0x72,
        0x41, 0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xF0, 0xAB}},
      {"GUID-defined",
       GuidDefinedSection(kName, kGuidedAuthStatusValid, {0xCD}),
       {0x19, 0,    0,    0x02, 0x4E, 0x3D, 0x2C, 0x1B, 0x60, 0x5F, 0x72, 0x41, 0x83,
        0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xF0, 0x18, 0x00, 0x02, 0x00, 0xCD}},
      {"large form",
       MakeSection(pi::SECTION_RAW, {9}, true),
       {0xFF, 0xFF, 0xFF, 0x19, 0x09, 0, 0, 0, 9}},
  };
  // The label names the failing row, as the byte lists alone are hard to tell apart.
  for (const Case& c : cases) EXPECT_THAT(c.built, ElementsAreArray(c.expected)) << c.what;
}

TEST(Section, LargeFormWhenTheSizeNeedsIt) {
  // The smallest body that needs the large form; one byte less gives 0xFFFFFE, which still fits
  // the small header.
  Bytes section = RawSection(Bytes(0xFFFFFB, 0));  // 0xFFFFFF with the small header
  ASSERT_EQ(SectionHeaderSize(section), 8u);
  EXPECT_EQ(Le32(section, 4), 0xFFFFFBu + 8);
  // The data offset of a large GUID-defined section counts the larger header.
  Bytes guided = GuidDefinedSection(kName, 0, Bytes(0xFFFFF0, 0));
  // The data offset field follows the 8-byte header and the 16-byte GUID. Its low byte must be 28,
  // where a small header would give 24.
  EXPECT_EQ(guided[8 + 16], 8 + 20);
}

TEST(Section, UserInterfaceRefusesWhatUtf16CannotCarryHere) {
  EXPECT_THROW(UserInterfaceSection("\xF0\x9F\x98\x80"), std::invalid_argument);  // outside the BMP
  EXPECT_THROW(UserInterfaceSection("\xC3"), std::invalid_argument);              // cut sequence
  // The explicit length keeps the NUL and the letter after it in the view; a plain literal would
  // end at the NUL and be accepted as "a".
  EXPECT_THROW(UserInterfaceSection(std::string_view("a\0b", 3)), std::invalid_argument);
}

TEST(SectionList, AlignsSectionDataWithPadSections) {
  SectionList list;
  // The first section ends at 6 and is filled to 8. The pad takes 8 to 28, the PE32 header 28 to
  // 32 and its data 32 to 96, where the last section starts without any fill.
  list.Add(PeiDepexSection(kDepexTrue)).Add(Pe32Section(Bytes(64, 0xCC)), 32);
  list.Add(UserInterfaceSection("M"));
  std::vector<std::string> problems;
  const Bytes& body = list.bytes();
  auto sections = ParseSections(body.data(), 0, uint32_t(body.size()), &problems);
  EXPECT_TRUE(problems.empty());
  // Three sections were added; the fourth is the pad that the alignment request put in.
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[0].type, pi::SECTION_PEI_DEPEX);
  EXPECT_EQ(sections[1].type, pi::SECTION_RAW);  // the pad, from 8 to 28
  EXPECT_EQ(sections[1].offset, 8u);
  EXPECT_EQ(sections[2].type, pi::SECTION_PE32);
  EXPECT_EQ(sections[2].data_offset(), 32u);
  EXPECT_EQ(sections[3].offset, 32u + 64);
  EXPECT_EQ(list.required_alignment(), 32u);

  // Already aligned: no pad. 28 + 4 = 32.
  SectionList exact;
  exact.Add(RawSection(Bytes(24, 0))).Add(Pe32Section({1}), 32);
  // The second section is a 4-byte header and one data byte, so any pad would show up in the
  // total.
  EXPECT_EQ(exact.bytes().size(), 28u + 5);
}

TEST(SectionList, PadToNeedsRoomForAHeader) {
  SectionList list;
  list.Add(PeiDepexSection(kDepexTrue));  // ends at 6, next section at 8
  // Offset 4 lies before the aligned end of the body at 8.
  EXPECT_THROW(list.PadTo(4), std::invalid_argument);
  EXPECT_THROW(list.PadTo(10), std::invalid_argument);  // not 4-aligned
  list.PadTo(8);                                        // no gap: nothing added
  // The size is 8 and not 6 because the end was filled to a 4-byte boundary, although no pad
  // section was added.
  EXPECT_EQ(list.bytes().size(), 8u);
  list.PadTo(12);  // a bare pad header
  EXPECT_THAT(Bytes(list.bytes().begin() + 8, list.bytes().end()), ElementsAre(4, 0, 0, 0x19));
}

// The rows cover exact matches, values rounded up to the next encodable alignment (8 to 16, 32 to
// 128, 2048 to 4096) and both ends of the second range, where 0x1000000 is index 7: 0x38 | 0x02 =
// 0x3A.
TEST(DataAlignment, EncodesTheSmallestAlignmentThatSuffices) {
  struct Case {
    uint32_t asked;
    uint8_t bits;
    uint32_t decoded;
  } cases[] = {
      {1, 0x00, 1},
      {8, 0x08, 16},
      {16, 0x08, 16},
      {32, 0x10, 128},
      {512, 0x18, 512},
      {1024, 0x20, 1024},
      {2048, 0x28, 4096},
      {4096, 0x28, 4096},
      {32768, 0x30, 32768},
      {65536, 0x38, 65536},
      {0x20000, 0x02, 0x20000},
      {0x40000, 0x0A, 0x40000},
      {0x1000000, 0x3A, 0x1000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDataAlignment(c.asked), c.bits) << c.asked;
    EXPECT_EQ(DecodeDataAlignment(c.bits), c.decoded) << c.asked;
  }
  // The next power of two after the largest encodable alignment.
  EXPECT_THROW(EncodeDataAlignment(0x2000000), std::invalid_argument);
  EXPECT_THROW(EncodeDataAlignment(24), std::invalid_argument);
}

TEST(FfsFile, HeaderChecksumsStateAndSize) {
  FileOptions options;
  options.name = kName;
  options.type = pi::FV_FILETYPE_PEIM;
  options.data_alignment = 16;
  Bytes data = {1, 2, 3, 0xFE, 0x77};
  Bytes file = MakeFfsFile(options, data);
  ASSERT_EQ(file.size(), 24u + data.size());
  // Compares against the GUID as it lies in memory, which equals the stored form on a
  // little-endian host.
  EXPECT_EQ(memcmp(file.data(), &kName, 16), 0);
  EXPECT_EQ(file[18], pi::FV_FILETYPE_PEIM);
  EXPECT_EQ(file[19], pi::FFS_ATTRIB_CHECKSUM | 0x08);
  EXPECT_THAT(Bytes(file.begin() + 20, file.begin() + 23), ElementsAre(29, 0, 0));
  // The default state 0x07, complemented.
  EXPECT_EQ(file[23], 0xF8);  // construction, header valid, data valid under erase polarity 1
  // The header sums to zero without the state and the file checksum.
  Bytes header(file.begin(), file.begin() + 24);
  // Both bytes are filled in by now but count as zero in the header checksum, so they are cleared
  // before summing.
  header[17] = header[23] = 0;
  EXPECT_EQ(Sum8(header.data(), 24), 0);
  // The data adds up to 0x7B modulo 256, so the stored checksum is 0x85.
  EXPECT_EQ(uint8_t(Sum8(data.data(), data.size()) + file[17]), 0);

  options.checksum = false;
  options.erase_polarity = false;
  Bytes plain = MakeFfsFile(options, data);
  EXPECT_EQ(plain[17], 0xAA);
  // The same three state bits as above, stored uncomplemented.
  EXPECT_EQ(plain[23], 0x07);
}

TEST(FfsFile, LargeForm) {
  FileOptions options;
  options.name = kName;
  options.force_large = true;
  Bytes file = MakeFfsFile(options, {5});
  ASSERT_EQ(file.size(), 29u);
  EXPECT_EQ(file[19] & pi::FFS_ATTRIB_LARGE_FILE, pi::FFS_ATTRIB_LARGE_FILE);
  // The 24-bit size field stays zero and the size is read from offset 24 instead.
  EXPECT_THAT(Bytes(file.begin() + 20, file.begin() + 23), ElementsAre(0, 0, 0));
  EXPECT_EQ(Le32(file, 24), 29u);
  Bytes header(file.begin(), file.begin() + 28);
  header[17] = header[23] = 0;
  EXPECT_EQ(Sum8(header.data(), 28), 0);  // the checksum covers the extended size

  // Past 24 bits the large form is chosen without being asked for.
  Bytes big = MakeFfsFile(FileOptions{}, Bytes(0xFFFFFF - 23, 0));
  // With the small header this file would be 0xFFFFE8 + 24 = 0x1000000 bytes, one more than the
  // size field can hold.
  EXPECT_EQ(big[19] & pi::FFS_ATTRIB_LARGE_FILE, pi::FFS_ATTRIB_LARGE_FILE);
  EXPECT_EQ(Le32(big, 24), 0xFFFFFFu - 23 + 28);
}

VolumeOptions SmallVolume() {
  VolumeOptions options;
  options.size = 0x4000;
  options.block_size = 0x1000;
  return options;
}

TEST(Volume, HeaderFieldsAndChecksum) {
  VolumeOptions options = SmallVolume();
  Bytes fv = VolumeBuilder(options).Finish();
  ASSERT_EQ(fv.size(), 0x4000u);
  EXPECT_THAT(Bytes(fv.begin(), fv.begin() + 16), ElementsAreArray(Bytes(16, 0)));
  EXPECT_EQ(memcmp(fv.data() + 16, &kFirmwareFileSystem2Guid, 16), 0);
  EXPECT_EQ(Le32(fv, 32), 0x4000u);
  EXPECT_EQ(Le32(fv, 36), 0u);
  EXPECT_EQ(Le32(fv, 40), pi::FVH_SIGNATURE);
  EXPECT_EQ(Le32(fv, 44) & pi::FVB2_ERASE_POLARITY, pi::FVB2_ERASE_POLARITY);
  EXPECT_EQ(fv[48] | fv[49] << 8, 0x48);
  EXPECT_EQ(fv[55], 2);
  EXPECT_EQ(Le32(fv, 56), 4u);  // four blocks of 0x1000
  EXPECT_EQ(Le32(fv, 60), 0x1000u);
  EXPECT_EQ(Le32(fv, 64) | Le32(fv, 68), 0u);
  uint16_t sum = 0;
  for (int i = 0; i < 0x48; i += 2) sum = uint16_t(sum + (fv[i] | fv[i + 1] << 8));
  EXPECT_EQ(sum, 0);
  EXPECT_THAT(Bytes(fv.begin() + 0x48, fv.end()), ::testing::Each(0xFF));
  EXPECT_EQ(CheckVolumeHeader(fv.data(), fv.size()), "");

  options.size = 0x4100;
  EXPECT_THROW(VolumeBuilder{options}, std::invalid_argument);
  options.size = 0x80000000;  // a multiple of the block size, far above any flash
  try {
    VolumeBuilder{options};
    ADD_FAILURE() << "built";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "volume size 2147483648 is above the 256 MiB a volume may have");
  }
}

TEST(Volume, FilesAreFoundByTheFoundationWalk) {
  VolumeOptions options = SmallVolume();
  options.has_name = true;
  options.name = kOther;
  VolumeBuilder builder(options);
  FileOptions peim;
  peim.name = kName;
  peim.type = pi::FV_FILETYPE_PEIM;
  peim.data_alignment = 4096;
  uint32_t raw_at =
      builder.AddFile(MakeFfsFile(FileOptions{kOther, pi::FV_FILETYPE_RAW}, {1, 2, 3}));
  // The raw file ends at 0x93, so the next start is 0x98. The data would begin at 0xB0 and moves
  // to 0x1000, which puts the file at 0xFE8 behind a pad file.
  uint32_t peim_at = builder.AddFile(MakeFfsFile(peim, Pe32Section({1})));
  Bytes fv = builder.Finish();

  EXPECT_EQ(fv[52] | fv[53] << 8, 0x60);  // extension header in the first pad file
  EXPECT_EQ(raw_at, 0x78u);               // after the pad (0x48 + 24 + 20, 8-aligned)
  EXPECT_EQ((peim_at + 24) % 4096, 0u);
  EXPECT_EQ((Le32(fv, 44) >> 16) & 0x1F, 12u);  // the volume states the largest alignment

  ASSERT_EQ(CheckVolumeHeader(fv.data(), fv.size()), "");
  FirmwareVolume volume(fv.data(), fv.size());
  const pi::FfsFileHeader* file = nullptr;
  // The walk passes over pad files even when asked for all types: the first hit is the raw file,
  // although the pad with the extension header comes before it.
  ASSERT_EQ(volume.FindNextFile(pi::FV_FILETYPE_ALL, nullptr, &file), pi::EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(file) - volume.bytes(), raw_at);
  ASSERT_EQ(volume.FindNextFile(pi::FV_FILETYPE_ALL, file, &file), pi::EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(file) - volume.bytes(), peim_at);
  EXPECT_EQ(volume.FindNextFile(pi::FV_FILETYPE_ALL, file, &file), pi::EFI_NOT_FOUND);

  VolumeInfo parsed = ParseVolume(fv.data(), fv.size());
  EXPECT_TRUE(parsed.problems.empty()) << DescribeVolume(parsed);
  ASSERT_TRUE(parsed.has_name);
  EXPECT_TRUE(SameGuid(parsed.name, kOther));
  // The pad holding the extension header, raw, the pad before the PEIM, PEIM.
  ASSERT_EQ(parsed.files.size(), 4u);
  EXPECT_EQ(parsed.files[0].type, pi::FV_FILETYPE_FFS_PAD);
  EXPECT_EQ(parsed.files[2].type, pi::FV_FILETYPE_FFS_PAD);
  EXPECT_EQ(parsed.files[2].offset + parsed.files[2].size, peim_at);
}

// Each row breaks one rule. The data at 0x100 + 24 is off a multiple of 128, the gap of 16 is
// below a 24-byte header, and 0x3F00 + 24 + 0x100 passes the end at 0x4000.
TEST(Volume, PlacementErrors) {
  FileOptions aligned;
  aligned.data_alignment = 128;
  FileOptions large;
  large.force_large = true;
  struct Case {
    const char* what;
    Bytes file;
    uint32_t offset;
  } cases[] = {
      {"not 8-aligned", MakeFfsFile({}, {1}), 0x204},
      {"gap below a pad file", MakeFfsFile({}, {1}), 0x48 + 16},
      {"before the end of the files", MakeFfsFile({}, {1}), 0x40},
      {"stated alignment broken", MakeFfsFile(aligned, {1}), 0x100},
      {"past the end", MakeFfsFile({}, Bytes(0x100, 0)), 0x3F00},
      {"large file in FFS2", MakeFfsFile(large, {1}), 0x48},
  };
  for (const Case& c : cases) {
    // A new builder for each row keeps the end of the files at 0x48, which the offsets above
    // assume.
    VolumeBuilder builder(SmallVolume());
    EXPECT_THROW(builder.AddFileAt(c.file, c.offset), std::invalid_argument) << c.what;
  }
  VolumeBuilder builder(SmallVolume());
  EXPECT_EQ(builder.AddFileAt(MakeFfsFile(aligned, {1}), 0x100 - 24), 0xE8u);
  // The file takes 25 bytes from 0xE8 and ends at 0x101, which rounds up to 0x108.
  EXPECT_EQ(builder.end_offset(), 0x100u + 8);
}

}  // namespace
}  // namespace sim::firmware
