/*
 * Tests the parser against volumes made by the builder: first intact and compared with what went
 * in, then damaged at chosen bytes, nested too deep, left unfinished or randomly altered.
 * SampleVolume supplies the volume for the read-back, damage and mutation tests, and the fixed
 * offsets below depend on its exact layout. A change to its files or their order therefore means
 * working out those offsets again.
 */
#include "sim/firmware/fv_parser.h"

#include <gtest/gtest.h>
#include <string.h>

#include "sim/firmware/ffs_builder.h"
#include "sim/foundation/guid.h"

namespace sim::firmware {
namespace {

const pi::Guid kModule = GuidFromText("6D3A1C52-88E4-4B0F-9A27-3E5C1F7B90D4");
const pi::Guid kWrapper = GuidFromText("A1B2C3D4-0000-4000-8000-00000000F00D");

// A volume with a PEIM (dependency, PE32, name) and a freeform file holding
// a GUID-defined section around a raw one.
Bytes SampleVolume() {
  VolumeBuilder builder(VolumeOptions{0x2000, 0x1000});
  SectionList peim;
  peim.Add(PeiDepexSection(kDepexTrue)).Add(Pe32Section(Bytes(0x40, 0x90)), 32);
  peim.Add(UserInterfaceSection("Board"));
  FileOptions options;
  options.name = kModule;
  options.type = pi::FV_FILETYPE_PEIM;
  // The file must be aligned at least as strictly as its sections ask, or the PE32 data would lose
  // its 32-byte alignment once placed in the volume.
  options.data_alignment = peim.required_alignment();
  builder.AddFile(MakeFfsFile(options, peim.bytes()));
  SectionList inner;
  inner.Add(RawSection({1, 2, 3, 4}));
  SectionList outer;
  // Attributes of 0 mean that no processing is required, so the parser opens this section and
  // lists the raw one as its child.
  outer.Add(GuidDefinedSection(kWrapper, 0, inner.bytes()));
  outer.Add(FreeformSubtypeGuidSection(kWrapper, {7}));
  builder.AddFile(MakeFfsFile(FileOptions{kWrapper, pi::FV_FILETYPE_FREEFORM}, outer.bytes()));
  return builder.Finish();
}

TEST(ParseVolume, ReadsBackWhatWasBuilt) {
  Bytes fv = SampleVolume();
  VolumeInfo v = ParseVolume(fv.data(), fv.size());
  ASSERT_TRUE(v.valid);
  EXPECT_TRUE(v.problems.empty()) << DescribeVolume(v);
  EXPECT_TRUE(v.header_checksum_ok);
  ASSERT_EQ(v.block_map.size(), 1u);
  EXPECT_EQ(v.block_map[0].num_blocks, 2u);

  auto modules = v.FilesNamed(kModule);
  ASSERT_EQ(modules.size(), 1u);
  const FileInfo& m = *modules[0];
  EXPECT_EQ(m.type, pi::FV_FILETYPE_PEIM);
  EXPECT_EQ(m.state, pi::FILE_DATA_VALID);
  EXPECT_TRUE(m.header_checksum_ok && m.file_checksum_ok);
  // FFS has no 32-byte file alignment; the next one it can encode above 16 is 128.
  EXPECT_EQ(m.data_alignment, 128u);
  const SectionInfo* pe32 = m.FindSection(pi::SECTION_PE32);
  ASSERT_NE(pe32, nullptr);
  EXPECT_EQ(pe32->data_offset() % 32, 0u);
  EXPECT_EQ(pe32->data_size(), 0x40u);
  ASSERT_NE(m.FindSection(pi::SECTION_USER_INTERFACE), nullptr);
  EXPECT_EQ(m.FindSection(pi::SECTION_USER_INTERFACE)->name, "Board");
  const SectionInfo* depex = m.FindSection(pi::SECTION_PEI_DEPEX);
  ASSERT_NE(depex, nullptr);
  // The dependency expression is the opcode TRUE (0x06) followed by END (0x08).
  EXPECT_EQ(fv[depex->data_offset()], 0x06);
  EXPECT_EQ(fv[depex->data_offset() + 1], 0x08);

  auto wrapped = v.FilesNamed(kWrapper);
  ASSERT_EQ(wrapped.size(), 1u);
  ASSERT_EQ(wrapped[0]->sections.size(), 2u);
  const SectionInfo& guided = wrapped[0]->sections[0];
  EXPECT_TRUE(SameGuid(guided.guid, kWrapper));
  ASSERT_EQ(guided.children.size(), 1u);
  EXPECT_EQ(guided.children[0].type, pi::SECTION_RAW);
  EXPECT_EQ(fv[guided.children[0].data_offset()], 1);
  // The GUID counts as header, so the data starts at the byte 7.
  EXPECT_EQ(wrapped[0]->sections[1].header_size, 4u + 16);
  EXPECT_EQ(v.free_offset, wrapped[0]->offset + ((wrapped[0]->size + 7) & ~7u));
}

// Offsets in SampleVolume: a pad file at 0x48, the PEIM file at 0x68 (its
// data 128-aligned), its first section at 0x80.
constexpr uint32_t kFile = 0x68;
// The 24-byte file header at 0x68 ends at 0x80, which is the 128-aligned start of the data.
constexpr uint32_t kFirstSection = 0x80;

void Poke32(Bytes& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(value >> (8 * i));
}

// Each case changes a fresh SampleVolume and looks for one piece of text among all the problems,
// because one change can cause several: altering a section size also upsets the file's data
// checksum. Byte 18 of a file header is its type, which the header checksum covers.
TEST(ParseVolume, ReportsDamageInsteadOfFollowingIt) {
  struct Case {
    const char* what;
    void (*damage)(Bytes&);
    const char* problem;  // part of the expected problem text
  } cases[] = {
      {"volume header checksum", [](Bytes& b) { b[0x30 + 6] ^= 1; }, "header checksum"},
      {"file header checksum", [](Bytes& b) { b[kFile + 18] ^= 1; }, "header checksum wrong"},
      {"file data", [](Bytes& b) { b[kFirstSection + 4] ^= 1; }, "data checksum wrong"},
      {"file size past the volume", [](Bytes& b) { b[kFile + 22] = 0x10; }, "outside the"},
      {"file size below its header", [](Bytes& b) { b[kFile + 20] = 4, b[kFile + 21] = 0; },
       "has size"},
      {"section past its file", [](Bytes& b) { b[kFirstSection + 1] = 0x10; }, "section at 0x80"},
      {"section size zero", [](Bytes& b) { b[kFirstSection] = 0; }, "section at 0x80"},
      {"large section header cut",
       [](Bytes& b) {
         // A 24-bit size of all ones sends the parser to the 32-bit size, here 0x7FFFFFFF, which
         // runs far past the end of the file.
         b[kFirstSection] = b[kFirstSection + 1] = b[kFirstSection + 2] = 0xFF;
         Poke32(b, kFirstSection + 4, 0x7FFFFFFF);
       },
       "section at 0x80"},
      {"volume length past the bytes", [](Bytes& b) { Poke32(b, 32, 0x3000); }, "does not fit"},
      {"header length past the bytes", [](Bytes& b) { b[48] = 0x00, b[49] = 0x40; },
       "header length"},
      {"block map without end", [](Bytes& b) { Poke32(b, 64, 1); }, "block map"},
      {"data in free space", [](Bytes& b) { b[0x1F00] = 0; }, "non-erased"},
      {"wrong file system", [](Bytes& b) { b[16] ^= 1; }, "not FFS2/FFS3"},
  };
  for (const Case& c : cases) {
    Bytes fv = SampleVolume();
    c.damage(fv);
    VolumeInfo v = ParseVolume(fv.data(), fv.size());
    std::string all;
    for (const std::string& p : v.problems) all += p + "\n";
    EXPECT_NE(all.find(c.problem), std::string::npos) << c.what << ":\n" << all;
  }
}

// Wraps a raw section 40 times, beyond the depth limit of 16. The outermost section must still be
// returned, with the excess reported. The second part checks that a section marked as needing
// processing is accepted unopened.
TEST(ParseVolume, GuidedSectionsNestedWithoutEndAreCutShort) {
  Bytes sections = RawSection({1});
  for (int i = 0; i < 40; ++i) sections = GuidDefinedSection(kWrapper, 0, sections);
  std::vector<std::string> problems;
  auto parsed = ParseSections(sections.data(), 0, uint32_t(sections.size()), &problems);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_FALSE(problems.empty());
  // With processing required the contents are not looked into.
  Bytes opaque = GuidDefinedSection(kWrapper, kGuidedProcessingRequired, {0xFF, 0xFF, 0xFF});
  problems.clear();
  parsed = ParseSections(opaque.data(), 0, uint32_t(opaque.size()), &problems);
  // Three bytes are too few for a section header, so walking them would have left a problem here.
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(parsed.at(0).children.empty());
}

// The file covers 0x48 to the end of the volume, but in this state only its 24-byte header counts,
// so the walk goes on at 0x60. The zero bytes there read as a file of size 0, which is refused,
// leaving one file and a free offset of 0x60.
TEST(ParseVolume, HeaderUnderConstructionIsSteppedOverByItsHeader) {
  VolumeBuilder builder(VolumeOptions{0x1000, 0x1000});
  FileOptions unfinished;
  unfinished.state = pi::FILE_HEADER_CONSTRUCTION;
  builder.AddFile(MakeFfsFile(unfinished, Bytes(0x1000 - 0x48 - 24, 0)));  // fills the volume
  Bytes fv = builder.Finish();
  // A size no walker may trust: it would leave the volume.
  fv[0x48 + 22] = 0x7F;
  VolumeInfo v = ParseVolume(fv.data(), fv.size());
  ASSERT_EQ(v.files.size(), 1u);
  EXPECT_EQ(v.files[0].state, pi::FILE_HEADER_CONSTRUCTION);
  EXPECT_EQ(v.free_offset, 0x48u + 24);
}

// Deterministic mutations of a good volume: the parser must stay inside the
// bytes (the sanitizer build checks) and always come back.
TEST(ParseVolume, SurvivesMutatedInput) {
  Bytes good = SampleVolume();
  uint32_t seed = 12345;
  // A fixed seed makes every run use the same edits. Callers shift the result because the low bits
  // of such a generator repeat after short periods.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 3000; ++round) {
    Bytes fv = good;
    int edits = 1 + next() % 6;
    for (int e = 0; e < edits; ++e) {
      uint32_t at = (next() >> 8) % 0x200;  // headers live near the start
      fv[at] = uint8_t(next() >> 16);
    }
    // Every seventh round also passes a shorter size, possibly below a volume header, so that cuts
    // at arbitrary places are covered.
    size_t size = (round % 7 == 0) ? (next() >> 4) % fv.size() : fv.size();
    VolumeInfo v = ParseVolume(fv.data(), size);
    for (const FileInfo& f : v.files) EXPECT_LE(uint64_t(f.offset) + f.size, size);
    DescribeVolume(v);
  }
}

TEST(ParseFfsFile, BareFile) {
  FileOptions options;
  options.name = kModule;
  options.type = pi::FV_FILETYPE_PEIM;
  Bytes file = MakeFfsFile(options, UserInterfaceSection("X"));
  std::vector<std::string> problems;
  FileInfo f = ParseFfsFile(file.data(), file.size(), true, &problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(f.sections.size(), 1u);
  EXPECT_EQ(f.sections[0].name, "X");
  // One byte less and the size in the file header exceeds the input, which must be reported.
  f = ParseFfsFile(file.data(), file.size() - 1, true, &problems);
  EXPECT_FALSE(problems.empty());
}

}  // namespace
}  // namespace sim::firmware
