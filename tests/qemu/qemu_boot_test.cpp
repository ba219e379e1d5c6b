// The module under a real PEI Foundation: the virtual machine's firmware is
// patched with the module as an apriori PEIM, booted under QEMU with its gdb
// stub, and what the module left in the machine's memory (HOBs, PPIs,
// notifications, the boot mode) is compared with a run of the same module in
// the host world on a scenario that answers like the virtual machine: no board
// hardware of ours, no variable of ours.
//
// Needs the target image (PREMEM_IMAGE, PREMEM_IMAGE_MAP), QEMU, gdb, xz and
// the firmware package; skips with the reason when one is missing.
#include <ctype.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pi/pi_hob.h"
#include "platform/module_entry.h"
#include "premem/guids.h"
#include "premem/platform_info.h"
#include "premem/variable_ppi.h"
#include "sim/firmware/pe_image.h"
#include "sim/firmware/uefiextract.h"
#include "sim/firmware/varstore.h"
#include "sim/foundation/guid.h"
#include "sim/testing/module_world.h"
#include "tests/qemu/virtual_machine_world.h"
#include "tests/qemu/vm_memory.h"
#include "tools/ovmf-insert/ovmf_insert.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qemu_probe::VmMemory;

constexpr const char* kCodeFile = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";
constexpr const char* kVarsFile = "/usr/share/OVMF/OVMF32_VARS_4M.fd";
// Seconds: the main sequence runs about a second after QEMU starts and the
// shell prompt follows some ten seconds later under TCG; the bounds only
// keep a broken boot from hanging the suite.
constexpr int kProbeTimeout = 60;
constexpr int kShellWait = 90;
constexpr const char* kMemoryMiB = "1024";  // the machine's memory, as the probe gives it

std::string Env(const char* name, const char* fallback = "") {
  const char* value = getenv(name);
  return value != nullptr && *value != 0 ? value : fallback;
}

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string FindTool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (Executable(dir + name)) return dir + name;
  }
  return "";
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes FromHex(const std::string& text) {
  Bytes bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = uint8_t(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// Symbol offsets in the image, from the linker map ("0x00001c30  peim::MainSequence(...)")
// or from a demangled symbol listing of the linked image ("00001c30 t peim::MainSequence(...)"),
// which also names the functions and tables whole-program optimisation made local.
// (Parsed by hand: the sanitizer build's compiler warns inside <regex>.)
bool IsHex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// A symbol name that ends the line or is followed by its parameter list.
bool TakeName(const std::string& line, size_t at, std::string* name) {
  if (at >= line.size() || !(isalpha(static_cast<unsigned char>(line[at])) || line[at] == '_')) {
    return false;
  }
  size_t end = at;
  while (end < line.size() && !IsSpace(line[end]) && line[end] != '(') ++end;
  if (end < line.size() && line[end] != '(') return false;
  *name = line.substr(at, end - at);
  return true;
}

// "  0x<hex>  name[(...)]" (the map) or "<8 hex> [tTrRdD] name[(...)]" (the listing).
bool ParseSymbolLine(const std::string& line, std::string* name, uint32_t* offset) {
  size_t at = 0;
  size_t digits = 0;
  if (!line.empty() && IsSpace(line[0])) {
    while (at < line.size() && IsSpace(line[at])) ++at;
    if (line.compare(at, 2, "0x") != 0) return false;
    at += 2;
    while (at + digits < line.size() && IsHex(line[at + digits])) ++digits;
    if (digits == 0) return false;
    size_t gap = at + digits;
    while (gap < line.size() && IsSpace(line[gap])) ++gap;
    if (gap == at + digits || !TakeName(line, gap, name)) return false;
  } else {
    while (digits < 8 && digits < line.size() && IsHex(line[digits])) ++digits;
    if (digits != 8 || line.size() < 12 || line[8] != ' ' ||
        std::string("tTrRdD").find(line[9]) == std::string::npos || line[10] != ' ' ||
        !TakeName(line, 11, name)) {
      return false;
    }
  }
  *offset = uint32_t(std::stoul(line.substr(at, digits), nullptr, 16));
  return true;
}

std::map<std::string, uint32_t> ReadMap(const std::string& path,
                                        std::map<std::string, uint32_t> symbols = {}) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::string name;
    uint32_t offset = 0;
    if (ParseSymbolLine(line, &name, &offset)) symbols[name] = offset;
  }
  return symbols;
}

struct Stop {
  std::string name;
  uint32_t pc = 0, esp = 0, eax = 0, idt = 0, services = 0;
  VmMemory memory;
  qemu_probe::HobWalk hobs;
};

const pi::HandoffHob* Handoff(const Stop& stop) {
  if (stop.hobs.hobs.empty()) return nullptr;
  return reinterpret_cast<const pi::HandoffHob*>(stop.hobs.hobs.front().bytes.data());
}

// --- The host world's run -------------------------------------------------

struct SimRun {
  std::unique_ptr<sim::BootRun> boot;
  sim::ModuleWorld* world = nullptr;
  pi::Status entry_status = pi::EFI_SUCCESS;
  bool main_ran = false;
  pi::Status main_status = pi::EFI_SUCCESS;
};

// The module's notification descriptors and their callbacks, by the names
// the linker map gives them.
struct NotifyList {
  const char* name;
  const pi::NotifyDescriptor* list;
  const char* callback;
};
const NotifyList kNotifyLists[] = {
    {"peim::VariableReadyNotifyList", peim::VariableReadyNotifyList, "peim::MainSequence"},
    {"peim::MemoryDiscoveredNotifyList", peim::MemoryDiscoveredNotifyList,
     "peim::OnMemoryDiscovered"},
    {"peim::SaPolicyNotifyList", peim::SaPolicyNotifyList, "peim::OnSaPolicyInstalled"}};

// --- The probe, once for the suite -----------------------------------------

struct Probe {
  std::string skip;   // non-empty: why the suite is skipped
  std::string error;  // non-empty: the probe itself failed
  tools::ovmf::InsertResult patch;
  Bytes image;  // the module as rebased into the patched volume
  std::map<std::string, uint32_t> symbols;
  sim::firmware::ExtractResult extract;
  std::vector<Stop> stops;
  Bytes vars;  // the variable store the patched firmware booted with
  bool shell = false;
  struct Read {
    std::string kind;
    uint32_t address;
    uint32_t value;
  };
  std::vector<Read> reads;
  bool entry_status_known = false;
  uint32_t entry_status = 0;
  bool main_status_known = false;
  uint32_t main_status = 0;

  uint32_t Address(const std::string& symbol) const {
    auto it = symbols.find(symbol);
    return it == symbols.end() ? 0 : patch.image_base + it->second;
  }
  const Stop* Find(const std::string& name) const {
    for (const Stop& s : stops) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
  int Index(const std::string& name) const {
    for (size_t i = 0; i < stops.size(); ++i) {
      if (stops[i].name == name) return int(i);
    }
    return -1;
  }
};

// What the virtual machine answers where the module's hardware would be.
struct HardwareRead {
  const char* kind;  // m8/m16/m32 (memory), io8/io16/io32 (ports)
  uint32_t address;
};
const HardwareRead kHardwareReads[] = {
    {"m32", 0xE00F8000},                       // PCI 0:31.0 through the module's ECAM window
    {"m32", 0xE00FA0A4},                       // PCI 0:31.2 register 0xA4
    {"m32", 0xE00B0000},                       // PCI 0:22.0
    {"m32", 0xFD000000},                       // sideband window
    {"m32", 0xFDAE0720}, {"m32", 0xFED1A000},  // device 22 window
    {"io16", 0x1800},                          // PM1 status
    {"io32", 0x1804},                          // PM1 control
    {"io32", 0x1808},                          // PM timer
    {"io16", 0x406},     {"io8", 0xEFA0},      // SMBus host status
    {"io8", 0x2F},                             // super-I/O data
    {"io8", 0x982},                            // platform type
};

std::string ProbeReads() {
  std::string spec;
  char item[32];
  for (const HardwareRead& r : kHardwareReads) {
    snprintf(item, sizeof(item), "%s%s:0x%X", spec.empty() ? "" : ",", r.kind, r.address);
    spec += item;
  }
  return spec;
}

Probe* RunProbe() {
  auto* p = new Probe;
  std::string image_path = Env("PREMEM_IMAGE");
  std::string map_path = Env("PREMEM_IMAGE_MAP");
  std::string probe_script = Env("PREMEM_QEMU_PROBE");
  std::string qemu = FindTool("qemu-system-i386");
  std::string gdb = FindTool("gdb");
  std::string xz = FindTool("xz");
  if (image_path.empty() || access(image_path.c_str(), R_OK) != 0)
    p->skip = "the target image is not built (PREMEM_IMAGE='" + image_path + "')";
  else if (access(kCodeFile, R_OK) != 0 || access(kVarsFile, R_OK) != 0)
    p->skip = "the firmware package ovmf-ia32 is not installed (no " + std::string(kCodeFile) + ")";
  else if (qemu.empty())
    p->skip = "qemu-system-i386 is not installed (package qemu-system-x86)";
  else if (gdb.empty())
    p->skip = "gdb is not installed";
  else if (xz.empty())
    p->skip = "xz is not installed (package xz-utils)";
  if (!p->skip.empty()) return p;

  char dir_template[] = "/tmp/premem-qemu-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  try {
    p->symbols = ReadMap(map_path);
    std::string listing = Env("PREMEM_IMAGE_SYMBOLS");
    if (!listing.empty()) p->symbols = ReadMap(listing, p->symbols);
    tools::ovmf::InsertOptions options;
    options.xz = xz;
    p->patch = tools::ovmf::InsertPeim(ReadFile(kCodeFile), ReadFile(image_path), options);
    p->image = ReadFile(image_path);
    fwimage::Rebase(p->image, p->patch.image_base);
  } catch (const std::exception& e) {
    p->error = std::string("patching the firmware: ") + e.what();
    return p;
  }
  p->extract = sim::firmware::RunUefiExtract(p->patch.code);
  WriteFile(dir + "/CODE.fd", p->patch.code);
  WriteFile(dir + "/VARS.fd", ReadFile(kVarsFile));
  // The store as the firmware leaves it after its own first boot: the
  // unpatched firmware runs once to its shell, writing its variables (among
  // them the memory type information it sized its memory for). A fresh store
  // has none, and the module would then publish its built-in table, sized for
  // its own boards, into memory the firmware sized without it.
  std::string preboot = "'" + qemu +
                        "' -machine q35,smm=on -global driver=cfi.pflash01,property=secure,value=on"
                        " -drive if=pflash,format=raw,unit=0,readonly=on,file='" +
                        std::string(kCodeFile) +
                        "'"
                        " -drive if=pflash,format=raw,unit=1,file='" +
                        dir + "/VARS.fd' -m " + kMemoryMiB +
                        " -display none -nodefaults -no-reboot -serial file:'" + dir +
                        "/preboot.log' & pid=$!;"
                        " for i in $(seq 1 " +
                        std::to_string(kShellWait) +
                        "); do"
                        " grep -aq Shell '" +
                        dir +
                        "/preboot.log' 2>/dev/null && break; sleep 1; done;"
                        " kill $pid 2>/dev/null; wait $pid 2>/dev/null; true";
  const std::string script = dir + "/preboot.sh";
  WriteFile(script, Bytes(preboot.begin(), preboot.end()));
  if (system(("bash '" + script + "' > '" + dir + "/preboot.out' 2>&1").c_str()) != 0 ||
      ReadFile(dir + "/preboot.log").empty()) {
    p->error = "the unpatched firmware's first boot did not run; see " + dir + "/preboot.out";
    return p;
  }
  p->vars = ReadFile(dir + "/VARS.fd");

  char breaks[160];
  snprintf(breaks, sizeof(breaks), "entry=0x%X,memory=0x%X,main=0x%X", p->patch.image_entry,
           p->Address("peim::OnMemoryDiscovered"), p->Address("peim::MainSequence"));
  char image_range[40];
  snprintf(image_range, sizeof(image_range), "0x%X:0x%X", p->patch.image_base,
           uint32_t(p->image.size()));
  std::string command =
      "PROBE_QEMU='" + qemu + "' PROBE_CODE='" + dir + "/CODE.fd' PROBE_VARS='" + dir +
      "/VARS.fd' PROBE_SERIAL='" + dir + "/serial.log' PROBE_OUT='" + dir +
      "/probe.json' PROBE_PORT=" + std::to_string(FreePort()) + " PROBE_BREAKS='" + breaks +
      "' PROBE_IMAGE='" + image_range + "' PROBE_TIMEOUT=" + std::to_string(kProbeTimeout) +
      " PROBE_SHELL=" + std::to_string(kShellWait) + " PROBE_READS='" + ProbeReads() +
      "' PROBE_SCRATCH=" + std::to_string(p->patch.volume_address + p->patch.volume_size - 0x40) +
      " timeout " + std::to_string(kProbeTimeout + kShellWait + 30) + " '" + gdb +
      "' -batch -nx -x '" + probe_script + "' > '" + dir + "/gdb.log' 2>&1 < /dev/null";
  int rc = system(command.c_str());
  std::ifstream in(dir + "/probe.json");
  if (!in) {
    p->error = "the probe wrote nothing (exit " + std::to_string(rc) + "); see " + dir + "/gdb.log";
    return p;
  }
  nlohmann::json out = nlohmann::json::parse(in);
  if (!out["error"].is_null()) {
    p->error = "probe: " + out["error"].get<std::string>() + " (files kept in " + dir + ")";
  }
  p->shell = out["shell"].get<bool>();
  if (!out["entry_status"].is_null()) {
    p->entry_status_known = true;
    p->entry_status = out["entry_status"].get<uint32_t>();
  }
  if (!out["main_status"].is_null()) {
    p->main_status_known = true;
    p->main_status = out["main_status"].get<uint32_t>();
  }
  for (const auto& r : out["reads"]) {
    p->reads.push_back({r["kind"], r["address"].get<uint32_t>(), r["value"].get<uint32_t>()});
  }
  for (const auto& s : out["stops"]) {
    Stop stop;
    stop.name = s["name"];
    stop.pc = s["pc"];
    stop.esp = s["esp"];
    stop.eax = s["eax"];
    stop.idt = s["idt"];
    stop.services = s["services"];
    for (const auto& c : s["chunks"]) {
      stop.memory.Add({c["what"], c["address"].get<uint32_t>(), FromHex(c["data"])});
    }
    stop.hobs = qemu_probe::WalkHobs(stop.memory, stop.services);
    p->stops.push_back(std::move(stop));
  }
  // PREMEM_QEMU_KEEP=1 keeps the patched firmware, the logs and the probe's
  // output for a look afterwards.
  if (p->error.empty() && Env("PREMEM_QEMU_KEEP") != "1") {
    system(("rm -rf '" + dir + "'").c_str());
  } else {
    printf("probe files in %s\n", dir.c_str());
  }
  return p;
}

class QemuBoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (probe_ == nullptr) probe_ = RunProbe();
  }
  void SetUp() override {
    if (!probe_->skip.empty()) GTEST_SKIP() << probe_->skip;
    ASSERT_TRUE(probe_->error.empty()) << probe_->error;
  }
  const Probe& probe() const { return *probe_; }

 public:
  static bool Skipped() { return probe_ != nullptr && !probe_->skip.empty(); }
  static Probe* probe_;
};
Probe* QemuBoot::probe_ = nullptr;

bool SuiteSkipped() { return QemuBoot::Skipped(); }

// The host world's run, ordered like the virtual machine's: permanent memory
// before the variable PPI when the real Foundation reported memory first.
SimRun RunSim(const Probe& p) {
  SimRun run;
  const Stop* entry = p.Find("entry");
  pi::BootMode mode = pi::BOOT_WITH_FULL_CONFIGURATION;
  if (entry != nullptr && Handoff(*entry) != nullptr) mode = Handoff(*entry)->boot_mode;
  sim::Scenario s = qemu_probe::VirtualMachineScenario(mode);
  const Stop* last = p.Find("main_return");
  bool memory_first = p.Index("memory") >= 0 && p.Index("memory") < p.Index("main");
  s.memory.install = memory_first && last != nullptr && Handoff(*last) != nullptr;
  if (s.memory.install) {
    const pi::HandoffHob* h = Handoff(*last);
    s.memory.base = h->memory_bottom;
    s.memory.size = h->memory_top - h->memory_bottom;
  }
  if (!p.vars.empty()) {
    std::string error;
    EXPECT_TRUE(sim::LoadVariableStoreFile(p.vars, &s.variables, &error)) << error;
  }
  run.boot = std::make_unique<sim::BootRun>(s);
  run.boot->Run();
  run.world = &run.boot->world();
  sim::PeiFoundation& f = run.world->foundation;
  run.entry_status = run.boot->phase("dispatch")->status;
  for (const char* phase : {"variables", "memory"}) {
    const sim::PhaseRecord* r = run.boot->phase(phase);
    if (r->ran) {
      EXPECT_EQ(r->status, pi::EFI_SUCCESS) << phase;
    }
  }
  for (const sim::Event& e : f.events()) {
    if (e.kind == sim::EventKind::kNotifyInvoked &&
        sim::SameGuid(e.guid, premem::kReadOnlyVariable2PpiGuid)) {
      run.main_ran = true;
      run.main_status = e.status;
    }
  }
  return run;
}

std::vector<const qemu_probe::VmHob*> VmGuidHobs(const Stop& stop, const pi::Guid& name) {
  std::vector<const qemu_probe::VmHob*> hobs;
  for (const qemu_probe::VmHob& h : stop.hobs.hobs) {
    if (h.type == pi::HOB_TYPE_GUID_EXTENSION && h.bytes.size() >= sizeof(pi::GuidHob) &&
        memcmp(h.bytes.data() + 8, &name, sizeof(name)) == 0) {
      hobs.push_back(&h);
    }
  }
  return hobs;
}

std::string HexText(const Bytes& bytes) {
  std::string text;
  char byte[4];
  for (uint8_t b : bytes) {
    snprintf(byte, sizeof(byte), "%02X ", b);
    text += byte;
  }
  return text;
}

// GUID HOB contents from the name on. A HOB's length is the data size rounded
// up to 8, so its last 7 bytes may be padding nobody wrote: there the host
// world's pool pattern marks bytes that are not compared.
void ExpectSameHobData(const Bytes& vm, const Bytes& host) {
  ASSERT_EQ(vm.size(), host.size());
  for (size_t i = 8; i < host.size(); ++i) {
    bool tail = i + 7 >= host.size();
    if (tail && host[i] == sim::PeiFoundation::kUninitializedByte) continue;
    if (vm[i] != host[i]) {
      ADD_FAILURE() << "HOB byte " << i << " differs\n  virtual machine: " << HexText(vm)
                    << "\n  host world:      " << HexText(host);
      return;
    }
  }
}

TEST_F(QemuBoot, AbsentHardwareAnswersAsTheHostWorldModelsIt) {
  const Probe& p = probe();
  ASSERT_EQ(p.reads.size(), std::size(kHardwareReads));
  auto world = qemu_probe::VirtualMachineWorld(pi::BOOT_WITH_FULL_CONFIGURATION);
  for (const auto& r : p.reads) {
    SCOPED_TRACE(r.kind + " " + std::to_string(r.address));
    unsigned width = unsigned(std::stoul(r.kind.substr(r.kind[0] == 'm' ? 1 : 2))) / 8;
    uint64_t host = r.kind[0] == 'm' ? world->machine().MmioRead(r.address, width)
                                     : world->machine().PortRead(uint16_t(r.address), width);
    EXPECT_EQ(r.value, uint32_t(host));
  }
}

TEST_F(QemuBoot, PatchedFirmwareIsReadByAnOutsideParser) {
  const sim::firmware::ExtractResult& x = probe().extract;
  if (!x.ran) GTEST_SKIP() << "UEFIExtract: " << x.why_not;
  std::string name = sim::FormatGuid(tools::ovmf::kPreMemBoardPeimFileGuid);
  bool found = false;
  for (const sim::firmware::ExtractItem* item : x.Find("File", "PEI module")) {
    if (item->name.find(name) != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << "no PEI module " << name << " in the outside parser's report";
  for (const std::string& m : x.messages) ADD_FAILURE() << "outside parser: " << m;
}

TEST_F(QemuBoot, EntryRunsInPlaceBeforeMemoryThenMainSequenceOnTheVariablePpi) {
  const Probe& p = probe();
  ASSERT_GE(p.Index("entry"), 0) << "the Foundation never dispatched the module";
  const Stop& entry = *p.Find("entry");
  EXPECT_EQ(entry.pc, p.patch.image_entry);
  // In place: the bytes at the address it was rebased to are the rebased image.
  const qemu_probe::Chunk* image = entry.memory.Find("image");
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->data == p.image) << "the module runs from a copy, not where it was placed";
  // It returned before the Foundation installed permanent memory.
  ASSERT_GE(p.Index("entry_return"), 0);
  if (p.Index("memory") >= 0) {
    EXPECT_LT(p.Index("entry_return"), p.Index("memory"));
  }
  ASSERT_TRUE(p.entry_status_known);
  EXPECT_EQ(p.entry_status, pi::EFI_SUCCESS);

  ASSERT_GE(p.Index("main"), 0) << "MainSequence never ran";
  const Stop& main = *p.Find("main");
  uint32_t args[4];  // return address, services pointer, notify descriptor, PPI
  ASSERT_TRUE(main.memory.Read(main.esp, sizeof(args), args));
  EXPECT_EQ(args[1], main.services);
  EXPECT_EQ(args[2], p.Address("peim::VariableReadyNotifyList"));
  EXPECT_NE(args[3], 0u) << "no variable PPI interface handed to MainSequence";
  ASSERT_TRUE(p.main_status_known);
  EXPECT_EQ(p.main_status, pi::EFI_SUCCESS);
}

// The firmware goes on to its shell after the module: the module's waits on
// the absent chipset end and nothing it publishes stops the later phases.
// (On a fresh variable store the firmware sizes permanent memory before the
// module runs and without any memory type information, while the module then
// publishes its built-in table for its own boards: the later phase resets on
// every boot. The store the firmware leaves after its own first boot avoids
// that, so the probe boots with it.)
TEST_F(QemuBoot, BootReachesTheShellAfterTheModule) {
  EXPECT_TRUE(probe().shell) << "the boot did not reach the shell after the module ran";
}

TEST_F(QemuBoot, HobListReachedThroughTheServicesPointerIsWellFormed) {
  for (const Stop& stop : probe().stops) {
    SCOPED_TRACE(stop.name);
    char signature[8];
    uint32_t table = 0;
    ASSERT_TRUE(stop.memory.Read32(stop.services, &table));
    ASSERT_TRUE(stop.memory.Read(table, sizeof(signature), signature));
    EXPECT_EQ(std::string(signature, 8), "PEI SERV");
    EXPECT_TRUE(stop.hobs.ended) << stop.hobs.problem;
    ASSERT_NE(Handoff(stop), nullptr);
    EXPECT_EQ(Handoff(stop)->end_of_hob_list,
              stop.hobs.hobs.back().address + stop.hobs.hobs.back().length);
  }
}

TEST_F(QemuBoot, HobsMatchTheHostWorldField_ByField) {
  const Probe& p = probe();
  const Stop* last = p.Find("main_return");
  ASSERT_NE(last, nullptr);
  ASSERT_TRUE(last->hobs.ended) << last->hobs.problem;
  SimRun run = RunSim(p);
  ASSERT_TRUE(p.entry_status_known);
  EXPECT_EQ(run.entry_status, pi::Status(p.entry_status));
  ASSERT_TRUE(run.main_ran);
  EXPECT_EQ(run.main_status, pi::Status(p.main_status));

  // PlatformInfoHob: one, with every field as the host world made it.
  auto vm_info = VmGuidHobs(*last, premem::kPlatformInfoHobGuid);
  auto sim_info = run.world->foundation.GuidHobs(premem::kPlatformInfoHobGuid);
  ASSERT_EQ(vm_info.size(), 1u);
  ASSERT_EQ(sim_info.size(), 1u);
  ASSERT_GE(vm_info[0]->bytes.size(), sizeof(pi::GuidHob) + sizeof(premem::PlatformInfoRecord));
  premem::PlatformInfoRecord vm, host;
  memcpy(&vm, vm_info[0]->bytes.data() + sizeof(pi::GuidHob), sizeof(vm));
  memcpy(&host, reinterpret_cast<const uint8_t*>(sim_info[0]) + sizeof(pi::GuidHob), sizeof(host));
  EXPECT_EQ(vm.valid, host.valid);
  EXPECT_EQ(vm.board_class, host.board_class);
  EXPECT_EQ(vm.board_id, host.board_id);
  EXPECT_EQ(vm.reserved4, host.reserved4);
  EXPECT_EQ(vm.board_variant, host.board_variant);
  EXPECT_EQ(vm.not_identified, host.not_identified);
  EXPECT_EQ(vm.setup_done, host.setup_done);
  EXPECT_EQ(vm.board_family, host.board_family);
  EXPECT_EQ(vm.reserved9, host.reserved9);
  EXPECT_EQ(vm_info[0]->length, sim_info[0]->header.length);

  // Every other GUID HOB the module made, same count and same bytes; the
  // measured TSC frequency is the virtual machine's own and only its presence
  // and size are compared.
  std::vector<pi::Guid> names;
  for (const pi::HobHeader* h : run.world->foundation.Hobs()) {
    if (h->type != pi::HOB_TYPE_GUID_EXTENSION) continue;
    const pi::Guid& name = reinterpret_cast<const pi::GuidHob*>(h)->name;
    bool seen = false;
    for (const pi::Guid& n : names) seen = seen || sim::SameGuid(n, name);
    if (!seen) names.push_back(name);
  }
  for (const pi::Guid* own : {&premem::kTscFrequencyHobGuid, &premem::kEarlyStatusHobGuid}) {
    bool seen = false;
    for (const pi::Guid& n : names) seen = seen || sim::SameGuid(n, *own);
    if (!seen && !VmGuidHobs(*last, *own).empty()) names.push_back(*own);
  }
  for (const pi::Guid& name : names) {
    SCOPED_TRACE(sim::GuidName(name));
    auto vm_hobs = VmGuidHobs(*last, name);
    auto sim_hobs = run.world->foundation.GuidHobs(name);
    ASSERT_EQ(vm_hobs.size(), sim_hobs.size());
    for (size_t i = 0; i < vm_hobs.size(); ++i) {
      const auto* s = reinterpret_cast<const uint8_t*>(sim_hobs[i]);
      Bytes sim_bytes(s, s + sim_hobs[i]->header.length);
      ASSERT_EQ(vm_hobs[i]->bytes.size(), sim_bytes.size());
      if (sim::SameGuid(name, premem::kTscFrequencyHobGuid)) continue;
      ExpectSameHobData(vm_hobs[i]->bytes, sim_bytes);
    }
  }
  EXPECT_EQ(Handoff(*last)->boot_mode, run.world->foundation.boot_mode());
}

TEST_F(QemuBoot, PpisAndNotificationsMatchTheHostWorld) {
  const Probe& p = probe();
  const Stop* last = p.Find("main_return");
  ASSERT_NE(last, nullptr);
  SimRun run = RunSim(p);
  auto vm =
      qemu_probe::FindModuleDescriptors(last->memory, p.patch.image_base, uint32_t(p.image.size()));

  // PPIs: the same GUIDs with the same flags, each installed once.
  std::multimap<std::string, uint32_t> vm_ppis, sim_ppis;
  for (const auto& d : vm) {
    if (d.flags & pi::PPI_DESCRIPTOR_PPI) vm_ppis.emplace(sim::GuidName(d.guid), d.flags);
  }
  for (const sim::InstalledPpi& ppi : run.world->foundation.InstalledPpis()) {
    // What the harness and the Foundation installed themselves.
    if (run.boot->InstalledByHarness(ppi)) continue;
    sim_ppis.emplace(sim::GuidName(ppi.guid), ppi.flags);
  }
  EXPECT_EQ(vm_ppis, sim_ppis);

  // The reset PPI: its constant descriptor and interface where the image was
  // rebased to, and its one entry pointing at the reset function.
  const qemu_probe::VmDescriptor* reset = nullptr;
  for (const auto& d : vm) {
    if (sim::SameGuid(d.guid, premem::kResetPpiGuid)) reset = &d;
  }
  ASSERT_NE(reset, nullptr) << "the reset PPI is not in the Foundation's database";
  EXPECT_EQ(reset->address, p.Address("peim::ResetPpiList"));
  uint32_t reset_system = 0;
  ASSERT_TRUE(last->memory.Read32(reset->target, &reset_system));
  EXPECT_EQ(reset_system, p.Address("peim::PlatformResetSystem"));

  // Notifications: each list the host world saw registered, at its rebased
  // address, with its flags and callback.
  std::map<std::string, const qemu_probe::VmDescriptor*> vm_notify;
  for (const auto& d : vm) {
    if ((d.flags & pi::PPI_DESCRIPTOR_NOTIFY_TYPES) == 0) continue;
    for (const NotifyList& n : kNotifyLists) {
      if (d.address == p.Address(n.name)) vm_notify[n.name] = &d;
    }
  }
  size_t registered = 0;
  for (const sim::Event& e : run.world->foundation.events()) {
    if (e.kind != sim::EventKind::kNotifyRegistered) continue;
    for (const NotifyList& n : kNotifyLists) {
      if (e.context != reinterpret_cast<uintptr_t>(n.list)) continue;
      ++registered;
      SCOPED_TRACE(n.name);
      ASSERT_EQ(vm_notify.count(n.name), 1u) << "not registered with the real Foundation";
      const qemu_probe::VmDescriptor& d = *vm_notify[n.name];
      EXPECT_EQ(d.flags, n.list->flags);
      EXPECT_TRUE(sim::SameGuid(d.guid, *n.list->guid));
      EXPECT_EQ(d.target, p.Address(n.callback));
    }
  }
  EXPECT_EQ(registered, vm_notify.size());
}

}  // namespace

// Exit 77 (ctest's skip code for this test) when the machine could not be
// booted for a missing tool or package, so that the run shows as skipped.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  if (result == 0 && SuiteSkipped()) return 77;
  return result;
}
