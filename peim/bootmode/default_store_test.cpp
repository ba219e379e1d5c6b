// The default variable store: found in the volumes, built for a board from
// the base section and the deltas, withdrawn when no section serves the
// board, refused when the file's sizes do not hold together, and converted to
// the plain format once memory exists after a recovery boot.
#include <gtest/gtest.h>
#include <string.h>

#include "bootmode/bootmode.h"
#include "premem/guids.h"
#include "premem/platform_info.h"
#include "premem/variable_store.h"
#include "sim/firmware/ffs_builder.h"
#include "sim/firmware/varstore.h"
#include "sim/foundation/guid.h"
#include "sim/testing/module_world.h"

namespace {

using sim::StoreDeltaEntry;
using sim::StoreFormat;
using sim::StoreSection;
using sim::Variable;
using Bytes = std::vector<uint8_t>;

// Checks how the default variable store is built, withdrawn and converted, on a simulated PEI
// foundation. The helpers turn lists of variables and byte patches into store sections, files and
// firmware volumes, and a World holds one foundation with its boot mode, volumes, HOB list and
// event log. A test fills a World, calls the peim function, then reads the outcome back from the
// HOBs and events. Convert goes one step further: it installs permanent memory, which sets off the
// conversion registered while the store was installed, so the installation has to come first.
// Table-driven tests make a new World for each case, since HOBs pile up in it.
constexpr uint16_t kHobTypeUnused = 0xFFFE;

Bytes File(const pi::Guid& name, uint8_t type, const Bytes& body) {
  sim::firmware::FileOptions options;
  options.name = name;
  options.type = type;
  return sim::firmware::MakeFfsFile(options, body);
}

Bytes Volume(const std::vector<Bytes>& files) {
  sim::firmware::VolumeOptions options;
  size_t bytes = 0;
  // Eight more bytes per file leave room for the padding that puts each FFS file on an 8-byte
  // boundary.
  for (const Bytes& f : files) bytes += f.size() + 8;
  // Rounds up to whole 4 KiB blocks with at least one block to spare for the volume's own header:
  // 0x1234 bytes of files give 0x3000.
  options.size = uint32_t((bytes + 0x1FFF) & ~size_t(0xFFF));
  sim::firmware::VolumeBuilder builder(options);
  for (const Bytes& f : files) builder.AddFile(f);
  return builder.Finish();
}
const pi::Guid kVendor = sim::GuidFromText("4D1EDE05-38C7-4A6A-9CC6-4BCCA8B38C14");

Variable Var(std::u16string name, Bytes data, uint8_t state = premem::kVariableAdded) {
  Variable v;
  v.name = std::move(name);
  v.vendor = kVendor;
  v.attributes = sim::kVariableNvBsRt;
  v.data = std::move(data);
  v.state = state;
  return v;
}

std::vector<Variable> BaseVariables() {
  return {Var(u"Setup", Bytes(37, 0x11)), Var(u"Lang", {'e', 'n', 'g'}), Var(u"Gone", {1, 2}, 0x3C),
          Var(u"Timeout", {5, 0})};
}

StoreSection Section(std::vector<uint16_t> ids, Bytes payload, uint32_t gap = 2) {
  StoreSection s;
  // Selector 0 is the one that counts when a board is looked up; a test that wants another
  // selector overwrites ids afterwards.
  for (uint16_t id : ids) s.ids.push_back({0, id});
  s.payload = std::move(payload);
  // The default gap of 2 puts the payload on a 4-byte boundary within the file; with 0 it lies 2
  // bytes past one.
  s.gap = gap;
  return s;
}

Bytes Apply(Bytes store, const std::vector<StoreDeltaEntry>& deltas) {
  // Entries are applied in order, so the last one for an offset wins. Offsets count from the start
  // of the store image, and at() throws on one past its end, so expected values can only be built
  // from deltas that fit.
  for (const StoreDeltaEntry& d : deltas) store.at(d.offset) = d.value;
  return store;
}

struct World {
  // The boot mode is fixed at construction. Recovery is the default because, with an authenticated
  // store, it is the mode that also registers the conversion.
  explicit World(pi::BootMode mode = pi::BOOT_IN_RECOVERY_MODE) : world(Options(mode)) {}
  static sim::FoundationOptions Options(pi::BootMode mode) {
    sim::FoundationOptions o;
    o.boot_mode = mode;
    return o;
  }
  void AddVolume(const std::vector<Bytes>& files) {
    std::string error;
    // A failed ASSERT leaves only this helper, not the calling test, which then runs on without
    // the volume.
    ASSERT_TRUE(world.foundation.AddFirmwareVolume(Volume(files), &error)) << error;
  }
  void AddStoreFile(const std::vector<StoreSection>& sections) {
    AddVolume({sim::DefaultStoreFile(sections)});
  }
  // The data of the only GUID HOB with that name (empty when there is none).
  Bytes HobData(const pi::Guid& name, size_t size) const {
    auto hobs = world.foundation.GuidHobs(name);
    // Two HOBs with the name also give an empty result, so comparing with a non-empty store also
    // proves that there is exactly one.
    if (hobs.size() != 1) return {};
    const uint8_t* data = reinterpret_cast<const uint8_t*>(hobs[0]) + sizeof(pi::GuidHob);
    // The size comes from the caller and is not checked against the HOB's length. It must stay
    // within the HOB, though it may reach into the padding behind the store.
    return Bytes(data, data + size);
  }
  size_t HobsOfType(uint16_t type) const {
    size_t n = 0;
    // A HOB cannot be taken off the list again, so a withdrawn store shows up here as one of type
    // kHobTypeUnused.
    for (const pi::HobHeader* h : world.foundation.Hobs()) n += h->type == type;
    return n;
  }
  bool ConversionRegistered() const {
    for (const sim::Event& e : world.foundation.events()) {
      // Looks at the registration itself, not at its effect, so it gives an answer before
      // permanent memory is installed.
      if (e.kind == sim::EventKind::kNotifyRegistered &&
          sim::SameGuid(e.guid, premem::kPermanentMemoryInstalledPpiGuid)) {
        return true;
      }
    }
    return false;
  }
  sim::ModuleWorld world;
};

// Base for ids 84 and 85, delta 1 for 86, delta 2 for 87.
struct ThreeSectionFile {
  Bytes base = sim::BuildVariableStore(StoreFormat::kAuthenticated, BaseVariables());
  std::vector<StoreDeltaEntry> delta1 = {{40, 0xA1}, {100, 0xA2}};
  // Offset 100 is in both deltas, which makes the order visible: a store for 87 has 0xB2 there,
  // not 0xA2, and still has delta 1's 0xA1 at 40.
  std::vector<StoreDeltaEntry> delta2 = {{100, 0xB2}, {120, 0xB3}};
  std::vector<StoreSection> sections() const {
    return {Section({84, 85}, base), Section({86}, sim::DeltaPayload(delta1)),
            Section({87}, sim::DeltaPayload(delta2))};
  }
};

TEST(InstallDefaultVariableStore, DeltasApplyCumulativelyUpToTheSectionNamingTheBoard) {
  ThreeSectionFile file;
  struct {
    uint16_t id;
    Bytes expected;
  } cases[] = {
      {84, file.base},
      {85, file.base},
      {86, Apply(file.base, file.delta1)},
      {87, Apply(Apply(file.base, file.delta1), file.delta2)},
  };
  // Boards 84 and 85 take the base unpatched, 86 stops after delta 1, and 87 needs both deltas
  // although only the last section names it.
  for (const auto& c : cases) {
    World w;
    w.AddStoreFile(file.sections());
    EXPECT_EQ(peim::InstallDefaultVariableStore(c.id), pi::EFI_SUCCESS) << c.id;
    EXPECT_EQ(w.HobData(premem::kAuthStoreSignatureGuid, file.base.size()), c.expected) << c.id;
  }
}

TEST(InstallDefaultVariableStore, BoardNoSectionServes_StoreWithdrawn) {
  World w;
  w.AddStoreFile(ThreeSectionFile().sections());
  // No section names 88, which is known only after the walk has passed the last one. By then the
  // base is already copied into a HOB, so that HOB has to be retyped: one unused HOB remains and
  // none can be found by name.
  EXPECT_EQ(peim::InstallDefaultVariableStore(88), pi::EFI_NOT_FOUND);
  EXPECT_TRUE(w.world.foundation.GuidHobs(premem::kAuthStoreSignatureGuid).empty());
  EXPECT_EQ(w.HobsOfType(kHobTypeUnused), 1u);
  // Recovery mode with an authenticated store would otherwise register the conversion; a withdrawn
  // store must not.
  EXPECT_FALSE(w.ConversionRegistered());
}

TEST(InstallDefaultVariableStore, SelectorOtherThanZeroDoesNotCount) {
  ThreeSectionFile file;
  std::vector<StoreSection> sections = file.sections();
  sections[1].ids = {{1, 87}};  // delta 1 names 87 only under selector 1
  World w;
  w.AddStoreFile(sections);
  // If the selector were ignored, the walk would stop at delta 1 and leave 0xA2 at offset 100 and
  // no patch at 120.
  EXPECT_EQ(peim::InstallDefaultVariableStore(87), pi::EFI_SUCCESS);
  EXPECT_EQ(w.HobData(premem::kAuthStoreSignatureGuid, file.base.size()),
            Apply(Apply(file.base, file.delta1), file.delta2));
}

TEST(InstallDefaultVariableStore, DeltaOffsets_FirstRecordByteLaterWinsPastStoreSkipped) {
  Bytes base = sim::BuildVariableStore(StoreFormat::kAuthenticated, BaseVariables());
  // Delta offsets are 16 bits wide, so the cast relies on the base image staying well below 64
  // KiB.
  uint16_t size = uint16_t(base.size());
  // Offset 28 is the first byte behind the 28-byte store header, and 60 comes twice to show that
  // the later value wins. The last three offsets start exactly at the store's end, the first value
  // that must be skipped.
  std::vector<StoreDeltaEntry> deltas = {
      {28, 0x77}, {60, 1}, {60, 2}, {size, 0x99}, {uint16_t(size + 2), 0x99}, {0xFFFF, 0x99}};
  World w;
  w.AddStoreFile({Section({1}, base), Section({2}, sim::DeltaPayload(deltas))});
  EXPECT_EQ(peim::InstallDefaultVariableStore(2), pi::EFI_SUCCESS);
  // Reads three bytes beyond the store, so that a write at size or size + 2 would be seen.
  Bytes hob = w.HobData(premem::kAuthStoreSignatureGuid, size + 3);
  ASSERT_EQ(hob.size(), size + 3u);
  EXPECT_EQ(hob[28], 0x77) << "the first byte of the first record";
  EXPECT_EQ(hob[60], 2);
  const uint8_t untouched = sim::PeiFoundation::kUninitializedByte;
  // The foundation fills new HOB memory with a known byte; finding it unchanged shows that the
  // entries past the store were dropped, not written behind it.
  EXPECT_EQ(Bytes(hob.begin() + size, hob.end()), Bytes(3, untouched));
}

TEST(InstallDefaultVariableStore, UnalignedImage_RecordsRealignedAndSizeCorrected) {
  // Without the 2-byte gap the image lies 2 bytes past a 4-byte boundary and
  // its records start 30 bytes in; the copy starts them right after the header.
  std::vector<Variable> vars = BaseVariables();
  sim::StoreImageOptions options;
  // Tells the builder to lay out the records for an image 2 bytes off alignment: they start at 28
  // + 2 = 30, which makes the image 2 bytes longer than the canonical one.
  options.placement = 2;
  Bytes image = sim::BuildVariableStore(StoreFormat::kAuthenticated, vars, options);
  Bytes canonical = sim::BuildVariableStore(StoreFormat::kAuthenticated, vars);
  ASSERT_EQ(image.size(), canonical.size() + 2);
  // Offsets refer to the image in the file, so they move down by 2 with the records: 30 lands on
  // byte 28 of the copy. Offsets 0 and 1 would land 2 bytes and 1 byte before the store, inside
  // the HOB's GUID, and must be dropped.
  std::vector<StoreDeltaEntry> deltas = {{0, 0x99}, {1, 0x99}, {30, 0x66}};
  World w;
  w.AddStoreFile({Section({1}, image, 0), Section({2}, sim::DeltaPayload(deltas))});
  EXPECT_EQ(peim::InstallDefaultVariableStore(2), pi::EFI_SUCCESS);
  canonical[28] = 0x66;
  // The whole image is compared, header included, so the size field must also have shrunk by 2.
  EXPECT_EQ(w.HobData(premem::kAuthStoreSignatureGuid, canonical.size()), canonical);
  // The lookup goes by GUID, so a damaged name would make the HOB vanish from the result.
  EXPECT_EQ(w.world.foundation.GuidHobs(premem::kAuthStoreSignatureGuid).size(), 1u)
      << "offsets below the realigned records do not reach the HOB's name";
}

TEST(InstallDefaultVariableStore, ConversionRegisteredOnlyForRecoveryWithAuthenticatedStore) {
  struct {
    pi::BootMode mode;
    StoreFormat format;
    bool registered;
  } cases[] = {
      {pi::BOOT_IN_RECOVERY_MODE, StoreFormat::kAuthenticated, true},
      {pi::BOOT_IN_RECOVERY_MODE, StoreFormat::kPlain, false},
      {pi::BOOT_WITH_DEFAULT_SETTINGS, StoreFormat::kAuthenticated, false},
  };
  for (const auto& c : cases) {
    World w(c.mode);
    w.AddStoreFile({Section({86}, sim::BuildVariableStore(c.format, BaseVariables()))});
    EXPECT_EQ(peim::InstallDefaultVariableStore(86), pi::EFI_SUCCESS);
    EXPECT_EQ(w.ConversionRegistered(), c.registered) << c.mode;
    // Installing memory sets off the conversion if one was registered, so the count below checks
    // the effect as well as the registration.
    ASSERT_EQ(w.world.foundation.InstallPermanentMemory(0, 0x10000000), pi::EFI_SUCCESS);
    size_t plain_hobs = w.world.foundation.GuidHobs(premem::kPlainStoreSignatureGuid).size();
    // A store that is plain from the start already counts as one plain HOB. The three cases
    // therefore expect 0 + 1, 1 + 0 and 0 + 0.
    size_t plain_stores = c.format == StoreFormat::kPlain ? 1 : 0;
    EXPECT_EQ(plain_hobs, plain_stores + (c.registered ? 1 : 0)) << c.mode;
  }
}

TEST(InstallDefaultVariableStore, FindsTheFreeformFileInAnyVolume) {
  Bytes body = sim::DefaultStoreFileBody(
      {Section({86}, sim::BuildVariableStore(StoreFormat::kPlain, BaseVariables()))});
  Bytes other = File(sim::GuidFromText("11111111-2222-3333-4444-555555555555"),
                     pi::FV_FILETYPE_FREEFORM, body);
  Bytes raw = File(premem::kDefaultStoreFileGuid, pi::FV_FILETYPE_RAW, body);
  Bytes wanted = File(premem::kDefaultStoreFileGuid, pi::FV_FILETYPE_FREEFORM, body);
  {
    World w;
    EXPECT_EQ(peim::InstallDefaultVariableStore(86), pi::EFI_NOT_FOUND) << "no volume";
  }
  {
    World w;
    w.AddVolume({other, raw});
    EXPECT_EQ(peim::InstallDefaultVariableStore(86), pi::EFI_NOT_FOUND) << "wrong type only";
    EXPECT_EQ(w.world.foundation.Hobs().size(), 2u) << "no HOB at all";
  }
  {
    World w;
    w.AddVolume({other, raw});
    w.AddVolume({other, wanted});
    EXPECT_EQ(peim::InstallDefaultVariableStore(86), pi::EFI_SUCCESS) << "second volume";
    EXPECT_EQ(w.world.foundation.GuidHobs(premem::kPlainStoreSignatureGuid).size(), 1u);
  }
}

// Files whose sizes do not hold together: each ends with a clear status, no
// store HOB left in use, and nothing read or written outside the file.
TEST(InstallDefaultVariableStore, HostileFiles) {
  Bytes store = sim::BuildVariableStore(StoreFormat::kAuthenticated, BaseVariables());
  Bytes base = sim::StoreSectionBytes(Section({1}, store));
  while (base.size() % 4) base.push_back(0);
  auto with_size = [](Bytes section, uint32_t size) {
    section[0] = uint8_t(size), section[1] = uint8_t(size >> 8), section[2] = uint8_t(size >> 16);
    return section;
  };
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes delta = sim::StoreSectionBytes(Section({2}, sim::DeltaPayload({{40, 1}})));
  Bytes p_past = sim::StoreSectionBytes(Section({2}, {}));
  p_past[4] = 0x40;  // payload offset past the section's end
  Bytes p_zero = sim::StoreSectionBytes(Section({2}, {}));
  p_zero[4] = 0;
  Bytes huge_store = store;
  huge_store[16] = 0x00, huge_store[17] = 0x00, huge_store[18] = 0x01;  // 64 KiB
  Bytes big_store(0x10000, 0xFF);
  memcpy(big_store.data(), store.data(), 28);
  big_store[16] = 0x00, big_store[17] = 0x00, big_store[18] = 0x01;
  Bytes tiny_store = store;
  tiny_store[16] = 20, tiny_store[17] = 0;

  struct {
    const char* name;
    Bytes body;
    pi::Status status;
    size_t withdrawn;
  } cases[] = {
      {"no section", {}, pi::EFI_NOT_FOUND, 0},
      {"section size zero", with_size(base, 0), pi::EFI_VOLUME_CORRUPTED, 0},
      {"section of a bare header", with_size(base, 4), pi::EFI_VOLUME_CORRUPTED, 0},
      {"section past the file", with_size(base, uint32_t(base.size() + 8)),
       pi::EFI_VOLUME_CORRUPTED, 0},
      {"header past the file", {0x40, 0, 0}, pi::EFI_VOLUME_CORRUPTED, 0},
      {"payload offset past the section", p_past, pi::EFI_VOLUME_CORRUPTED, 0},
      {"payload offset over itself", p_zero, pi::EFI_VOLUME_CORRUPTED, 0},
      {"store larger than its section", sim::StoreSectionBytes(Section({1}, huge_store)),
       pi::EFI_VOLUME_CORRUPTED, 0},
      {"store smaller than its header", sim::StoreSectionBytes(Section({1}, tiny_store)),
       pi::EFI_VOLUME_CORRUPTED, 0},
      {"store too large for one HOB", sim::StoreSectionBytes(Section({1}, big_store)),
       pi::EFI_OUT_OF_RESOURCES, 0},
      {"delta section size zero", cat(Bytes(base), with_size(delta, 0)), pi::EFI_VOLUME_CORRUPTED,
       1},
      {"delta section past the file", cat(Bytes(base), with_size(delta, 0x100)),
       pi::EFI_VOLUME_CORRUPTED, 1},
      {"two stray bytes after the base", cat(Bytes(base), {0, 0}), pi::EFI_VOLUME_CORRUPTED, 1},
  };
  for (const auto& c : cases) {
    World w;
    w.AddVolume({File(premem::kDefaultStoreFileGuid, pi::FV_FILETYPE_FREEFORM, c.body)});
    EXPECT_EQ(peim::InstallDefaultVariableStore(2), c.status) << c.name;
    EXPECT_TRUE(w.world.foundation.GuidHobs(premem::kAuthStoreSignatureGuid).empty()) << c.name;
    EXPECT_EQ(w.HobsOfType(kHobTypeUnused), c.withdrawn) << c.name;
  }
}

TEST(InstallDefaultVariableStore, HobSpaceExhausted_OutOfResources) {
  World w;
  w.AddStoreFile(ThreeSectionFile().sections());
  // Makes the next HOB creation fail, which is the one for the store.
  w.world.foundation.FailNthCreateHob(1);
  EXPECT_EQ(peim::InstallDefaultVariableStore(86), pi::EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(w.world.foundation.GuidHobs(premem::kAuthStoreSignatureGuid).empty());
}

// --- The conversion.

// An authenticated record by hand, for shapes the builder never makes.
Bytes RawAuthRecord(uint16_t start_id, uint8_t state, uint32_t attributes, uint32_t name_size,
                    uint32_t data_size, Bytes body = {}) {
  Bytes r(sizeof(premem::AuthVarRecord), 0);
  premem::AuthVarRecord h = {};
  h.start_id = start_id;
  h.state = state;
  h.attributes = attributes;
  // Both sizes are stored as passed and not compared with the body, so a record can claim
  // 0x7FFFFFF0 name bytes and carry none.
  h.name_size = name_size;
  h.data_size = data_size;
  h.vendor = kVendor;
  memcpy(r.data(), &h, sizeof(h));
  // The 0xFF padding added below is not counted in either size; it keeps the next record on a
  // 4-byte boundary.
  r.insert(r.end(), body.begin(), body.end());
  while (r.size() % 4) r.push_back(0xFF);
  return r;
}

// A store image made of the given records, 4-aligned after the header.
Bytes AuthStore(const std::vector<Bytes>& records, uint32_t extra = 0) {
  // An empty store is just the 28-byte header, a multiple of 4, so records padded to 4 can be
  // appended directly.
  Bytes store = sim::BuildVariableStore(StoreFormat::kAuthenticated, {});
  for (const Bytes& r : records) store.insert(store.end(), r.begin(), r.end());
  store.resize(store.size() + extra, 0xFF);
  uint32_t size = uint32_t(store.size());
  // The header still holds the size of the empty store. Without this update the appended records
  // would lie outside the store.
  memcpy(&store[16], &size, 4);
  return store;
}

Bytes NamedBody(std::u16string name, Bytes data) {
  Bytes b;
  // Writes UTF-16 low byte first. The terminator follows, then the data with nothing in between.
  for (char16_t c : name) b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8));
  b.push_back(0), b.push_back(0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes Added(std::u16string name, Bytes data, uint8_t state = 0x3F) {
  Bytes body = NamedBody(name, data);
  // The name size is in bytes and includes the terminator: (1 + 1) * 2 = 4 for u"A".
  uint32_t name_size = uint32_t((name.size() + 1) * 2);
  return RawAuthRecord(0x55AA, state, 7, name_size, uint32_t(data.size()), body);
}

// Runs a recovery boot's store installation and the conversion on a store
// image; returns the converted store's variables.
sim::ParsedStore Convert(const Bytes& store, World& w) {
  // Needs a World in recovery mode and an authenticated store; otherwise no conversion is
  // registered and the function reports a failure.
  w.AddStoreFile({Section({86}, store)});
  EXPECT_EQ(peim::InstallDefaultVariableStore(86), pi::EFI_SUCCESS);
  EXPECT_EQ(w.world.foundation.InstallPermanentMemory(0, 0x10000000), pi::EFI_SUCCESS);
  auto hobs = w.world.foundation.GuidHobs(premem::kPlainStoreSignatureGuid);
  sim::ParsedStore parsed;
  if (hobs.size() != 1) {
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded and an
    // empty store returned.
    ADD_FAILURE() << "no converted store";
    return parsed;
  }
  const uint8_t* data = reinterpret_cast<const uint8_t*>(hobs[0]) + sizeof(pi::GuidHob);
  // Comes from the HOB header and may include padding that rounds the HOB up to 8 bytes, so it can
  // exceed the size of the store itself.
  size_t length = hobs[0]->header.length - sizeof(pi::GuidHob);
  std::string error;
  EXPECT_TRUE(sim::ParseVariableStore(data, length, &parsed, &error)) << error;
  return parsed;
}

std::vector<std::u16string> Names(const sim::ParsedStore& s) {
  std::vector<std::u16string> names;
  // Keeps the order of the store, so comparing two lists also checks that records were not
  // reordered.
  for (const Variable& v : s.variables) names.push_back(v.name);
  return names;
}

TEST(ConvertDefaultStore, CopiesAddedRecordsIntoPlainFormat) {
  std::vector<Variable> vars = BaseVariables();  // "Gone" is in state 0x3C
  // A nonzero count in the source must not disturb the fields compared below.
  vars[0].monotonic_count = 9;
  World w;
  sim::ParsedStore out = Convert(sim::BuildVariableStore(StoreFormat::kAuthenticated, vars), w);
  EXPECT_EQ(out.format, StoreFormat::kPlain);
  EXPECT_EQ(out.header_format, sim::kStoreFormatted);
  EXPECT_EQ(out.header_state, sim::kStoreHealthy);
  // vars[2] is "Gone": its state 0x3C lacks the two low bits of the added state 0x3F.
  std::vector<Variable> expected = {vars[0], vars[1], vars[3]};
  ASSERT_EQ(out.variables.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(out.variables[i].name, expected[i].name);
    EXPECT_EQ(out.variables[i].data, expected[i].data);
    EXPECT_EQ(out.variables[i].attributes, expected[i].attributes);
    EXPECT_EQ(out.variables[i].state, premem::kVariableAdded);
    EXPECT_TRUE(sim::SameGuid(out.variables[i].vendor, kVendor));
  }
  // The converted size is exactly what the plain records need.
  Bytes plain = sim::BuildVariableStore(StoreFormat::kPlain, expected);
  EXPECT_EQ(out.size, plain.size());
  Bytes hob = w.HobData(premem::kPlainStoreSignatureGuid, plain.size());
  // The GUID, size, format and state take 16 + 4 + 1 + 1 = 22 bytes of the 28-byte header. New HOB
  // memory is not zero, so the remaining six must be cleared explicitly.
  EXPECT_EQ(Bytes(hob.begin() + 22, hob.begin() + 28), Bytes(6, 0)) << "reserved bytes cleared";
}

// Each list but the last puts a damaged record between "A" and "C", so the presence of "C" tells
// whether the walk stepped over the damage or stopped there. Stepping over is right only where the
// record counts as a bare header; where the sizes cannot be believed, the start of the next record
// is unknown.
TEST(ConvertDefaultStore, RecordWalkEndsSafely) {
  // In the wrapping case 0xFFFFFF00 + 0x100 is 0 in 32 bits: the record would look empty and "C"
  // would be reached, so the sum has to be checked before it is used. In the deleted-state case,
  // following the claimed 0x200 bytes would overshoot the store and lose "C".
  struct {
    const char* name;
    std::vector<Bytes> records;
    std::vector<std::u16string> converted;
  } cases[] = {
      {"bad start id ends the walk",
       {Added(u"A", {1}), RawAuthRecord(0x1234, 0x3F, 7, 4, 0), Added(u"C", {3})},
       {u"A"}},
      {"deleted-state header is stepped over",
       {Added(u"A", {1}), RawAuthRecord(0x55AA, 0xFF, 7, 0x100, 0x100), Added(u"C", {3})},
       {u"A", u"C"}},
      {"unset data size: header only, not copied",
       {Added(u"A", {1}), RawAuthRecord(0x55AA, 0x3F, 7, 4, 0xFFFFFFFF), Added(u"C", {3})},
       {u"A", u"C"}},
      {"name runs past the store",
       {Added(u"A", {1}), RawAuthRecord(0x55AA, 0x3F, 7, 0x7FFFFFF0, 0x20), Added(u"C", {3})},
       {u"A"}},
      {"sizes wrap around 32 bits",
       {Added(u"A", {1}), RawAuthRecord(0x55AA, 0x3F, 7, 0xFFFFFF00, 0x100), Added(u"C", {3})},
       {u"A"}},
      {"header cut by the store end", {Added(u"A", {1}), Bytes{0xAA, 0x55, 0x3F, 0}}, {u"A"}},
  };
  for (const auto& c : cases) {
    World w;
    sim::ParsedStore out = Convert(AuthStore(c.records), w);
    EXPECT_EQ(Names(out), c.converted) << c.name;
  }
}

TEST(ConvertDefaultStore, NoAuthenticatedStoreHob_NothingDone) {
  World w;
  // Called directly, as no notification is registered without a store. Finding nothing to convert
  // counts as success, not as an error.
  EXPECT_EQ(peim::ConvertDefaultStore(w.world.services(), nullptr, nullptr), pi::EFI_SUCCESS);
  EXPECT_TRUE(w.world.foundation.GuidHobs(premem::kPlainStoreSignatureGuid).empty());
}

// --- Entry from the boot-mode decision.

TEST(PrepareDefaultVariables, BuildsTheStoreOnlyForRecoveryAndDefaults) {
  struct {
    pi::BootMode mode;
    bool built;
  } cases[] = {{pi::BOOT_IN_RECOVERY_MODE, true},
               {pi::BOOT_WITH_DEFAULT_SETTINGS, true},
               {pi::BOOT_WITH_FULL_CONFIGURATION, false},
               {pi::BOOT_ON_S3_RESUME, false}};
  for (const auto& c : cases) {
    World w(c.mode);
    ThreeSectionFile file;
    w.AddStoreFile(file.sections());
    premem::PlatformInfoRecord info = {};
    // Board 86 needs the base and delta 1, so the result also shows that the id was taken from
    // this HOB.
    info.board_id = 86;
    void* hob = nullptr;
    ASSERT_EQ(w.world.foundation.CreateHob(pi::HOB_TYPE_GUID_EXTENSION,
                                           sizeof(pi::GuidHob) + sizeof(info), &hob),
              pi::EFI_SUCCESS);
    // The foundation only reserves the HOB; its name and record must be filled in before the
    // module looks for it.
    memcpy(&static_cast<pi::GuidHob*>(hob)->name, &premem::kPlatformInfoHobGuid, 16);
    memcpy(static_cast<uint8_t*>(hob) + sizeof(pi::GuidHob), &info, sizeof(info));

    EXPECT_EQ(peim::PrepareDefaultVariables(), pi::EFI_SUCCESS) << c.mode;
    Bytes hob_data = w.HobData(premem::kAuthStoreSignatureGuid, file.base.size());
    // HobData returns empty bytes when there is no store, which is what the modes that build
    // nothing expect, together with a success status.
    EXPECT_EQ(hob_data, c.built ? Apply(file.base, file.delta1) : Bytes()) << c.mode;
  }
}

TEST(PrepareDefaultVariables, WithoutPlatformInfo_NotFound) {
  World w;
  w.AddStoreFile(ThreeSectionFile().sections());
  // Volume, file and boot mode would all do for a store; only the board id is lacking, and no
  // default board is assumed.
  EXPECT_EQ(peim::PrepareDefaultVariables(), pi::EFI_NOT_FOUND);
  EXPECT_TRUE(w.world.foundation.GuidHobs(premem::kAuthStoreSignatureGuid).empty());
}

}  // namespace
