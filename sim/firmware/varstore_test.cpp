// Variable store images in both formats, the default store file's sections
// as an outside volume parser sees them, and the variable PPI stand-in that
// serves a store's variables.
#include "sim/firmware/varstore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "premem/variable_store.h"
#include "sim/firmware/ffs_builder.h"
#include "sim/firmware/uefiextract.h"
#include "sim/foundation/guid.h"
#include "sim/ppis/variable_ppi.h"

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;
// Var puts this vendor on each variable, so a lookup under another GUID has to miss.
const pi::Guid kVendor = GuidFromText("4D1EDE05-38C7-4A6A-9CC6-4BCCA8B38C14");

Variable Var(std::u16string name, Bytes data, uint8_t state = premem::kVariableAdded) {
  Variable v;
  v.name = std::move(name);
  v.vendor = kVendor;
  v.attributes = kVariableNvBsRt;
  v.data = std::move(data);
  v.state = state;
  return v;
}

// Pins single bytes of the image, which a round trip could not do: a mistake shared by builder and
// parser would cancel out there.
TEST(VariableStore, AuthenticatedRecordBytesFollowTheLayout) {
  Variable v = Var(u"Ab", {0xD0, 0xD1, 0xD2});
  v.monotonic_count = 0x0102030405060708ull;
  v.public_key_index = 0x11223344;
  // The second record makes the padding after the first visible; alone, the first would end the
  // image at 97.
  Bytes store = BuildVariableStore(StoreFormat::kAuthenticated, {v, Var(u"C", {})});
  // header (28) | record at 28: 60-byte header, "Ab\0" (6), data (3) | next at 100
  ASSERT_EQ(store.size(), 100u + 60 + 4);
  // Size 164 in four little-endian bytes, then the format and the state.
  EXPECT_EQ(Bytes(store.begin() + 16, store.begin() + 22), (Bytes{164, 0, 0, 0, 0x5A, 0xFE}));
  // The start id 0x55AA with its low byte first, the state, a zero byte, then the attributes,
  // whose three flags add up to 7.
  EXPECT_EQ(Bytes(store.begin() + 28, store.begin() + 36),
            (Bytes{0xAA, 0x55, 0x3F, 0, 7, 0, 0, 0}));
  EXPECT_EQ(store[28 + 8], 0x08);   // monotonic count, little-endian
  EXPECT_EQ(store[28 + 32], 0x44);  // public key index
  EXPECT_EQ(store[28 + 36], 6);     // name size, terminating 0 included
  EXPECT_EQ(store[28 + 40], 3);     // data size
  // The name starts at 28 + 60 = 88 and the data follows its terminating 0 directly.
  EXPECT_EQ(Bytes(store.begin() + 88, store.begin() + 97),
            (Bytes{'A', 0, 'b', 0, 0, 0, 0xD0, 0xD1, 0xD2}));
  EXPECT_EQ(store[97], 0xFF) << "alignment gap stays erased";
  EXPECT_EQ(store[100], 0xAA);
}

TEST(VariableStore, BothFormatsRoundTrip) {
  // 33 data bytes leave the first record's end unaligned in both formats: 133 goes up to 136 with
  // authenticated records, 105 to 108 with plain ones.
  std::vector<Variable> vars = {Var(u"Setup", Bytes(33, 7)), Var(u"Old", {1}, 0x3C),
                                Var(u"Lang", {'e', 'n'})};
  for (StoreFormat format : {StoreFormat::kAuthenticated, StoreFormat::kPlain}) {
    StoreImageOptions options;
    // Larger than the records need, so the walk has to stop at the erased space and not at the end
    // of the image.
    options.size = 0x400;
    Bytes store = BuildVariableStore(format, vars, options);
    ParsedStore parsed;
    std::string error;
    ASSERT_TRUE(ParseVariableStore(store.data(), store.size(), &parsed, &error)) << error;
    EXPECT_EQ(parsed.format, format);
    EXPECT_EQ(parsed.size, 0x400u);
    ASSERT_EQ(parsed.variables.size(), 3u);
    for (size_t i = 0; i < vars.size(); ++i) {
      EXPECT_EQ(parsed.variables[i].name, vars[i].name);
      EXPECT_EQ(parsed.variables[i].data, vars[i].data);
      EXPECT_EQ(parsed.variables[i].state, vars[i].state);
    }
    // The parser returns all three records whatever their state; only this step drops "Old".
    std::vector<Variable> live = LiveVariables(parsed);
    ASSERT_EQ(live.size(), 2u) << "the record in state 0x3C is not live";
  }
}

TEST(VariableStore, DamagedImagesAreRefusedWithAReason) {
  // 28 + 60 + 4 + 2 = 94 bytes. Each case below cuts this image short or changes one byte of it,
  // so one check at a time is the cause of the refusal.
  Bytes good = BuildVariableStore(StoreFormat::kAuthenticated, {Var(u"A", {1, 2})});
  Bytes bad_signature = good;
  bad_signature[0] ^= 1;
  Bytes size_past_end = good;
  // The low byte of the size goes from 94 to 255, more than the bytes given.
  size_past_end[16] = 0xFF;
  Bytes record_past_end = good;
  // The record would now end at 28 + 60 + 4 + 128 = 220, past 94.
  record_past_end[28 + 40] = 0x80;  // data size 0x80 beyond the store
  struct {
    const char* name;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"too short", Bytes(good.begin(), good.begin() + 20), "below its 28-byte header"},
      {"signature", bad_signature, "unknown signature"},
      {"size", size_past_end, "outside the"},
      {"record", record_past_end, "runs past the store end"},
  };
  for (const auto& c : cases) {
    ParsedStore parsed;
    std::string error;
    EXPECT_FALSE(ParseVariableStore(c.bytes.data(), c.bytes.size(), &parsed, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

TEST(VariableStore, LoadsTheStoreOfAVariablesVolumeWhenPresent) {
  const char* path = "/usr/share/OVMF/OVMF32_VARS_4M.fd";
  std::ifstream in(path, std::ios::binary);
  if (!in) GTEST_SKIP() << path << " is not installed (Debian package ovmf-ia32)";
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Variable> vars;
  std::string error;
  // Only success is checked, since the variables depend on the installed file.
  EXPECT_TRUE(LoadVariableStoreFile(bytes, &vars, &error)) << error;
}

TEST(VariablePpi, GetVariableContract) {
  VariablePpi ppi({Var(u"Four", {1, 2, 3, 4})});
  const pi::ReadOnlyVariable2Ppi* p = ppi.interface();
  uint8_t buffer[8] = {};
  uint32_t attributes = 0;
  // `size` is in and out: the room offered goes in, the size of the data comes back. With 2
  // offered for 4 bytes the call must report 4 and leave the buffer alone.
  pi::Uintn size = 2;
  EXPECT_EQ(p->GetVariable(p, u"Four", &kVendor, &attributes, &size, buffer),
            pi::EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u) << "the size needed";
  EXPECT_EQ(buffer[0], 0);
  // More room than needed, to show that success brings the size down to the data's 4 bytes.
  size = sizeof(buffer);
  EXPECT_EQ(p->GetVariable(p, u"Four", &kVendor, &attributes, &size, buffer), pi::EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(attributes, kVariableNvBsRt);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
  const pi::Guid other = GuidFromText("00000000-0000-0000-0000-000000000001");
  // Right name, wrong vendor: both must match. The null attributes pointer here is no error, as
  // the status shows.
  EXPECT_EQ(p->GetVariable(p, u"Four", &other, nullptr, &size, buffer), pi::EFI_NOT_FOUND);
  EXPECT_EQ(p->GetVariable(p, u"Five", &kVendor, nullptr, &size, buffer), pi::EFI_NOT_FOUND);
  EXPECT_EQ(p->GetVariable(p, nullptr, &kVendor, nullptr, &size, buffer),
            pi::EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->GetVariable(p, u"Four", &kVendor, nullptr, nullptr, buffer),
            pi::EFI_INVALID_PARAMETER);
  // Room enough for the data, so it is the null buffer that is refused and not the size.
  size = 8;
  EXPECT_EQ(p->GetVariable(p, u"Four", &kVendor, nullptr, &size, nullptr),
            pi::EFI_INVALID_PARAMETER);
}

TEST(VariablePpi, NextVariableNameWalksEveryVariableOnce) {
  VariablePpi ppi;
  std::string error;
  ASSERT_TRUE(ppi.LoadStore(
      BuildVariableStore(StoreFormat::kPlain,
                         {Var(u"First", {1}), Var(u"Gone", {2}, 0x3C), Var(u"Second", {3})}),
      &error))
      << error;
  const pi::ReadOnlyVariable2Ppi* p = ppi.interface();
  char16_t name[16] = {};
  pi::Guid vendor = {};
  pi::Uintn size = 4;
  EXPECT_EQ(p->NextVariableName(p, &size, name, &vendor), pi::EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 12u) << "\"First\" and its 0";
  std::vector<std::u16string> seen;
  for (int guard = 0; guard < 10; ++guard) {
    size = sizeof(name);
    pi::Status status = p->NextVariableName(p, &size, name, &vendor);
    if (status == pi::EFI_NOT_FOUND) break;
    ASSERT_EQ(status, pi::EFI_SUCCESS);
    EXPECT_TRUE(SameGuid(vendor, kVendor));
    seen.push_back(name);
  }
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"First", u"Second"}));
  std::u16string unknown = u"Nope";
  std::copy(unknown.c_str(), unknown.c_str() + 5, name);
  size = sizeof(name);
  EXPECT_EQ(p->NextVariableName(p, &size, name, &vendor), pi::EFI_INVALID_PARAMETER);
}

// The names NextVariableName gives, from the start.
std::vector<std::u16string> Walk(const VariablePpi& ppi) {
  const pi::ReadOnlyVariable2Ppi* p = ppi.interface();
  std::vector<std::u16string> seen;
  char16_t name[64] = {};
  pi::Guid vendor = {};
  for (;;) {
    pi::Uintn size = sizeof(name);
    if (p->NextVariableName(p, &size, name, &vendor) != pi::EFI_SUCCESS) return seen;
    seen.push_back(name);
  }
}

// A variable set again keeps its place in the walk; one removed leaves the
// others where they were; the same name under another vendor is another
// variable. Fifty thousand of them are found and walked once each.
TEST(VariablePpi, SetReplacesInPlace_RemoveKeepsTheOrder) {
  const pi::Guid other = GuidFromText("00000000-0000-0000-0000-000000000001");
  VariablePpi ppi({Var(u"A", {1}), Var(u"B", {2}), Var(u"C", {3})});
  ppi.Set(u"A", other, kVariableNvBsRt, {4});
  ppi.Set(Var(u"B", {5, 5}));
  EXPECT_EQ(Walk(ppi), (std::vector<std::u16string>{u"A", u"B", u"C", u"A"}));
  EXPECT_TRUE(ppi.Remove(u"A", kVendor));
  EXPECT_FALSE(ppi.Remove(u"A", kVendor));
  EXPECT_EQ(Walk(ppi), (std::vector<std::u16string>{u"B", u"C", u"A"}));
  const pi::ReadOnlyVariable2Ppi* p = ppi.interface();
  uint8_t data[4] = {};
  pi::Uintn size = sizeof(data);
  EXPECT_EQ(p->GetVariable(p, u"B", &kVendor, nullptr, &size, data), pi::EFI_SUCCESS);
  EXPECT_EQ(size, 2u);
  size = sizeof(data);
  EXPECT_EQ(p->GetVariable(p, u"C", &kVendor, nullptr, &size, data), pi::EFI_SUCCESS);
  EXPECT_EQ(data[0], 3);
  size = sizeof(data);
  EXPECT_EQ(p->GetVariable(p, u"A", &other, nullptr, &size, data), pi::EFI_SUCCESS);
  EXPECT_EQ(data[0], 4);

  std::vector<Variable> many;
  for (int i = 0; i < 50000; ++i) {
    std::string text = "V" + std::to_string(i);
    many.push_back(Var(std::u16string(text.begin(), text.end()), {uint8_t(i)}));
  }
  many.push_back(Var(u"V7", {0xEE}));  // replaces V7
  VariablePpi large(many);
  std::vector<std::u16string> walked = Walk(large);
  ASSERT_EQ(walked.size(), 50000u);
  EXPECT_EQ(walked[49999], u"V49999");
  size = sizeof(data);
  EXPECT_EQ(
      large.interface()->GetVariable(large.interface(), u"V7", &kVendor, nullptr, &size, data),
      pi::EFI_SUCCESS);
  EXPECT_EQ(data[0], 0xEE);
}

// The default store file as an outside parser sees it in a volume: the file
// with its name and type, and each section where we put it, with its size
// and its bytes.
TEST(DefaultStoreFile, OutsideParserFindsTheFileAndItsSections) {
  Bytes store = BuildVariableStore(StoreFormat::kAuthenticated, {Var(u"Setup", Bytes(40, 9))});
  std::vector<StoreSection> sections(3);
  // The id lists differ in length and so do the payloads. The deltas take 6 and 3 bytes, so those
  // sections do not end on a 4-byte boundary and the rounding below is put to use.
  sections[0].ids = {{0, 84}, {0, 85}};
  sections[0].payload = store;
  sections[1].ids = {{0, 86}};
  sections[1].payload = DeltaPayload({{40, 1}, {41, 2}});
  sections[2].ids = {{1, 87}, {0, 87}};
  sections[2].payload = DeltaPayload({{100, 3}});
  Bytes file = DefaultStoreFile(sections);

  firmware::VolumeBuilder builder{firmware::VolumeOptions()};
  // The offset AddFile returns is what the tool's base for the file is compared with.
  uint32_t file_offset = builder.AddFile(file);
  Bytes fv = builder.Finish();

  firmware::ExtractResult result = firmware::RunUefiExtract(fv);
  if (!result.ran) GTEST_SKIP() << result.why_not;
  for (const std::string& m : result.messages) {
    EXPECT_EQ(m.find("checksum"), std::string::npos) << m;
  }
  auto files = result.Find("File", "Freeform");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]->base, file_offset);
  EXPECT_EQ(files[0]->size, file.size());
  EXPECT_NE(files[0]->name.find(FormatGuid(premem::kDefaultStoreFileGuid)), std::string::npos)
      << files[0]->name;

  auto found = result.Children(files[0]);
  // Has to stop the test on a mismatch, since the loop indexes `found` by section number.
  ASSERT_EQ(found.size(), sections.size());
  // `at` is worked out apart from the tool: the first section lies right behind the file header.
  uint32_t at = file_offset + sizeof(pi::FfsFileHeader);
  for (size_t i = 0; i < sections.size(); ++i) {
    Bytes expected = StoreSectionBytes(sections[i]);
    EXPECT_EQ(found[i]->type, "Section") << i;
    EXPECT_EQ(found[i]->subtype, "Raw") << i;
    EXPECT_EQ(found[i]->base, at) << i;
    EXPECT_EQ(found[i]->size, expected.size()) << i;
    // Cuts the bytes out of the volume at the tool's own base and size, so position, length and
    // content are checked together.
    Bytes seen(fv.begin() + found[i]->base, fv.begin() + found[i]->base + found[i]->size);
    EXPECT_EQ(seen, expected) << "section " << i << " body";
    // A section's size leaves out the padding behind it, so the step is rounded up: a size of 18
    // moves on by 20.
    at += uint32_t((expected.size() + 3) & ~size_t(3));
  }
}

}  // namespace
}  // namespace sim
