// Behaviour capture: for each shipped scenario, the facts of the boot (every
// PPI record, buffer and HOB as bytes, boot mode, board, phases, cache calls,
// POST codes, PCD sets, variable reads, device access counts) and every
// register write in order, with the host process's addresses taken out, are
// compared with the capture in expected/. The records and writes are what
// other firmware and the hardware see; a rewrite must leave them identical.
//
// Addresses: a value inside the HOB region becomes "car+OFFSET" (the region's
// layout is deterministic), a value that is exactly the address of a function
// or object of this executable (module code, constant tables, the stand-ins'
// PPI functions, reached through the guest arena's thunks) becomes "exe"; both are looked for at
// every byte offset, since records hold unaligned pointers. The executable is linked at a fixed
// address and the HOB region is mapped at one, so what matches is the same
// in every run of one build. A file of the scenario directory named in a text
// (a FRU image's, in the input notes) is named from "scenarios", wherever the
// checkout is.
#include <elf.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/foundation/guest_arena.h"
#include "sim/report/reports.h"
#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"

extern "C" char __executable_start;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Ranges {
  uint32_t car_begin, car_end;
  std::vector<uint32_t> symbols;  // sorted run-time addresses of this executable's symbols
};

// The addresses of every function and object symbol of this executable, read
// from its own symbol table and moved by its load bias.
std::vector<uint32_t> ReadExecutableSymbols() {
  // Read in one piece: the executable is tens of megabytes with its debug
  // information (a character at a time takes seconds under the sanitizers).
  std::ifstream in("/proc/self/exe", std::ios::binary | std::ios::ate);
  std::vector<char> file(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  if (!in.read(file.data(), static_cast<std::streamsize>(file.size()))) file.clear();
  std::vector<uint32_t> out;
  if (file.size() < sizeof(Elf32_Ehdr)) return out;
  Elf32_Ehdr eh;
  memcpy(&eh, file.data(), sizeof eh);
  std::vector<Elf32_Shdr> sections(eh.e_shnum);
  if (uint64_t(eh.e_shoff) + uint64_t(eh.e_shnum) * sizeof(Elf32_Shdr) > file.size()) return out;
  memcpy(sections.data(), file.data() + eh.e_shoff, sections.size() * sizeof(Elf32_Shdr));
  int64_t bias = 0;
  bool have_bias = false;
  for (const Elf32_Shdr& sh : sections) {
    if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= sections.size()) continue;
    const Elf32_Shdr& strtab = sections[sh.sh_link];
    if (uint64_t(sh.sh_offset) + sh.sh_size > file.size()) continue;
    for (uint32_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      memcpy(&sym, file.data() + sh.sh_offset + off, sizeof sym);
      const unsigned type = ELF32_ST_TYPE(sym.st_info);
      if (sym.st_value == 0 || sym.st_shndx == SHN_UNDEF) continue;
      if (uint64_t(strtab.sh_offset) + sym.st_name < file.size() &&
          strcmp(file.data() + strtab.sh_offset + sym.st_name, "__executable_start") == 0) {
        bias = int64_t(uintptr_t(&__executable_start)) - int64_t(sym.st_value);
        have_bias = true;
      }
      if (type == STT_FUNC || type == STT_OBJECT) out.push_back(sym.st_value);
    }
  }
  if (!have_bias) return {};
  for (uint32_t& v : out) v = uint32_t(int64_t(v) + bias);
  std::sort(out.begin(), out.end());
  return out;
}

// Read once per test process.
const std::vector<uint32_t>& ExecutableSymbols() {
  static const std::vector<uint32_t> symbols = ReadExecutableSymbols();
  return symbols;
}

std::string Hex32(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "%x", v);
  return text;
}

// A 32-bit value as text when it is an address of the host process, else "".
// A thunk of the guest arena is the host function the module calls there.
std::string AddressName(uint32_t v, const Ranges& r) {
  if (v >= r.car_begin && v <= r.car_end) return "car+" + Hex32(v - r.car_begin);
  if (std::binary_search(r.symbols.begin(), r.symbols.end(), v)) return "exe";
  if (sim::GuestArena::Get().FindThunk(v) != nullptr) return "exe";
  return "";
}

uint8_t Nibble(char c) { return uint8_t(c <= '9' ? c - '0' : c - 'a' + 10); }

// Lowercase hex bytes with every embedded address replaced by "<name>".
std::string NormalizeBytes(const std::string& hex, const Ranges& r) {
  std::vector<uint8_t> b(hex.size() / 2);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = uint8_t(Nibble(hex[2 * i]) << 4 | Nibble(hex[2 * i + 1]));
  auto word = [&b](size_t i) {
    return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
           uint32_t(b[i + 3]) << 24;
  };
  // A HOB-region match that overlaps the start of an exact symbol address is
  // a chance one (the symbol's low byte after a few zero bytes): the symbol wins.
  auto symbol_overlaps = [&](size_t i) {
    for (size_t k = i + 1; k < i + 4 && k + 4 <= b.size(); ++k) {
      if (std::binary_search(r.symbols.begin(), r.symbols.end(), word(k))) return true;
    }
    return false;
  };
  std::string out;
  for (size_t i = 0; i < b.size();) {
    if (i + 4 <= b.size()) {
      const uint32_t v = word(i);
      std::string name = AddressName(v, r);
      if (name.rfind("car+", 0) == 0 && symbol_overlaps(i)) name.clear();
      if (!name.empty()) {
        out += "<" + name + ">";
        i += 4;
        continue;
      }
    }
    out += hex.substr(2 * i, 2);
    ++i;
  }
  return out;
}

void Normalize(json& j, const Ranges& r) {
  if (j.is_object()) {
    for (const char* key : {"address", "interface", "descriptor"}) j.erase(key);
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.key() == "bytes" && it->is_string()) {
        *it = NormalizeBytes(it->get<std::string>(), r);
      } else {
        Normalize(*it, r);
      }
    }
  } else if (j.is_array()) {
    for (json& e : j) Normalize(e, r);
  } else if (j.is_string()) {
    std::string text = j.get<std::string>();
    const std::string dir = PREMEM_SCENARIO_DIR;
    for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at)) {
      text.replace(at, dir.size(), "scenarios");
    }
    j = text;
  } else if (j.is_number_unsigned()) {
    const uint64_t v = j.get<uint64_t>();
    if (v <= UINT32_MAX) {
      const std::string name = AddressName(uint32_t(v), r);
      if (!name.empty()) j = name;
    }
  }
}

bool IsWrite(sim::AccessKind kind) {
  return kind == sim::AccessKind::kPortWrite || kind == sim::AccessKind::kMmioWrite ||
         kind == sim::AccessKind::kMsrWrite || kind == sim::AccessKind::kCr4Write;
}

std::string Capture(const sim::Scenario& scenario) {
  sim::BootRun run(scenario);
  run.Run();
  sim::BootFacts facts = sim::CollectFacts(run);
  const uint8_t* car = run.foundation().hob_region();
  const std::vector<uint32_t>& symbols = ExecutableSymbols();
  Ranges ranges{uint32_t(uintptr_t(car)),
                uint32_t(uintptr_t(car) + run.foundation().hob_region_size()), symbols};
  json j = sim::JsonReport(facts);
  j.erase("scenario");
  // Views the capture holds otherwise: the records by field are their bytes
  // decoded, the register writes are listed below.
  for (const char* key : {"format_version", "register_writes", "hob_region", "detected"})
    j.erase(key);
  for (const char* list : {"ppis", "hobs"}) {
    for (json& record : j[list]) record.erase("record_fields");
  }
  Normalize(j, ranges);
  std::string out = j.dump(1) + "\n\nregister writes:\n";
  // A run of identical writes (a poll's clearing write) is one line with its count.
  std::string last;
  size_t repeats = 0;
  auto flush = [&] {
    if (repeats > 1) last.insert(last.size() - 1, " x" + std::to_string(repeats));
    out += last;
  };
  for (const sim::TraceEntry& e : run.machine().trace().entries()) {
    if (!IsWrite(e.kind)) continue;
    char line[160];
    snprintf(line, sizeof line, "%s%u 0x%08x = 0x%llx (%s)\n", sim::AccessKindName(e.kind),
             8u * e.width, e.address, static_cast<unsigned long long>(e.value), e.device);
    if (line == last) {
      ++repeats;
      continue;
    }
    flush();
    last = line;
    repeats = 1;
  }
  flush();
  return out;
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

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first differing line of two captures, with its number.
std::string FirstDifference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool ha = bool(std::getline(a, la)), hb = bool(std::getline(b, lb));
    if (!ha && !hb) return "identical";
    if (!ha || !hb || la != lb) {
      return "line " + std::to_string(line) + ":\n  expected: " + (ha ? la : "<end>") +
             "\n  actual:   " + (hb ? lb : "<end>");
    }
  }
}

class Behaviour : public testing::TestWithParam<std::string> {};

TEST_P(Behaviour, RecordsAndWritesMatchTheCapture) {
  ASSERT_FALSE(ExecutableSymbols().empty())
      << "this executable has no symbol table to name its addresses";
  const std::string name = GetParam();
  sim::Scenario scenario =
      name == "built-in-default"
          ? sim::Scenario()
          : sim::LoadScenarioFile(std::string(PREMEM_SCENARIO_DIR) + "/" + name + ".json");
  const std::string got = Capture(scenario);
  const fs::path file = fs::path(PREMEM_CAPTURE_DIR) / (name + ".txt");
  if (getenv("PREMEM_UPDATE_CAPTURE") != nullptr) {
    std::ofstream(file, std::ios::binary) << got;
    GTEST_SKIP() << "capture refreshed: " << file;
  }
  ASSERT_TRUE(fs::exists(file)) << "no capture for " << name
                                << "; make one with PREMEM_UPDATE_CAPTURE=1 and review it";
  const std::string want = ReadFile(file);
  EXPECT_TRUE(want == got) << name << " differs from " << file << " at "
                           << FirstDifference(want, got);
}

INSTANTIATE_TEST_SUITE_P(Shipped, Behaviour, testing::ValuesIn(ShippedScenarios()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           for (char& c : n) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

}  // namespace
