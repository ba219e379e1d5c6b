// Volume and file search over small volumes built here byte by byte.
#include "sim/foundation/firmware_volume.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "sim/foundation/guid.h"
#include "sim/foundation/pei_foundation.h"

namespace sim {
namespace {

using ::testing::HasSubstr;

// The highest bit, 0x04, is what FfsFileState reports for this value.
constexpr uint8_t kDataValid = 0x07;   // construction, header valid, data valid
constexpr uint8_t kHeaderOnly = 0x03;  // data never completed
// Data valid plus bit 0x10, which outranks the lower bits, so the file counts as deleted although
// its data was once complete.
constexpr uint8_t kDeleted = 0x17;
constexpr uint8_t kConstruction = 0x01;  // size not yet written

// The number sits in the last byte as well, where Walk reads it back.
pi::Guid FileName(uint8_t n) { return {0xF11E0000u | n, 0, 0, {0, 0, 0, 0, 0, 0, 0, n}}; }

// A volume of one block with an FFS2 file system: header, block map, files.
// States are given as written with erase polarity 0.
class FvBuilder {
 public:
  // The polarity is fixed before any file is added, because File, RawHeader and Align already
  // store bytes in their final, possibly complemented form.
  explicit FvBuilder(bool erase_polarity = false) : polarity_(erase_polarity) {}

  // Appends a header and data_size filler bytes. No padding is added afterwards; the next record
  // aligns itself, so the last file may end at any offset.
  FvBuilder& File(uint8_t name, uint8_t type, uint32_t data_size, uint8_t state = kDataValid) {
    Align();
    pi::FfsFileHeader h = {};
    h.name = FileName(name);
    h.type = type;
    // The size field counts the header too: 13 data bytes give 24 + 13 = 37.
    const uint32_t size = sizeof(h) + data_size;
    h.size[0] = uint8_t(size);
    h.size[1] = uint8_t(size >> 8);
    h.size[2] = uint8_t(size >> 16);
    h.state = polarity_ ? uint8_t(~state) : state;
    Append(&h, sizeof(h));
    files_.insert(files_.end(), data_size, 0x5A);
    return *this;
  }
  // A header whose size field says `size` whatever follows.
  FvBuilder& RawHeader(uint8_t name, uint8_t type, uint32_t size, uint8_t state = kDataValid) {
    // No data is appended here, so the next record begins right after these 24 bytes, wherever the
    // size field points.
    Align();
    pi::FfsFileHeader h = {};
    h.name = FileName(name);
    h.type = type;
    h.size[0] = uint8_t(size);
    h.size[1] = uint8_t(size >> 8);
    h.size[2] = uint8_t(size >> 16);
    h.state = polarity_ ? uint8_t(~state) : state;
    Append(&h, sizeof(h));
    return *this;
  }
  // An extension header `gap` bytes after the block map.
  FvBuilder& ExtHeader(uint32_t gap = 0) {
    // Only remembered here; Build writes the extension header and moves the files behind it, so
    // this may be called before or after File.
    ext_ = true;
    ext_gap_ = gap;
    return *this;
  }

  // The length has to hold the headers and all files added. MixedVolume needs 72 + 264 = 336
  // bytes, so the default of 0x400 leaves erased space for the walk to stop at.
  std::vector<uint8_t> Build(uint32_t length = 0x400) const {
    const uint32_t header_length = sizeof(pi::FvHeader) + sizeof(pi::FvBlockMapEntry);
    const uint32_t ext_size = ext_ ? sizeof(pi::FvExtHeader) + 6 : 0;  // ends off an 8 boundary
    // The same rounding as first_file_offset: without an extension header 79 & ~7 = 72, with one
    // and no gap 105 & ~7 = 104.
    const uint32_t first = (header_length + ext_gap_ + ext_size + 7) & ~7u;
    // Starting from the erased value means that whatever is not written below reads as free space.
    std::vector<uint8_t> fv(length, polarity_ ? 0xFF : 0x00);
    pi::FvHeader h = {};
    memset(h.zero_vector, 0, sizeof(h.zero_vector));
    h.file_system_guid = kFirmwareFileSystem2Guid;
    h.fv_length = length;
    h.signature = pi::FVH_SIGNATURE;
    h.attributes = polarity_ ? pi::FVB2_ERASE_POLARITY : 0;
    h.header_length = header_length;
    h.ext_header_offset = uint16_t(ext_ ? header_length + ext_gap_ : 0);
    h.revision = 2;
    h.block_map[0] = {1, length};
    memcpy(fv.data(), &h, sizeof(h));
    memset(fv.data() + sizeof(h), 0, sizeof(pi::FvBlockMapEntry));  // {0, 0} ends the map
    if (ext_) {
      // Declares 26 bytes but writes only the fixed 20; the other 6 keep the erased value.
      pi::FvExtHeader e = {FileName(0xEE), ext_size};
      memcpy(fv.data() + header_length + ext_gap_, &e, sizeof(e));
    }
    if (!files_.empty()) memcpy(fv.data() + first, files_.data(), files_.size());
    // Comes after the header and the block map terminator are in place, since the sum covers both.
    Checksum(&fv);
    return fv;
  }

  // Makes the 16-bit words of the header add up to 0. Tests call it again after changing a header
  // field, so that a later check, not the checksum, is the one to fail.
  static void Checksum(std::vector<uint8_t>* fv) {
    pi::FvHeader h;
    memcpy(&h, fv->data(), sizeof(h));
    uint16_t sum = 0;
    (*fv)[offsetof(pi::FvHeader, checksum)] = 0;
    (*fv)[offsetof(pi::FvHeader, checksum) + 1] = 0;
    // The checksum field was zeroed above, so its old value does not enter the sum.
    for (uint32_t i = 0; i < h.header_length; i += 2) sum += uint16_t((*fv)[i] | (*fv)[i + 1] << 8);
    // The two's complement: a sum of 0x1234 gives 0xEDCC, and a sum of 0 wraps back to 0.
    const uint16_t fix = uint16_t(0x10000 - sum);
    (*fv)[offsetof(pi::FvHeader, checksum)] = uint8_t(fix);
    (*fv)[offsetof(pi::FvHeader, checksum) + 1] = uint8_t(fix >> 8);
  }

 private:
  // Offsets here are relative to the first file, which Build puts on an 8-byte boundary, so
  // aligning them aligns the files in the volume too. Padding uses the erased value.
  void Align() { files_.resize((files_.size() + 7) & ~size_t{7}, polarity_ ? 0xFF : 0x00); }
  void Append(const void* bytes, size_t n) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    files_.insert(files_.end(), b, b + n);
  }
  bool polarity_;
  bool ext_ = false;
  uint32_t ext_gap_ = 0;
  std::vector<uint8_t> files_;
};

// Names of the files FfsFindNextFile returns, in order, until it fails.
std::vector<int> Walk(PeiFoundation& f, pi::FvHandle volume, uint8_t type) {
  std::vector<int> names;
  pi::FileHandle file = nullptr;
  // Bounds the loop, so a walk that fails to advance is reported as a test failure instead of
  // hanging.
  for (int guard = 0; guard < 100; ++guard) {
    // The handle is both input and output: null asks for the first file, and each result is the
    // starting point for the next call.
    pi::Status status = f.FfsFindNextFile(type, volume, &file);
    if (status != pi::EFI_SUCCESS) {
      EXPECT_EQ(status, pi::EFI_NOT_FOUND);
      EXPECT_EQ(file, nullptr);
      return names;
    }
    names.push_back(static_cast<const pi::FfsFileHeader*>(file)->name.data4[7]);
  }
  ADD_FAILURE() << "the file walk does not end";
  return names;
}

// Covers the cases the walk tells apart: a pad file, a deleted one, an incomplete one and one with
// no data. Sizes such as 37 and 29 also force padding between files.
FvBuilder MixedVolume(bool polarity) {
  FvBuilder b(polarity);
  b.File(1, pi::FV_FILETYPE_PEIM, 13)
      .File(2, pi::FV_FILETYPE_FFS_PAD, 16)
      .File(3, pi::FV_FILETYPE_RAW, 5)
      .File(4, pi::FV_FILETYPE_PEIM, 8, kDeleted)
      .File(5, pi::FV_FILETYPE_PEIM, 8, kHeaderOnly)
      .File(6, pi::FV_FILETYPE_FREEFORM, 0)
      .File(7, pi::FV_FILETYPE_PEIM, 40);
  return b;
}

// The two volumes have different lengths, which is how the test tells the handles apart.
TEST(FfsFindNextVolume, EachInstanceIsOneVolumeInOrder) {
  PeiFoundation f;
  ASSERT_TRUE(f.AddFirmwareVolume(FvBuilder().Build(0x200)));
  ASSERT_TRUE(f.AddFirmwareVolume(FvBuilder(true).Build(0x300)));
  pi::FvHandle v0 = nullptr, v1 = nullptr, v2 = reinterpret_cast<void*>(1);
  ASSERT_EQ(f.FfsFindNextVolume(0, &v0), pi::EFI_SUCCESS);
  ASSERT_EQ(f.FfsFindNextVolume(1, &v1), pi::EFI_SUCCESS);
  EXPECT_EQ(static_cast<const pi::FvHeader*>(v0)->fv_length, 0x200u);
  EXPECT_EQ(static_cast<const pi::FvHeader*>(v1)->fv_length, 0x300u);
  // Callers read the header directly through the handle, so the copy has to be aligned.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v0) % 8, 0u);
  EXPECT_EQ(f.FfsFindNextVolume(2, &v2), pi::EFI_NOT_FOUND);
  EXPECT_EQ(f.FfsFindNextVolume(0, nullptr), pi::EFI_INVALID_PARAMETER);
}

TEST(FfsFindNextFile, WalksValidFilesOfTheTypeInBothErasePolarities) {
  for (bool polarity : {false, true}) {
    SCOPED_TRACE(polarity ? "erase polarity 1" : "erase polarity 0");
    PeiFoundation f;
    ASSERT_TRUE(f.AddFirmwareVolume(MixedVolume(polarity).Build()));
    pi::FvHandle v = nullptr;
    ASSERT_EQ(f.FfsFindNextVolume(0, &v), pi::EFI_SUCCESS);
    // Deleted and incomplete files are passed over, pad files only match
    // their own type, and the walk ends at erased space.
    EXPECT_EQ(Walk(f, v, pi::FV_FILETYPE_ALL), (std::vector<int>{1, 3, 6, 7}));
    // Files 4 and 5 have this type too, but their states keep them out.
    EXPECT_EQ(Walk(f, v, pi::FV_FILETYPE_PEIM), (std::vector<int>{1, 7}));
    EXPECT_EQ(Walk(f, v, pi::FV_FILETYPE_FFS_PAD), (std::vector<int>{2}));
    // A type that is absent ends in EFI_NOT_FOUND on the first call, which Walk checks.
    EXPECT_EQ(Walk(f, v, pi::FV_FILETYPE_PEI_CORE), (std::vector<int>{}));
  }
}

TEST(FfsFindNextFile, ThroughTheServicesTable) {
  PeiFoundation f;
  ASSERT_TRUE(f.AddFirmwareVolume(MixedVolume(false).Build()));
  pi::Services s = f.services();
  pi::FvHandle v = nullptr;
  ASSERT_EQ((*s)->FfsFindNextVolume(s, 0, &v), pi::EFI_SUCCESS);
  pi::FileHandle file = nullptr;
  // Asking for the raw type from the start has to pass over files 1 and 2 to reach file 3.
  ASSERT_EQ((*s)->FfsFindNextFile(s, pi::FV_FILETYPE_RAW, v, &file), pi::EFI_SUCCESS);
  EXPECT_EQ(static_cast<const pi::FfsFileHeader*>(file)->name.data4[7], 3);
  EXPECT_EQ(static_cast<const uint8_t*>(file)[24], 0x5A);  // its data follows the header
}

TEST(FfsFindNextFile, FirstFileFollowsTheExtensionHeaderOnAnEightByteBoundary) {
  // The extension header may sit at any even offset after the header.
  for (uint32_t gap : {0u, 2u, 6u}) {
    PeiFoundation f;
    ASSERT_TRUE(
        f.AddFirmwareVolume(FvBuilder().ExtHeader(gap).File(9, pi::FV_FILETYPE_PEIM, 4).Build()));
    // All three gaps lead to 104. The extension header ends at 98, 100 and 104, so the last case
    // needs no padding.
    EXPECT_EQ(f.volume(0).first_file_offset(), (72u + gap + 26u + 7u) & ~7u) << gap;
    pi::FvHandle v = nullptr;
    ASSERT_EQ(f.FfsFindNextVolume(0, &v), pi::EFI_SUCCESS);
    EXPECT_EQ(Walk(f, v, pi::FV_FILETYPE_ALL), (std::vector<int>{9})) << gap;
  }
}

// A size of 10 is below the 24-byte header, so the walk stops there and file 3 stays unreached. A
// size of 0x10000 runs past the 0x400-byte volume. In the construction case the size of 0 is
// ignored and a 24-byte step lands on file 2.
TEST(FfsFindNextFile, MalformedSizesEndTheWalkAndHeadersInConstructionAreSteppedOver) {
  struct Case {
    const char* what;
    FvBuilder volume;
    std::vector<int> found;
  } cases[] = {
      {"size below the header", FvBuilder().File(1, 6, 0).RawHeader(2, 6, 10).File(3, 6, 0), {1}},
      {"size past the volume end", FvBuilder().File(1, 6, 0).RawHeader(2, 6, 0x10000), {1}},
      {"header in construction: size untrusted",
       FvBuilder().RawHeader(1, 6, 0, kConstruction).File(2, 6, 0),
       {2}},
  };
  for (Case& c : cases) {
    PeiFoundation f;
    // Bad file headers do not keep a volume out, because the header checks do not cover them; the
    // walk has to cope.
    ASSERT_TRUE(f.AddFirmwareVolume(c.volume.Build())) << c.what;
    pi::FvHandle v = nullptr;
    ASSERT_EQ(f.FfsFindNextVolume(0, &v), pi::EFI_SUCCESS);
    EXPECT_EQ(Walk(f, v, pi::FV_FILETYPE_ALL), c.found) << c.what;
  }
}

TEST(FfsFindNextFile, RefusesHandlesThatAreNotItsOwn) {
  PeiFoundation f;
  ASSERT_TRUE(f.AddFirmwareVolume(MixedVolume(false).Build()));
  pi::FvHandle v = nullptr;
  ASSERT_EQ(f.FfsFindNextVolume(0, &v), pi::EFI_SUCCESS);
  pi::FileHandle first = nullptr;
  ASSERT_EQ(f.FfsFindNextFile(pi::FV_FILETYPE_ALL, v, &first), pi::EFI_SUCCESS);
  uint8_t elsewhere[64] = {};
  // One handle lies outside the volume, one is at offset 76 and so off the 8-byte grid, and one is
  // at offset 8, before the first file at 72.
  pi::FileHandle bad[] = {elsewhere, static_cast<uint8_t*>(first) + 4,
                          static_cast<uint8_t*>(v) + 8 /* inside the volume header */};
  for (pi::FileHandle file : bad) {
    EXPECT_EQ(f.FfsFindNextFile(pi::FV_FILETYPE_ALL, v, &file), pi::EFI_INVALID_PARAMETER);
  }
  pi::FileHandle file = nullptr;
  EXPECT_EQ(f.FfsFindNextFile(pi::FV_FILETYPE_ALL, elsewhere, &file), pi::EFI_INVALID_PARAMETER);
  EXPECT_EQ(f.FfsFindNextFile(pi::FV_FILETYPE_ALL, v, nullptr), pi::EFI_INVALID_PARAMETER);
}

// Each case changes a valid volume at a fixed byte position and expects a word from the matching
// reason. In the last one the extension header offset becomes 0x3F8, and 0x3F8 + 20 = 0x40C
// exceeds the 0x400 bytes.
TEST(AddFirmwareVolume, RefusesHeadersItCannotTrust) {
  struct Case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>*);
    const char* reason;
  } cases[] = {
      {"signature", [](std::vector<uint8_t>* fv) { (*fv)[40] = 'X'; }, "signature"},
      {"revision", [](std::vector<uint8_t>* fv) { (*fv)[55] = 1; }, "revision"},
      {"file system", [](std::vector<uint8_t>* fv) { (*fv)[16] ^= 1; }, "file system"},
      {"checksum", [](std::vector<uint8_t>* fv) { (*fv)[50] ^= 1; }, "checksum"},
      {"length", [](std::vector<uint8_t>* fv) { fv->resize(fv->size() - 8); }, "volume length"},
      {"odd header length", [](std::vector<uint8_t>* fv) { (*fv)[48] = 71; }, "header length"},
      {"short", [](std::vector<uint8_t>* fv) { fv->resize(40); }, "shorter"},
      {"extension header outside",
       [](std::vector<uint8_t>* fv) {
         (*fv)[52] = 0xF8;
         (*fv)[53] = 0x03;
       },
       "extension header"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> fv = FvBuilder().Build();
    c.spoil(&fv);
    // The extension header is checked after the checksum, so that case needs a corrected sum to
    // get there. The checksum case must keep its wrong sum, and the 40-byte volume is too short
    // for Checksum to read.
    if (strcmp(c.what, "checksum") != 0 && fv.size() >= 72) FvBuilder::Checksum(&fv);
    PeiFoundation f;
    std::string error;
    EXPECT_FALSE(f.AddFirmwareVolume(fv, &error)) << c.what;
    EXPECT_THAT(error, HasSubstr(c.reason)) << c.what;
    // A refused volume leaves nothing behind in the foundation.
    EXPECT_EQ(f.volume_count(), 0u);
  }
}

TEST(CheckVolumeHeader, AcceptsAVolumeAtAnyByteAlignment) {
  // A gap of 2 puts the extension header at offset 74, so its copy is exercised at an odd address
  // as well.
  const std::vector<uint8_t> fv = FvBuilder().ExtHeader(2).Build();
  std::vector<uint8_t> shifted(fv.size() + 1);
  memcpy(shifted.data() + 1, fv.data(), fv.size());
  EXPECT_EQ(CheckVolumeHeader(shifted.data() + 1, fv.size()), "");
}

}  // namespace
}  // namespace sim
