#include "sim/firmware/pe_image.h"

#include <gtest/gtest.h>

#include <set>

#include "sim/firmware/test_pe.h"

namespace fwimage {
namespace {

using testing::Get32;
using testing::kOptionalHeader;
using testing::kTextRva;
using testing::MakeTestPe;
using testing::TestPe;

// Rebasing twice must move exactly the relocated words, each by the
// difference of the two addresses, and leave every other byte alone apart
// from ImageBase and the checksum.
void ExpectOnlyRelocatedWordsMove(const Bytes& original, uint32_t first, uint32_t second) {
  Bytes a = original, b = original;
  std::vector<uint32_t> moved_a = Rebase(a, first);
  std::vector<uint32_t> moved_b = Rebase(b, second);
  ASSERT_EQ(moved_a, moved_b);
  ASSERT_FALSE(moved_a.empty());
  PeInfo pe = ReadPe(original);
  std::set<uint32_t> covered;
  for (uint32_t at : moved_a) {
    EXPECT_EQ(Get32(b, at) - Get32(a, at), second - first) << "word at " << at;
    EXPECT_EQ(Get32(a, at) - Get32(original, at), first - pe.image_base) << "word at " << at;
    for (uint32_t i = 0; i < 4; ++i) covered.insert(at + i);
  }
  for (uint32_t i = 0; i < 4; ++i) {
    covered.insert(pe.optional_offset + kImageBaseField + i);
    covered.insert(pe.optional_offset + kChecksumField + i);
  }
  for (size_t i = 0; i < original.size(); ++i) {
    if (covered.count(uint32_t(i)) == 0) {
      ASSERT_EQ(a[i], original[i]) << "byte " << i << " changed";
      ASSERT_EQ(b[i], original[i]) << "byte " << i << " changed";
    }
  }
  EXPECT_EQ(ReadPe(a).image_base, first);
  EXPECT_EQ(ReadPe(b).image_base, second);
  if (pe.checksum != 0) {
    EXPECT_EQ(ReadPe(b).checksum, PeChecksum(b, ReadPe(b)));
  }
}

TEST(Rebase, SmallImageMovesExactlyItsHighLowWords) {
  Bytes image = MakeTestPe(TestPe{});
  ExpectOnlyRelocatedWordsMove(image, 0xFFF80000, 0xFFFC0000);
  Bytes rebased = image;
  std::vector<uint32_t> moved = Rebase(rebased, 0xFFF80000);
  EXPECT_EQ(moved, (std::vector<uint32_t>{kTextRva, kTextRva + 8, kTextRva + 0x20}));
  EXPECT_EQ(Get32(rebased, kTextRva), 0xFFF80000u + 0x100);  // was 0x10000 + 0x100
  EXPECT_EQ(Get32(rebased, kTextRva + 4), Get32(image, kTextRva + 4));
}

TEST(Rebase, TargetImageToTwoAddresses) {
  Bytes image = testing::TargetImage();
  SKIP_WITHOUT_TARGET_IMAGE(image);
  PeInfo pe = ReadPe(image);
  EXPECT_EQ(pe.checksum == 0 || pe.checksum == PeChecksum(image, pe), true)
      << "the checksum as linked differs from the one computed here";
  ExpectOnlyRelocatedWordsMove(image, 0xFFF81000, 0xFFFC2000);
}

TEST(Rebase, RefusesWhatItCannotRebase) {
  struct Case {
    const char* what;
    TestPe pe;
    uint32_t address;
    const char* message;
  } cases[] = {
      {"relocations stripped",
       [] {
         TestPe p;
         p.characteristics |= 1;
         return p;
       }(),
       0xFFF00000, "stripped"},
      {"no relocation directory",
       [] {
         TestPe p;
         p.reloc_directory = false;
         return p;
       }(),
       0xFFF00000, "no base relocations"},
      {"64-bit relocation",
       [] {
         TestPe p;
         p.relocations = {0xA000 | 0x1A0};
         return p;
       }(),
       0xFFF00000, "type 10"},
      {"high-adjust relocation",
       [] {
         TestPe p;
         p.relocations = {0x3000 | 0x1A0, 0x4000 | 0x1A4};
         return p;
       }(),
       0xFFF00000, "type 4"},
      {"block below its header",
       [] {
         TestPe p;
         p.block_size = 6;
         return p;
       }(),
       0xFFF00000, "has size"},
      {"block past the directory",
       [] {
         TestPe p;
         p.block_size = 0x40;
         return p;
       }(),
       0xFFF00000, "has size"},
      {"word outside every section",
       [] {
         TestPe p;
         p.relocations = {0x3000 | 0x5F0};
         return p;
       }(),
       0xFFF00000, "no section"},
      // Page 0xFFFFFE60 plus offset 0x1F0 is RVA 0x50 once it wraps: the
      // optional header's entry and ImageBase fields.
      {"page RVA plus offset wraps around 4 GiB",
       [] {
         TestPe p;
         p.block_page = 0xFFFFFE60;
         p.relocations = {0x3000 | 0x1F0};
         return p;
       }(),
       0xFFF00000, "passes 4 GiB"},
      {"word in the section table",
       [] {
         TestPe p;
         p.relocations = {0x3000 | 0x140};  // the .text section header
         return p;
       }(),
       0xFFF00000, "no section"},
      {"section whose file data claims the headers",
       [] {
         TestPe p;
         p.text_raw_offset = 0x100;  // .text read from the section table
         p.relocations = {0x3000 | 0x1A0};
         return p;
       }(),
       0xFFF00000, "lies in the headers"},
      {"address not section-aligned", TestPe{}, 0xFFF00010, "section alignment"},
      {"image would pass 4 GiB", TestPe{}, 0xFFFFFF00, "above 4 GiB"},
      {"not IA-32",
       [] {
         TestPe p;
         p.machine = 0x8664;
         return p;
       }(),
       0xFFF00000, "not IA-32"},
  };
  for (const Case& c : cases) {
    Bytes image = MakeTestPe(c.pe);
    const Bytes before = image;
    try {
      Rebase(image, c.address);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ImageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
    EXPECT_EQ(image, before) << c.what << ": a refused image was changed";
  }
  Bytes text = {'n', 'o', 't', ' ', 'P', 'E'};
  EXPECT_THROW(ReadPe(text), ImageError);
  Bytes cut = MakeTestPe(TestPe{});
  cut.resize(0x100);  // section table cut off
  EXPECT_THROW(ReadPe(cut), ImageError);
}

TEST(ExecuteInPlace, FileMustBeTheMemoryLayout) {
  Bytes good = MakeTestPe(TestPe{});
  EXPECT_NO_THROW(CheckExecuteInPlace(good, ReadPe(good)));
  TestPe moved;
  moved.text_raw_offset = 0x1C0;
  Bytes shifted = MakeTestPe(moved);
  EXPECT_THROW(CheckExecuteInPlace(shifted, ReadPe(shifted)), ImageError);
  TestPe bss;
  bss.text_virtual_size = 0x80;  // more than the file holds
  Bytes short_data = MakeTestPe(bss);
  EXPECT_THROW(CheckExecuteInPlace(short_data, ReadPe(short_data)), ImageError);
}

}  // namespace
}  // namespace fwimage
