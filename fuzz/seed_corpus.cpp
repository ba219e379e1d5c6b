// Writes the seed corpora of the harnesses (corpus/<harness>/), each input
// built by the project's own builders: a well-formed input of every kind the
// harness reads, so that mutation starts inside the format.
//   seed_corpus CORPUS_DIR
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "premem/spd_range.h"
#include "premem/variable_store.h"
#include "sim/firmware/ffs_builder.h"
#include "sim/firmware/fv_parser.h"
#include "sim/firmware/test_pe.h"
#include "sim/firmware/varstore.h"
#include "sim/foundation/guid.h"
#include "sim/machine/smbus/ddr4_spd.h"
#include "sim/scenario/scenario.h"
#include "tools/fwimage/module_package.h"
#include "tools/ovmf-insert/ovmf_insert.h"

namespace {

using Bytes = std::vector<uint8_t>;
std::string g_dir;

void Write(const std::string& harness, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(g_dir + "/" + harness);
  std::ofstream(g_dir + "/" + harness + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

sim::Variable Var(std::u16string name, Bytes data, uint8_t state = premem::kVariableAdded) {
  sim::Variable v;
  v.name = std::move(name);
  v.vendor = sim::GuidFromText("4D1EDE05-38C7-4A6A-9CC6-4BCCA8B38C14");
  v.attributes = sim::kVariableNvBsRt;
  v.data = std::move(data);
  v.state = state;
  return v;
}

std::vector<sim::Variable> SomeVariables() {
  return {Var(u"Setup", Bytes(37, 0x11)), Var(u"Lang", {'e', 'n', 'g'}), Var(u"Gone", {1, 2}, 0x3C),
          Var(u"Timeout", {5, 0})};
}

sim::StoreSection Section(std::vector<uint16_t> ids, Bytes payload) {
  sim::StoreSection s;
  for (uint16_t id : ids) s.ids.push_back({0, id});
  s.payload = std::move(payload);
  return s;
}

Bytes Volume(const std::vector<Bytes>& files) {
  sim::firmware::VolumeOptions options;
  options.size = 0x2000;
  sim::firmware::VolumeBuilder builder(options);
  for (const Bytes& f : files) builder.AddFile(f);
  return builder.Finish();
}

Bytes Cat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

void DefaultStores() {
  const Bytes auth = sim::BuildVariableStore(sim::StoreFormat::kAuthenticated, SomeVariables());
  const Bytes plain = sim::BuildVariableStore(sim::StoreFormat::kPlain, SomeVariables());
  const std::vector<sim::StoreSection> sections = {
      Section({84, 85}, auth), Section({86}, sim::DeltaPayload({{40, 0xA1}, {100, 0xA2}})),
      Section({87}, sim::DeltaPayload({{100, 0xB2}}))};
  const Bytes body = sim::DefaultStoreFileBody(sections);
  // HOB region size byte, board id, recovery flag, then the file data.
  Write("default_store_fuzz", "auth-recovery-87", Cat({0x40, 87, 0, 1}, body));
  Write("default_store_fuzz", "auth-defaults-84", Cat({0x40, 84, 0, 0}, body));
  Write("default_store_fuzz", "auth-small-region", Cat({0x00, 86, 0, 1}, body));
  Write("default_store_fuzz", "plain-85",
        Cat({0x40, 85, 0, 1}, sim::DefaultStoreFileBody({Section({85}, plain)})));

  Write("volume_walk_fuzz", "default-store", Volume({sim::DefaultStoreFile(sections)}));
  sim::firmware::FileOptions raw;
  raw.name = sim::GuidFromText("12345678-1234-1234-1234-123456789ABC");
  raw.type = pi::FV_FILETYPE_FREEFORM;
  Write("volume_walk_fuzz", "two-files",
        Volume({sim::firmware::MakeFfsFile(raw, Bytes(40, 0x5A)),
                sim::DefaultStoreFile({Section({84}, plain)})}));

  Write("variable_store_fuzz", "authenticated", auth);
  Write("variable_store_fuzz", "plain", plain);
  Write("variable_store_fuzz", "empty-authenticated",
        sim::BuildVariableStore(sim::StoreFormat::kAuthenticated, {}));
}

void FruImages() {
  for (const char* name : {"Yarrin ULT", "mini Yarrin ULT", "Yarrin A0", "Yarrin X0", "GlimmerPond",
                           "Bramble Ridge"}) {
    std::string file = name;
    for (char& c : file) c = c == ' ' ? '-' : c;
    Write("fru_fuzz", file, sim::FruImageForProductName(name));
  }
}

void Scenarios(const std::string& scenario_dir) {
  for (const auto& entry : std::filesystem::directory_iterator(scenario_dir)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Write("scenario_fuzz", entry.path().stem().string(), text);
  }
  // A number no type can hold once escaped the reader as a library exception.
  const std::string too_large = R"({"description": 1e999})";
  Write("scenario_fuzz", "number-no-type-holds", Bytes(too_large.begin(), too_large.end()));
}

void PeImages() {
  fwimage::testing::TestPe pe;
  const Bytes image = fwimage::testing::MakeTestPe(pe);
  Write("pe_image_fuzz", "image", image);
  Write("pe_image_fuzz", "module-file",
        fwimage::MakeModuleFile(image, fwimage::kModuleFileGuid, "m"));
  fwimage::ModuleVolumeOptions options;
  options.size = 0x4000;
  options.base = 0xFFFFC000;
  Write("pe_image_fuzz", "volume", fwimage::BuildModuleVolume(options, {{image, 0xFFFFD000}}));
}

// Mode byte, entry counts of tables A, B and C, the entries, the SPD image:
// the tables a memory initialization passes for DDR3 (A), type 0x0C (B) and
// type 0x0F (C).
void SpdReads() {
  const std::vector<SpdRangeEntry> a = {
      {0, 127, 0x01, {0}}, {128, 175, 0x01, {0}}, {176, 254, 0x01, {0}}, {117, 125, 0x02, {0}}};
  const std::vector<SpdRangeEntry> b = {{0, 127, 0x01, {0}},
                                        {128, 255, 0x01, {0}},
                                        {320, 383, 0x01, {0}},
                                        {384, 447, 0x01, {0}},
                                        {320, 328, 0x02, {0}}};
  const std::vector<SpdRangeEntry> c = {{0, 127, 0x01, {0}}, {128, 255, 0x01, {0}}};
  for (uint8_t mode : {0, 1}) {
    Bytes input = {mode, uint8_t(a.size()), uint8_t(b.size()), uint8_t(c.size())};
    for (const auto* table : {&a, &b, &c}) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(table->data());
      input.insert(input.end(), bytes, bytes + table->size() * sizeof(SpdRangeEntry));
    }
    Write("spd_fuzz", "ddr4-mode" + std::to_string(mode),
          Cat(input, sim::Ddr4Spd(sim::Ddr4SpdSpec())));
  }
}

// Records of [variable index][size][data]: every variable the module reads
// present with zeros, with ones, and absent.
void VariableContents() {
  Write("variables_fuzz", "none", {});
  for (uint8_t fill : {0x00, 0x01, 0xFF}) {
    Bytes input;
    for (uint8_t i = 0; i < 16; ++i) input = Cat(Cat(input, {i, 8, 0}), Bytes(8, fill));
    Write("variables_fuzz", "all-" + std::to_string(fill), input);
  }
}

// A small CODE file: a main volume whose one file holds the LZMA section
// of a lead-in, the PEI volume (apriori file, a pad file, the PEI core linked
// where it runs) and an empty volume.
namespace fw = sim::firmware;
constexpr uint32_t kRunAddress = 0x00820000;

Bytes CoreFile(const Bytes& image) {
  fw::SectionList body;
  body.Add(fw::Pe32Section(image), 128);
  fw::FileOptions options;
  options.name = sim::GuidFromText("11111111-2222-3333-0404-050505050505");
  options.type = pi::FV_FILETYPE_PEI_CORE;
  options.data_alignment = 128;
  options.checksum = false;
  return fw::MakeFfsFile(options, body.bytes());
}

Bytes PeiVolume() {
  fw::VolumeOptions options;
  options.size = 0x2000;
  options.block_size = 0x1000;
  options.has_name = true;
  const Bytes tiny = fwimage::testing::MakeTestPe(fwimage::testing::TestPe());
  Bytes core = CoreFile(tiny);
  fw::FileOptions apriori;
  apriori.name = tools::ovmf::kPeiAprioriFileGuid;
  apriori.type = pi::FV_FILETYPE_FREEFORM;
  apriori.checksum = false;
  const Bytes listed = fw::MakeFfsFile(apriori, fw::RawSection(Bytes(16, 0x66)));
  uint32_t core_offset = 0;
  for (int pass = 0; pass < 2; ++pass) {
    fw::VolumeBuilder builder(options);
    builder.AddFile(listed);
    builder.AddFile(fw::MakePadFile(0x40));
    core_offset = pass == 0 ? builder.AddFile(core) : builder.AddFileAt(core, core_offset);
    if (pass == 1) return builder.Finish();
    std::vector<std::string> problems;
    fw::FileInfo info = fw::ParseFfsFile(core.data(), core.size(), true, &problems);
    Bytes image = tiny;
    fwimage::Rebase(image,
                    kRunAddress + core_offset + info.FindSection(pi::SECTION_PE32)->data_offset());
    core = CoreFile(image);
  }
  return {};
}

void CodeFiles() {
  Bytes unpacked = fw::RawSection(Bytes(0x78, 0));
  unpacked = Cat(unpacked, fw::MakeSection(pi::SECTION_FIRMWARE_VOLUME_IMAGE, PeiVolume()));
  while (unpacked.size() % 4 != 0) unpacked.push_back(0);
  fw::VolumeOptions dxe;
  dxe.size = 0x1000;
  unpacked = Cat(unpacked, fw::MakeSection(pi::SECTION_FIRMWARE_VOLUME_IMAGE,
                                           fw::VolumeBuilder(dxe).Finish()));
  const Bytes packed = tools::ovmf::RunFilter({"xz", "--format=lzma", "--stdout"}, unpacked);
  fw::FileOptions outer;
  outer.name = sim::GuidFromText("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792");
  outer.type = 0x0B;  // firmware volume image file
  outer.checksum = false;
  fw::VolumeOptions main;
  main.size = 0x2000;
  main.has_name = true;
  fw::VolumeBuilder builder(main);
  builder.AddFile(
      fw::MakeFfsFile(outer, fw::GuidDefinedSection(tools::ovmf::kLzmaSectionGuid,
                                                    fw::kGuidedProcessingRequired, packed)));
  const Bytes code = builder.Finish();
  Write("ovmf_code_fuzz", "small-code", code);
  // The same file once the module is in it (a second insertion is refused).
  Write("ovmf_code_fuzz", "small-code-inserted",
        tools::ovmf::InsertPeim(code, fwimage::testing::MakeTestPe(fwimage::testing::TestPe()),
                                tools::ovmf::InsertOptions())
            .code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: seed_corpus CORPUS_DIR SCENARIO_DIR\n");
    return 2;
  }
  g_dir = argv[1];
  DefaultStores();
  FruImages();
  Scenarios(argv[2]);
  PeImages();
  SpdReads();
  VariableContents();
  CodeFiles();
  return 0;
}
