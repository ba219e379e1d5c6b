// Writes the seed corpora of the harnesses (corpus/<harness>/), each input
// built by the project's own builders: a well-formed input of every kind the
// harness reads, so that mutation starts inside the format.
//   seed_corpus CORPUS_DIR
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "premem/variable_store.h"
#include "sim/firmware/ffs_builder.h"
#include "sim/firmware/varstore.h"
#include "sim/foundation/guid.h"
#include "sim/scenario/scenario.h"
#include "tools/fwimage/module_package.h"
#include "tools/fwimage/test_pe.h"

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
  Write("default_store_fuzz", "plain-85", Cat({0x40, 85, 0, 1}, sim::DefaultStoreFileBody({Section({85}, plain)})));

  Write("volume_walk_fuzz", "default-store", Volume({sim::DefaultStoreFile(sections)}));
  sim::firmware::FileOptions raw;
  raw.name = sim::GuidFromText("12345678-1234-1234-1234-123456789ABC");
  raw.type = pi::FV_FILETYPE_FREEFORM;
  Write("volume_walk_fuzz", "two-files",
        Volume({sim::firmware::MakeFfsFile(raw, Bytes(40, 0x5A)), sim::DefaultStoreFile({Section({84}, plain)})}));

  Write("variable_store_fuzz", "authenticated", auth);
  Write("variable_store_fuzz", "plain", plain);
  Write("variable_store_fuzz", "empty-authenticated", sim::BuildVariableStore(sim::StoreFormat::kAuthenticated, {}));
}

void FruImages() {
  for (const char* name : {"Yarrin ULT", "mini Yarrin ULT", "Yarrin A0", "Yarrin X0", "GlimmerPond", "Bramble Ridge"}) {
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
}

void PeImages() {
  fwimage::testing::TestPe pe;
  const Bytes image = fwimage::testing::MakeTestPe(pe);
  Write("pe_image_fuzz", "image", image);
  Write("pe_image_fuzz", "module-file", fwimage::MakeModuleFile(image, fwimage::kModuleFileGuid, "m"));
  fwimage::ModuleVolumeOptions options;
  options.size = 0x4000;
  options.base = 0xFFFFC000;
  Write("pe_image_fuzz", "volume", fwimage::BuildModuleVolume(options, {{image, 0xFFFFD000}}));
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
  return 0;
}
