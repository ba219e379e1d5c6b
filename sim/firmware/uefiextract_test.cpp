/*
 * Checks the report reader on a fixed table, then the whole path on volumes made by VolumeBuilder,
 * one intact and one with a damaged file header. Tests that need the real tool look at `ran` first
 * and skip with why_not, so they do not fail where it is absent. The table test and the
 * missing-tool test need no installed program.
 */
#include "sim/firmware/uefiextract.h"

#include <gtest/gtest.h>

#include "sim/firmware/ffs_builder.h"
#include "sim/foundation/guid.h"

namespace sim::firmware {
namespace {

// Seven lines go in and five items come out: the title line is skipped and "garbage line" has no
// bars to split at.
TEST(ExtractReport, ReadsTheTable) {
  const char* report =
      "      Type       |        Subtype        |   Base   |   Size   |  CRC32   |   Name \n"
      " Image           | UEFI                  | 00000000 | 00010000 | C708C36C |  UEFI image\n"
      " Volume          | FFSv2                 | 00000000 | 00010000 | C708C36C | - 1111\n"
      " File            | PEI module            | 00000F68 | 000002BC | 457E11FE | -- AAAA | Peim\n"
      " Section         | PE32 image            | 00000FFC | 00000204 | 0FF6A244 | --- PE32 image "
      "section\n"
      " File            | Pad                   | 00001228 | 00000D40 | 6C59E5E4 | -- Padding "
      "file\n"
      "garbage line\n";
  ExtractResult result;
  result.items = ParseExtractReport(report);
  ASSERT_EQ(result.items.size(), 5u);
  const ExtractItem& file = result.items[2];
  EXPECT_EQ(file.type, "File");
  EXPECT_EQ(file.subtype, "PEI module");
  EXPECT_EQ(file.base, 0xF68u);
  EXPECT_EQ(file.size, 0x2BCu);
  EXPECT_EQ(file.depth, 2);
  EXPECT_EQ(file.name, "AAAA | Peim");
  // The section after the file has depth 3 and is its child; the Pad file, back at depth 2, ends
  // the scan.
  auto children = result.Children(&file);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]->subtype, "PE32 image");
  // The volume has depth 1, so its children are the two files; the section between them is too
  // deep to count.
  EXPECT_EQ(result.Children(&result.items[1]).size(), 2u);
}

Bytes PeimFile(const pi::Guid& name, const std::string& ui) {
  SectionList sections;
  sections.Add(PeiDepexSection(kDepexTrue)).Add(Pe32Section(Bytes(0x40, 0)), 32);
  sections.Add(UserInterfaceSection(ui));
  FileOptions options;
  options.name = name;
  options.type = pi::FV_FILETYPE_PEIM;
  // Read after the last Add, so that the file's placement takes every section's alignment into
  // account.
  options.data_alignment = sections.required_alignment();
  return MakeFfsFile(options, sections.bytes());
}

// The outside parser sees the same volume the project's own parser sees:
// named volume, two PEIMs with their sections. (Large-header files are left
// out: that parser reads the extended size as 64 bits, a 32-byte header,
// where the Foundation and this builder use the 28-byte form.)
TEST(UefiExtract, FindsFilesAndSectionsOfABuiltVolume) {
  VolumeOptions options;
  options.size = 0x4000;
  options.has_name = true;
  options.name = GuidFromText("0C9D7E21-5B44-4E38-A0F1-6A7B8C9D0E1F");
  VolumeBuilder builder(options);
  builder.AddFile(PeimFile(GuidFromText("11111111-2222-4333-8444-555555555555"), "First"));
  builder.AddFile(PeimFile(GuidFromText("11111111-2222-4333-8444-666666666666"), "Second"));
  Bytes fv = builder.Finish();

  ExtractResult result = RunUefiExtract(fv);
  if (!result.ran) GTEST_SKIP() << result.why_not;
  // The stand-in images are not PE files; the file system must be clean.
  for (const std::string& m : result.messages) {
    // Only complaints about checksums or file headers fail the test; other messages are let
    // through.
    EXPECT_EQ(m.find("checksum"), std::string::npos) << m;
    EXPECT_EQ(m.find("parseFileHeader"), std::string::npos) << m;
  }
  auto volumes = result.Find("Volume", "FFSv2");
  ASSERT_EQ(volumes.size(), 1u);
  // The tool's name column may hold more than the GUID, so the test looks for a part of it and not
  // for equality.
  EXPECT_NE(volumes[0]->name.find("0C9D7E21-5B44-4E38-A0F1-6A7B8C9D0E1F"), std::string::npos);
  auto files = result.Find("File", "PEI module");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0]->name.find("| First"), std::string::npos);
  EXPECT_NE(files[1]->name.find("| Second"), std::string::npos);
  for (const ExtractItem* file : files) {
    std::vector<std::string> kinds;
    for (const ExtractItem* s : result.Children(file)) kinds.push_back(s->subtype);
    // PeimFile adds three sections but four are expected: a "Raw" one shows up between the
    // dependency and the PE32 section, which was added with 32.
    EXPECT_EQ(kinds, (std::vector<std::string>{"PEI dependency", "Raw", "PE32 image", "UI"}))
        << file->name;
  }
}

TEST(UefiExtract, ReportsABrokenChecksum) {
  VolumeBuilder builder(VolumeOptions{0x2000, 0x1000});
  uint32_t at =
      builder.AddFile(PeimFile(GuidFromText("11111111-2222-4333-8444-777777777777"), "X"));
  Bytes fv = builder.Finish();
  // The name GUID fills the first 16 bytes of a file header, so the checksum follows at 16. XOR
  // with a nonzero value is sure to change it, and it is done after Finish so that the finished
  // volume carries the damage.
  fv[at + 16] ^= 0x55;  // the header checksum
  ExtractResult result = RunUefiExtract(fv);
  if (!result.ran) GTEST_SKIP() << result.why_not;
  bool reported = false;
  for (const std::string& m : result.messages)
    reported |= m.find("invalid header checksum") != std::string::npos;
  EXPECT_TRUE(reported);
}

// The access check fails before a folder is made or the bytes are used, so their content does not
// matter here.
TEST(UefiExtract, MissingToolIsASkipReason) {
  ExtractResult result = RunUefiExtract({1, 2, 3}, "/nonexistent/UEFIExtract");
  EXPECT_FALSE(result.ran);
  EXPECT_NE(result.why_not.find("not installed"), std::string::npos);
}

}  // namespace
}  // namespace sim::firmware
