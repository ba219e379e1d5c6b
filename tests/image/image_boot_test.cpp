// The shipped image boots every shipped scenario as the host build does: each
// scenario is booted on the host build and on the PE32 image (rebased to
// each of the firmware's two copy addresses, run by the execution engine),
// and the two boots' facts (every record, buffer and HOB as bytes, boot
// mode, phases, cache calls, POST codes, PCD sets, variable reads, access
// counts) and machine accesses (every register read and write, in order,
// with its virtual time) must be identical, pointers aside.
//
// Pointers: a value inside the HOB region becomes "car+OFFSET", one inside
// this program's own file mappings (the stand-ins' functions and objects; in
// the host boot also the module's) or inside the image becomes "exe". The
// guest's stack and the host's are not in any record.
//
// Every scenario runs at both addresses. The ones whose boot waits for
// seconds of machine time (a device that never becomes ready) run some
// thousand million instructions, 10-20 s on the emulator: not in the
// sanitizer build.
//
// A broken image (a constant patched, the relocations dropped, an I/O delay
// that loses a register) must make the comparison fail; it may also crash the
// host (the foundation follows the pointers the guest hands it), so it runs
// in a child process.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "premem/guids.h"
#include "premem/meminit_services.h"
#include "sim/engine/child_process.h"
#include "sim/engine/host_memory.h"
#include "sim/engine/image_engine.h"
#include "sim/engine/memory_init_bridge.h"
#include "sim/firmware/pe_image.h"
#include "sim/firmware/test_pe.h"
#include "sim/report/reports.h"
#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sim::engine::ImageEngine;

// The firmware volume's two copies (premem-fwimage fv ... @0xFFF81000 @0xFFFC0000).
constexpr uint32_t kCopyAddresses[] = {0xFFF81000, 0xFFFC0000};

using fwimage::testing::TargetImage;

struct Pointers {
  uint32_t car_begin = 0, car_end = 0;
  std::vector<sim::engine::HostMapping> program;  // this program's file mappings
  uint32_t image_begin = 0, image_end = 0;        // 0, 0 for the host boot
};

std::string Hex32(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "%x", v);
  return text;
}

std::string Hex32Upper(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "%08X", v);
  return text;
}

std::string PointerName(uint32_t v, const Pointers& p) {
  if (v >= p.car_begin && v <= p.car_end) return "car+" + Hex32(v - p.car_begin);
  if (v >= p.image_begin && v < p.image_end) return "exe";
  for (const auto& m : p.program) {
    if (v >= m.begin && v < m.end) return "exe";
  }
  return "";
}

uint8_t Nibble(char c) { return uint8_t(c <= '9' ? c - '0' : c - 'a' + 10); }

std::string NormalizeBytes(const std::string& hex, const Pointers& p) {
  std::vector<uint8_t> b(hex.size() / 2);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = uint8_t(Nibble(hex[2 * i]) << 4 | Nibble(hex[2 * i + 1]));
  // A record may be packed, so its pointers need not be aligned; but they
  // are alike: the offset (modulo 4) most of the pointer-like words have is
  // taken first, then words at other offsets that overlap none of those (a
  // word across two pointers can look like one, by where things lie).
  const auto word = [&](size_t i) {
    return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
           uint32_t(b[i + 3]) << 24;
  };
  std::vector<size_t> candidates;
  size_t phase_count[4] = {};
  for (size_t i = 0; i + 4 <= b.size(); ++i) {
    if (!PointerName(word(i), p).empty()) {
      candidates.push_back(i);
      ++phase_count[i % 4];
    }
  }
  const size_t phase = size_t(std::max_element(phase_count, phase_count + 4) - phase_count);
  std::vector<bool> taken(b.size(), false);
  std::map<size_t, std::string> names;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i : candidates) {
      if ((i % 4 == phase) != (pass == 0)) continue;
      if (taken[i] || taken[i + 1] || taken[i + 2] || taken[i + 3]) continue;
      for (size_t k = 0; k < 4; ++k) taken[i + k] = true;
      names[i] = PointerName(word(i), p);
    }
  }
  std::string out;
  for (size_t i = 0; i < b.size();) {
    const auto name = names.find(i);
    if (name != names.end()) {
      out += "<" + name->second + ">";
      i += 4;
    } else {
      out += hex.substr(2 * i, 2);
      ++i;
    }
  }
  return out;
}

void Normalize(json& j, const Pointers& p) {
  if (j.is_object()) {
    // The buffers a record's words fall into are found by value, so which
    // are found depends on where the host's allocations lie: left out (the
    // records themselves are compared).
    for (const char* key : {"address", "interface", "descriptor", "buffers"}) j.erase(key);
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.key() == "bytes" && it->is_string()) {
        *it = NormalizeBytes(it->get<std::string>(), p);
      } else {
        Normalize(*it, p);
      }
    }
  } else if (j.is_array()) {
    for (json& e : j) Normalize(e, p);
  } else if (j.is_number_unsigned()) {
    const uint64_t v = j.get<uint64_t>();
    if (v <= UINT32_MAX) {
      const std::string name = PointerName(uint32_t(v), p);
      if (!name.empty()) j = name;
    }
  }
}

std::vector<sim::engine::HostMapping> ProgramMappings() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::vector<sim::engine::HostMapping> out;
  if (n <= 0) return out;
  self[n] = 0;
  for (const auto& m : sim::engine::ReadHostMappings()) {
    if (m.path == self) out.push_back(m);
  }
  return out;
}

// What a boot shows: its facts with pointers named, one line per machine
// access, and the engine's fault (empty for the host build).
struct Boot {
  std::string facts;
  std::vector<std::string> accesses;
  std::string fault;
  sim::engine::EngineFigures figures;
  uint64_t machine_ns = 0;        // the machine's time at the end
  bool stopped_at_limit = false;  // the access limit ended it
};

// Boots that wait this long in machine time are the long ones (seconds of
// waits run to their bounds: 10 us delays of PAUSEs some 10^8 times, 1,000 M
// instructions of the image and 15 s on the engine). Both sides boot them
// with a coarser PAUSE, which leaves every bound counted in polls or rounds
// as it is and makes each delay one turn.
constexpr uint64_t kLongBootNs = 1000000000ull;
constexpr uint32_t kLongBootPauseNs = 100000;
// So are those that make this many accesses (a short boot makes some
// 20,000): the host boot that tells is stopped there.
constexpr uint64_t kLongBootAccesses = 1000000;

std::string AccessLine(const sim::TraceEntry& e) {
  char line[200];
  snprintf(line, sizeof line, "%s%u 0x%08x = 0x%llx at %llu ns (%s%s%s)",
           sim::AccessKindName(e.kind), 8u * e.width, e.address,
           static_cast<unsigned long long>(e.value), static_cast<unsigned long long>(e.time_ns),
           e.device, e.fault ? ": " : "", e.fault ? e.fault : "");
  return line;
}

// The scenario as shipped: where it runs the memory-initialization client,
// the image's boot runs it too, its service slots bridged to the engine.
sim::Scenario ScenarioNamed(const std::string& name) {
  return name == "built-in-default"
             ? sim::Scenario()
             : sim::LoadScenarioFile(std::string(PREMEM_SCENARIO_DIR) + "/" + name + ".json");
}

// Boots `run` on `engine`, the memory-init client's slots bridged to it.
void RunOnImage(sim::BootRun& run, ImageEngine& engine) {
  run.set_entry(engine.entry());
  run.set_memory_init_runner([&](const void* const* services, const MemInitClientConfig* config,
                                 MemInitClientResult* result) {
    return sim::engine::RunMemoryInitClient(engine, run.foundation(), services, config, result);
  });
  run.Run();
}

// Boots `scenario` on the host build (image empty) or on the image at `address`.
Boot RunBoot(const sim::Scenario& scenario, const std::vector<uint8_t>& image, uint32_t address,
             uint64_t instruction_limit = ImageEngine::kMaxInstructions,
             uint64_t access_limit = UINT64_MAX) {
  Boot boot;
  sim::BootRun run(scenario);
  run.machine().trace().set_limit(access_limit);
  std::unique_ptr<ImageEngine> engine;
  Pointers p;
  if (image.empty()) {
    run.Run();
  } else {
    engine = std::make_unique<ImageEngine>(image, address, run.world());
    engine->set_instruction_limit(instruction_limit);
    p.image_begin = engine->base();
    p.image_end = engine->base() + engine->size();
    RunOnImage(run, *engine);
  }
  sim::BootFacts facts = sim::CollectFacts(run);
  const uint8_t* car = run.foundation().hob_region();
  p.car_begin = uint32_t(uintptr_t(car));
  p.car_end = p.car_begin + run.foundation().hob_region_size();
  p.program = ProgramMappings();
  json j = sim::JsonReport(facts);
  j.erase("scenario");
  Normalize(j, p);
  boot.facts = j.dump(1);
  for (const sim::TraceEntry& e : run.machine().trace().entries())
    boot.accesses.push_back(AccessLine(e));
  boot.machine_ns = run.machine().clock().now_ns();
  boot.stopped_at_limit = run.machine().trace().recorded() > access_limit;
  if (engine) {
    boot.fault = engine->fault();
    boot.figures = engine->figures();
  }
  return boot;
}

// The first differing line of two texts, with its number; empty when equal.
std::string FirstDifference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool ha = bool(std::getline(a, la)), hb = bool(std::getline(b, lb));
    if (!ha && !hb) return "";
    if (!ha || !hb || la != lb) {
      return "line " + std::to_string(line) + ":\n  host:  " + (ha ? la : "<end>") +
             "\n  image: " + (hb ? lb : "<end>");
    }
  }
}

std::string FirstAccessDifference(const std::vector<std::string>& want,
                                  const std::vector<std::string>& got) {
  for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    const std::string a = i < want.size() ? want[i] : "<end>";
    const std::string b = i < got.size() ? got[i] : "<end>";
    if (a != b) return "access " + std::to_string(i) + ":\n  host:  " + a + "\n  image: " + b;
  }
  return "";
}

// How the image's boot differs from the host build's; empty when it does not.
std::string Compare(const Boot& host, const Boot& image) {
  if (!image.fault.empty()) return "the image failed: " + image.fault;
  std::string facts = FirstDifference(host.facts, image.facts);
  if (!facts.empty()) return "facts differ at " + facts;
  std::string accesses = FirstAccessDifference(host.accesses, image.accesses);
  if (!accesses.empty()) return "machine accesses differ at " + accesses;
  return "";
}

std::vector<std::string> ShippedScenarios() {
  std::vector<std::string> names{"built-in-default"};
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(PREMEM_SCENARIO_DIR)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().stem().string());
  }
  std::sort(files.begin(), files.end());
  names.insert(names.end(), files.begin(), files.end());
  return names;
}

// The host build's boot of the scenario as shipped (a long one stopped at
// kLongBootAccesses).
const Boot& ShippedHostBoot(const std::string& name) {
  static std::map<std::string, Boot> boots;
  auto it = boots.find(name);
  if (it == boots.end()) {
    it = boots
             .emplace(name, RunBoot(ScenarioNamed(name), {}, 0, ImageEngine::kMaxInstructions,
                                    kLongBootAccesses))
             .first;
  }
  return it->second;
}

// Whether the scenario's boot (as shipped) waits seconds of machine time.
bool LongBoot(const std::string& name) {
  const Boot& shipped = ShippedHostBoot(name);
  return shipped.stopped_at_limit || shipped.machine_ns > kLongBootNs;
}

// The scenario as both sides boot it: a long one with the coarser PAUSE.
sim::Scenario ComparedScenario(const std::string& name) {
  sim::Scenario scenario = ScenarioNamed(name);
  if (LongBoot(name)) scenario.processor.pause_ns = kLongBootPauseNs;
  return scenario;
}

const Boot& HostBoot(const std::string& name) {
  if (!LongBoot(name)) return ShippedHostBoot(name);
  static std::map<std::string, Boot> boots;
  auto it = boots.find(name);
  if (it == boots.end()) it = boots.emplace(name, RunBoot(ComparedScenario(name), {}, 0)).first;
  return it->second;
}

struct Param {
  std::string scenario;
  uint32_t address;
};

// A failed case names its scenario and address, not the parameter's bytes.
void PrintTo(const Param& p, std::ostream* os) {
  *os << p.scenario << " at 0x" << Hex32(p.address);
}

class ImageBoot : public testing::TestWithParam<Param> {};

TEST_P(ImageBoot, RecordsAndAccessesMatchTheHostBuild) {
  const std::vector<uint8_t> image = TargetImage();
  SKIP_WITHOUT_TARGET_IMAGE(image);
  const Param& p = GetParam();
  if (!ScenarioNamed(p.scenario).build_config.empty()) {
    GTEST_SKIP() << "the scenario replaces the module's compiled-in tables: the host build's only";
  }
#ifdef PREMEM_SANITIZED
  if (LongBoot(p.scenario)) GTEST_SKIP() << "a long boot: not in the sanitizer build";
#endif
  const Boot& host = HostBoot(p.scenario);
  const Boot got = RunBoot(ComparedScenario(p.scenario), image, p.address);
  const std::string difference = Compare(host, got);
  EXPECT_TRUE(difference.empty()) << p.scenario << " at 0x" << Hex32(p.address) << ": "
                                  << difference;
  // What the benchmark command prints comes from here too.
  RecordProperty("instructions", std::to_string(got.figures.instructions));
  RecordProperty("deepest_stack", std::to_string(got.figures.deepest_stack()));
  RecordProperty("longest_quiet", std::to_string(got.figures.longest_quiet));
  RecordProperty("device_accesses", std::to_string(got.figures.device_accesses));
}

std::vector<Param> Params() {
  std::vector<Param> out;
  for (const std::string& name : ShippedScenarios()) {
    for (uint32_t address : kCopyAddresses) out.push_back({name, address});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Shipped, ImageBoot, testing::ValuesIn(Params()),
                         [](const testing::TestParamInfo<Param>& info) {
                           std::string n = info.param.scenario + "_at_" + Hex32(info.param.address);
                           for (char& c : n) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

// Where `needle` first lies in `image`; npos when it does not.
size_t Find(const std::vector<uint8_t>& image, const void* needle, size_t size) {
  const uint8_t* n = static_cast<const uint8_t*>(needle);
  const auto it = std::search(image.begin(), image.end(), n, n + size);
  return it == image.end() ? std::string::npos : size_t(it - image.begin());
}

// The default boot of `image` at `address`, compared in a child process:
// what differs, or how the child ended.
std::string CompareInChild(const std::vector<uint8_t>& image, uint32_t address) {
  const Boot& host = HostBoot("built-in-default");
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::string difference;
    try {
      difference =
          Compare(host, RunBoot(ScenarioNamed("built-in-default"), image, address, 20000000));
    } catch (const std::exception& e) {
      difference = std::string("the boot threw: ") + e.what();
    }
    if (write(pipe_fds[1], difference.data(), difference.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, size_t(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status))
    out += "(the host crashed: signal " + std::to_string(WTERMSIG(status)) + ")";
  return out;
}

// The comparison can fail: a constant of the image patched, or its
// relocations dropped, is seen.
TEST(ImageBootBroken, APatchedConstantOrDroppedRelocationsAreSeen) {
  const std::vector<uint8_t> image = TargetImage();
  SKIP_WITHOUT_TARGET_IMAGE(image);

  // One byte of the GUID the TSC frequency HOB is made with.
  std::vector<uint8_t> patched = image;
  const size_t guid =
      Find(patched, &premem::kTscFrequencyHobGuid, sizeof premem::kTscFrequencyHobGuid);
  ASSERT_NE(guid, std::string::npos) << "the image holds no TSC frequency HOB GUID";
  patched[guid + 15] ^= 0x01;
  const std::string constant = CompareInChild(patched, kCopyAddresses[0]);
  EXPECT_NE(constant, "") << "a patched GUID went unseen";

  // Every base relocation made absolute (a no-op): away from its link base
  // the image's pointers still point there.
  std::vector<uint8_t> unrelocated = image;
  const fwimage::PeInfo pe = fwimage::ReadPe(unrelocated);
  ASSERT_GT(pe.reloc_size, 0u);
  const uint32_t reloc = pe.FileOffset(pe.reloc_rva, pe.reloc_size, unrelocated);
  for (uint32_t block = reloc; block + 8 <= reloc + pe.reloc_size;) {
    const uint32_t block_size =
        uint32_t(unrelocated[block + 4]) | uint32_t(unrelocated[block + 5]) << 8 |
        uint32_t(unrelocated[block + 6]) << 16 | uint32_t(unrelocated[block + 7]) << 24;
    if (block_size < 8) break;
    for (uint32_t entry = block + 8; entry + 2 <= block + block_size; entry += 2)
      unrelocated[entry + 1] &= 0x0F;
    block += block_size;
  }
  const uint32_t elsewhere =
      pe.image_base == kCopyAddresses[1] ? kCopyAddresses[0] : kCopyAddresses[1];
  const std::string relocations = CompareInChild(unrelocated, elsewhere);
  EXPECT_NE(relocations, "") << "an image without relocations went unseen";
  printf("patched constant: %s\nno relocations: %s\n", constant.c_str(), relocations.c_str());
}

// The memory-init services run on the image as well, on the client's
// registers: the image's I/O delay patched to lose EBX (xor ebx, ebx; ret) is
// seen by the client, which relies on every register surviving the call, and
// by the comparison.
TEST(ImageBootBroken, AnIoDelayThatLosesARegisterIsSeen) {
  const std::vector<uint8_t> image = TargetImage();
  SKIP_WITHOUT_TARGET_IMAGE(image);
  const uint32_t address = kCopyAddresses[0];
  uint32_t io_delay = 0;
  {
    sim::BootRun run(ScenarioNamed("built-in-default"));
    ImageEngine engine(image, address, run.world());
    RunOnImage(run, engine);
    ASSERT_NE(run.meminit(), nullptr) << "the default boot ran no memory-init client";
    EXPECT_EQ(run.meminit()->io_delay_clobbered, 0u);
    pi::PpiDescriptor* descriptor = nullptr;
    void* policy = nullptr;
    ASSERT_EQ(run.foundation().LocatePpi(&premem::kSaPolicyPpiGuid, 0, &descriptor, &policy),
              pi::EFI_SUCCESS);
    memcpy(&io_delay,
           static_cast<uint8_t*>(policy) + run.meminit()->block_offset +
               offsetof(MemoryInitServiceTable, services.io_delay),
           4);
    ASSERT_TRUE(engine.Contains(io_delay)) << "the I/O delay's slot holds 0x" << Hex32(io_delay);
  }
  const fwimage::PeInfo pe = fwimage::ReadPe(image);
  std::vector<uint8_t> broken = image;
  const uint8_t code[] = {0x31, 0xDB, 0xC3};
  std::copy(code, code + sizeof code,
            broken.begin() + pe.FileOffset(io_delay - address, sizeof code, broken));
  {
    sim::BootRun run(ScenarioNamed("built-in-default"));
    ImageEngine engine(broken, address, run.world());
    RunOnImage(run, engine);
    ASSERT_NE(run.meminit(), nullptr);
    EXPECT_EQ(run.meminit()->io_delay_clobbered, 0x2u) << "EBX is bit 1";
  }
  EXPECT_NE(CompareInChild(broken, address), "") << "an I/O delay that loses EBX went unseen";
}

// The image's boot on the engine at `address`, in this process: the engine's
// fault, or how the boot threw.
std::string FaultOf(const std::vector<uint8_t>& image, uint32_t address,
                    uint64_t instruction_limit) {
  sim::BootRun run(ScenarioNamed("built-in-default"));
  try {
    ImageEngine engine(image, address, run.world());
    engine.set_instruction_limit(instruction_limit);
    RunOnImage(run, engine);
    return engine.fault();
  } catch (const std::exception& e) {
    return std::string("threw: ") + e.what();
  }
}

// The failures the report of the image's boot at `address` lists beyond the
// engine's fault, one a line (the facts are read while the engine lives).
std::string ListedOf(const std::vector<uint8_t>& image, uint32_t address) {
  sim::BootRun run(ScenarioNamed("built-in-default"));
  ImageEngine engine(image, address, run.world());
  engine.set_instruction_limit(100000000);
  RunOnImage(run, engine);
  std::string listed = engine.fault();
  for (const std::string& line : sim::CollectFacts(run).inconsistent_records) listed += line + "\n";
  return listed;
}

// An image whose entry is replaced by code that misbehaves fails with a
// message naming what it did and where, within its bounds; none reaches the
// host. The entry is called with the file handle and the services pointer
// on the stack ([esp+4], [esp+8]); the services table's entries are at 0x18
// (InstallPpi) + 4 * their index.
TEST(ImageBootBroken, MisbehavingCodeFailsNamingTheAddress) {
  const std::vector<uint8_t> image = TargetImage();
  SKIP_WITHOUT_TARGET_IMAGE(image);
  const fwimage::PeInfo pe = fwimage::ReadPe(image);
  const uint32_t address = kCopyAddresses[0];
  const uint32_t entry = address + pe.entry_rva;  // ImageBase is the copy's address
  const auto le = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  const auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // mov eax, [esp+8]; mov ecx, [eax]: the services pointer and the table.
  const std::vector<uint8_t> table = {0x8B, 0x44, 0x24, 0x08, 0x8B, 0x08};
  const auto push = [&](uint32_t v) { return cat({{0x68}, le(v)}); };
  const auto call_service = [](uint8_t offset) {
    return std::vector<uint8_t>{0x50, 0xFF, 0x51, offset};  // push eax; call [ecx+offset]
  };
  const std::vector<uint8_t> ret_success = {0x31, 0xC0, 0xC3};  // xor eax, eax; ret
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    std::string expected;     // empty: the boot ends without a fault
    std::string listed = {};  // what the boot's report lists as a failure, when not empty
  };
  // A PPI whose interface (a reset PPI, 4 bytes) begins 2 bytes before the
  // end of the image's last page: its descriptor and GUID follow the code.
  const uint32_t image_end = (address + pe.size_of_image + 0xFFF) & ~0xFFFu;
  const uint32_t descriptor = (entry + 32 + 3) & ~3u;
  const auto guid_bytes = [](const pi::Guid& g) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&g);
    return std::vector<uint8_t>(b, b + sizeof g);
  };
  const auto padded = [](std::vector<uint8_t> code, size_t size) {
    code.resize(size, 0xCC);
    return code;
  };
  // A descriptor on the stack whose GUID pointer the module overwrites once
  // the PPI is installed (the GUID follows the code).
  const uint32_t stack_guid = (entry + 48) & ~3u;
  const std::vector<Case> cases = {
      {"a descriptor whose GUID pointer changes after InstallPpi",
       cat({padded(cat({table,
                        push(stack_guid),
                        push(stack_guid),
                        push(pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST),
                        {0x89, 0xE2, 0x52},  // mov edx, esp; push edx (the list)
                        call_service(0x18),
                        {0x83, 0xC4, 0x08, 0xC7, 0x44, 0x24, 0x04},  // add esp, 8; mov [esp+4],
                        le(0x12345678),
                        {0x83, 0xC4, 0x0C},  // add esp, 12
                        ret_success}),
                   stack_guid - entry),
            guid_bytes(premem::kNotS3ResumePpiGuid)}),
       "", "names a GUID at 0x12345678, outside the guest's memory"},
      {"InstallPpi of an interface that runs past the end of the guest's memory",
       cat({padded(
                cat({table, push(descriptor), call_service(0x18), {0x83, 0xC4, 0x08}, ret_success}),
                descriptor - entry),
            le(pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST), le(descriptor + 12),
            le(image_end - 2), guid_bytes(premem::kResetPpiGuid)}),
       "",
       "the interface at 0x" + Hex32Upper(image_end - 2) +
           " lies outside the guest's memory after 2 of 4 bytes"},
      {"a loop without end",
       {0xEB, 0xFE},
       "instructions without a device access or a call of a service (a loop without end?); the "
       "block running was at 0x" +
           Hex32(entry)},
      {"a loop reading the time stamp counter",
       {0x0F, 0x31, 0xEB, 0xFC},
       "without a device access"},
      {"hlt", {0xF4}, "an instruction the engine does not model (hlt, bytes f4"},
      {"a write to its own code", cat({{0xC7, 0x05}, le(entry), le(0)}),
       "the image wrote to its own page at 0x" + Hex32(entry)},
      {"a jump outside", cat({push(0x50000000), {0xC3}}), "jump to 0x50000000, outside the image"},
      {"a call of the host program's code", cat({{0xB8}, le(0x08049000), {0xFF, 0xD0}}),
       "jump to 0x08049000, outside the image"},
      {"a call of a service's address + 1", cat({table, {0x8B, 0x41, 0x18, 0x40, 0xFF, 0xD0}}),
       "inside the thunk page but not at an entry"},
      {"InstallPpi(services, 0x12345678)", cat({table, push(0x12345678), call_service(0x18)}),
       "InstallPpi called from 0x"},
      {"GetHobList with the stack paint as its out pointer",
       cat({table, push(0xA5A5A5A5), call_service(0x30)}), "GetHobList called from 0x"},
      {"GetBootMode with an out pointer of 0xFFFFFFFF",
       cat({table, push(0xFFFFFFFF), call_service(0x28)}), "out pointer (0xffffffff)"},
      {"CreateHob placing its HOB in the configuration space",
       cat({table, push(0xE00FC000), push(16), push(4), call_service(0x34)}),
       "out pointer (0xe00fc000): 4 bytes there are not guest memory the module may write"},
      // The emulator's code generator aborts on these; the engine returns
      // from its abort and names the bytes.
      {"a far jump through a register",
       {0xFF, 0xE8},
       "cannot translate the code from 0x" + Hex32(entry) +
           " (its code generator failed and "
           "aborted); at 0x" +
           Hex32(entry) + " the bytes ff e8"},
      {"a jump into a call's last bytes, ff e8",
       {0xEB, 0x04, 0xE8, 0x00, 0x00, 0x00, 0xFF, 0xE8, 0x00, 0x00, 0x00, 0x00},
       "the code from 0x" + Hex32(entry + 6) + " (its code generator failed and aborted); at 0x" +
           Hex32(entry + 6) +
           " the bytes ff e8 00 00 are a far jump through a register, which "
           "the processor refuses with an invalid-opcode exception"},
      {"lock cmp", {0x90, 0xF0, 0x39, 0x08}, " the bytes f0 39 08 "},
      {"a runaway stack", {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, "stack (256 KiB) overflowed"},
      {"a poll of a port without end", {0xE4, 0x80, 0xEB, 0xFC}, "device accesses (a poll"},
      {"a read of the first register of every PCI function of buses 0..255",
       cat({{0xB8},
            le(0xE0000000),
            {0x8B, 0x18, 0x05, 0x00, 0x10, 0x00, 0x00, 0x3D},
            le(0xF0000000),
            {0x72, 0xF2},
            ret_success}),
       ""},
  };
  const uint32_t entry_offset = pe.FileOffset(pe.entry_rva, 64, image);
  for (const Case& c : cases) {
    std::vector<uint8_t> broken = image;
    ASSERT_LE(c.code.size(), 64u) << c.what;
    std::copy(c.code.begin(), c.code.end(), broken.begin() + entry_offset);
    // The relocations of the code replaced would change the new code's bytes.
    const uint32_t reloc = pe.FileOffset(pe.reloc_rva, pe.reloc_size, broken);
    for (uint32_t block = reloc; block + 8 <= reloc + pe.reloc_size;) {
      uint32_t page, block_size;
      memcpy(&page, &broken[block], 4);
      memcpy(&block_size, &broken[block + 4], 4);
      if (block_size < 8) break;
      for (uint32_t at = block + 8; at + 2 <= block + block_size; at += 2) {
        const uint32_t rva = page + (broken[at] | (broken[at + 1] & 0x0F) << 8);
        if (rva - pe.entry_rva < 64) broken[at + 1] &= 0x0F;  // made absolute: a no-op
      }
      block += block_size;
    }
    if (!c.listed.empty()) {
      const std::string listed = ListedOf(broken, address);
      EXPECT_NE(listed.find(c.listed), std::string::npos) << c.what << ": " << listed;
      continue;
    }
    const std::string fault = FaultOf(broken, address, 100000000);
    if (c.expected.empty()) {
      EXPECT_EQ(fault, "") << c.what;
    } else {
      EXPECT_NE(fault.find(c.expected), std::string::npos) << c.what << ": " << fault;
    }
  }
  // The emulators that aborted took nothing of this process with them.
  EXPECT_EQ(FaultOf(image, address, 100000000), "") << "the shipped image, after the broken ones";
}

// A memory-down board's policy whose SPD images pointer is wild, or whose
// second image runs past the end of the HOB region: the client reads
// neither, and the boot fails naming the image and its address. (The
// harness sets the pointer in the published policy before the client runs.)
TEST(ImageBootBroken, AnSpdImageOutsideTheGuestStopsTheClient) {
  const std::vector<uint8_t> image = TargetImage();
  SKIP_WITHOUT_TARGET_IMAGE(image);
  struct Case {
    const char* what;
    uint32_t before_end;  // the pointer: this far below the HOB region's end; 0: 0x12345678
    std::string expected;
  };
  const Case cases[] = {
      {"a wild pointer", 0,
       "the memory-init client: the SPD image of memory slot 0 (block 5's SpdImages) "
       "(0x12345678, 256 bytes) is outside the guest's memory"},
      {"a second image cut by the end of the HOB region", 1024 + 128,
       "the SPD image of memory slot 1 (block 5's SpdImages + 1024) (0x"},
  };
  for (const Case& c : cases) {
    sim::BootRun run(ScenarioNamed("memory-down"));
    ImageEngine engine(image, kCopyAddresses[0], run.world());
    const uint32_t end =
        uint32_t(uintptr_t(run.foundation().hob_region())) + run.foundation().hob_region_size();
    const uint32_t pointer = c.before_end == 0 ? 0x12345678 : end - c.before_end;
    run.set_entry(engine.entry());
    run.set_memory_init_runner([&](const void* const* services, const MemInitClientConfig* config,
                                   MemInitClientResult* result) {
      pi::PpiDescriptor* descriptor = nullptr;
      void* ppi = nullptr;
      EXPECT_EQ(run.foundation().LocatePpi(&premem::kSaPolicyPpiGuid, 0, &descriptor, &ppi),
                pi::EFI_SUCCESS);
      auto* table = static_cast<uint8_t*>(ppi);
      premem::ConfigBlockTableHeader header;
      memcpy(&header, table, sizeof header);
      for (uint32_t i = 0; i < header.block_count; ++i) {
        uint8_t* block = table + header.block_offset[i];
        if (block[0] == MEMORY_INIT_SERVICE_TABLE_ID && block[1] == 0)
          memcpy(block + offsetof(MemoryInitServiceTable, spd_images), &pointer, 4);
      }
      return sim::engine::RunMemoryInitClient(engine, run.foundation(), services, config, result);
    });
    run.Run();
    EXPECT_NE(engine.fault().find(c.expected), std::string::npos)
        << c.what << ": " << engine.fault();
    if (c.before_end != 0) {
      EXPECT_NE(engine.fault().find(Hex32(end - 128)), std::string::npos) << engine.fault();
    }
  }
}

// How a boot of a broken image ended: the engine's fault, else a module
// entry that did not succeed (a wrong ImageBase can leave every relocated
// pointer inside the image, and the Foundation then refuses the module's
// descriptors), else "" for a boot that went through.
std::string BrokenBootOutcome(const std::vector<uint8_t>& image, uint32_t address) {
  const std::string fault = FaultOf(image, address, 100000000);
  if (!fault.empty()) return fault;
  sim::BootRun run(ScenarioNamed("built-in-default"));
  ImageEngine engine(image, address, run.world());
  engine.set_instruction_limit(100000000);
  RunOnImage(run, engine);
  for (const sim::PhaseRecord& phase : run.phases()) {
    if (phase.name == "dispatch" && phase.has_status && phase.status != pi::EFI_SUCCESS) {
      return "the module's entry returned status " + std::to_string(phase.status);
    }
  }
  return "";
}

// Headers that lie: an entry outside the image, a wrong ImageBase (every
// relocated pointer off). The boot fails with a message; the host does not.
TEST(ImageBootBroken, HeadersThatLieFailWithAMessage) {
  const std::vector<uint8_t> image = TargetImage();
  SKIP_WITHOUT_TARGET_IMAGE(image);
  const fwimage::PeInfo pe = fwimage::ReadPe(image);
  const auto patched = [&](uint32_t offset, uint32_t value) {
    std::vector<uint8_t> out = image;
    for (int i = 0; i < 4; ++i) out[offset + i] = uint8_t(value >> (8 * i));
    return out;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  };
  const Case cases[] = {
      {"an entry past the image", patched(pe.optional_offset + 16, pe.size_of_image + 0x1000)},
      {"ImageBase 0xFFFFF000", patched(pe.optional_offset + fwimage::kImageBaseField, 0xFFFFF000)},
  };
  for (const Case& c : cases) {
    const std::string fault = BrokenBootOutcome(c.image, kCopyAddresses[0]);
    EXPECT_NE(fault, "") << c.what;
    printf("%s: %s\n", c.what, fault.c_str());
  }
}

// An emulator that aborts (its code generator's "tcg fatal error" on a
// corrupted image) takes only the child process with it: the parent says
// where the engine was and exits 1.
TEST(ImageBootChild, AnAbortInTheBootIsReportedByTheParent) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t tool = fork();
  if (tool == 0) {
    close(err[0]);
    dup2(err[1], 2);
    sim::engine::ContinueInChildProcess("tool");
    sim::engine::EngineProgress* progress = sim::engine::Progress();
    if (progress == nullptr) _exit(3);
    progress->instructions = 1234;
    progress->block = 0xFFF82000;
    abort();
  }
  close(err[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(err[0]);
  int status = 0;
  waitpid(tool, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(text.find("tool: the image failed: the emulator ended the boot with signal 6"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("after 1234 instructions of the image, in the block at 0xfff82000"),
            std::string::npos)
      << text;
}

}  // namespace

int main(int argc, char** argv) {
  // The image runs at the top of 4 GiB, where this process's stack may lie.
  sim::engine::RelaunchUnlessFlashWindowFree(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
