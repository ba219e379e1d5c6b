#include "sim/steps/module_steps.h"

#include <elf.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace sim {

namespace {

// The module's functions that are steps, by qualified name ("(anonymous)" for
// a function of a file's unnamed namespace), and the
// label each step's span gets.
struct StepName {
  const char* function;
  const char* label;
};
constexpr StepName kSteps[] = {
    {"ModuleEntry", "module entry"},
    {"peim::EarlyChipsetInit", "early chipset init"},
    {"peim::MainSequence", "main sequence"},
    {"peim::IdentifyBoard", "identification"},
    {"peim::ReadFruProductName", "FRU product name"},
    {"peim::BoardSetup", "board setup"},
    {"peim::PrepareDefaultVariables", "default variables"},
    {"peim::DetermineBootMode", "boot mode"},
    {"peim::CalibrateTscFrequency", "TSC calibration"},
    {"peim::AssemblePolicies", "policies"},
    {"peim::(anonymous)::InstallEarlyResourcePolicy", "early resource policy"},
    {"peim::(anonymous)::InstallPchPolicy", "PCH policy"},
    {"peim::(anonymous)::BuildCpuPolicy", "CPU policy"},
    {"peim::(anonymous)::InstallFlagsPolicy", "flags policy"},
    {"peim::(anonymous)::InstallSaPolicy", "SA policy"},
    {"peim::UpdateMePolicy", "ME policy"},
    {"peim::(anonymous)::ApplyBoardGpio", "GPIO"},
    {"peim::ProgramGpioTable", "GPIO table"},
    {"peim::OnSaPolicyInstalled", "SA policy notification"},
    {"peim::LateChipsetInit", "late init"},
    {"peim::(anonymous)::Dev22ReadyHandshake", "device 22 handshake"},
    {"peim::(anonymous)::SetDefaultSleepType", "sleep type"},
    {"peim::OnMemoryDiscovered", "memory discovery"},
    {"peim::ProgramMemoryCaching", "memory caching"},
};

// The mangled name of a function of namespaces, up to its parameter types:
// "peim::(anonymous)::F" is "_ZN4peim12_GLOBAL__N_11FE"; a name outside any
// namespace is its symbol.
std::string MangledPrefix(const char* qualified) {
  std::string name = qualified;
  if (name.find("::") == std::string::npos) return name;
  std::string out = "_ZN";
  size_t start = 0;
  while (true) {
    const size_t end = name.find("::", start);
    std::string part =
        name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "(anonymous)") part = "_GLOBAL__N_1";
    out += std::to_string(part.size()) + part;
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out + "E";
}

struct StepAddress {
  uintptr_t address;
  const char* label;
  bool operator<(const StepAddress& other) const { return address < other.address; }
};

bool StartsWith(const char* text, const char* prefix) {
  while (*prefix != 0 && *text == *prefix) ++text, ++prefix;
  return *prefix == 0;
}

// The steps' addresses, from the executable's symbol table: the function
// symbols whose names match the table (a name or a mangled prefix).
std::vector<StepAddress> FindSteps() {
  std::vector<StepAddress> found;
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return found;
  struct stat info;
  void* map = MAP_FAILED;
  if (fstat(fd, &info) == 0 && size_t(info.st_size) >= sizeof(Elf32_Ehdr)) {
    map = mmap(nullptr, info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (map == MAP_FAILED) return found;
  const auto* bytes = static_cast<const uint8_t*>(map);
  const size_t size = info.st_size;
  const auto* header = static_cast<const Elf32_Ehdr*>(map);
  // Each name once: a step is one function (no step is overloaded), and the
  // search ends when every name is found.
  struct Wanted {
    std::string prefix;
    const char* label;
    bool matched;
  };
  std::vector<Wanted> wanted;
  for (const StepName& s : kSteps) wanted.push_back({MangledPrefix(s.function), s.label, false});
  size_t matches = 0;
  if (memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_ident[EI_CLASS] == ELFCLASS32 &&
      header->e_shentsize == sizeof(Elf32_Shdr) &&
      header->e_shoff + size_t(header->e_shnum) * sizeof(Elf32_Shdr) <= size) {
    const auto* sections = reinterpret_cast<const Elf32_Shdr*>(bytes + header->e_shoff);
    for (unsigned i = 0; i < header->e_shnum && matches < wanted.size(); ++i) {
      const Elf32_Shdr& symtab = sections[i];
      if (symtab.sh_type != SHT_SYMTAB || symtab.sh_link >= header->e_shnum) continue;
      const Elf32_Shdr& strtab = sections[symtab.sh_link];
      if (symtab.sh_offset + size_t(symtab.sh_size) > size ||
          strtab.sh_offset + size_t(strtab.sh_size) > size)
        continue;
      const auto* symbols = reinterpret_cast<const Elf32_Sym*>(bytes + symtab.sh_offset);
      const char* names = reinterpret_cast<const char*>(bytes + strtab.sh_offset);
      const size_t symbol_count = symtab.sh_size / sizeof(Elf32_Sym);
      const size_t names_size = strtab.sh_size;
      for (size_t n = 0; n < symbol_count; ++n) {
        const Elf32_Sym& sym = symbols[n];
        if (ELF32_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 ||
            sym.st_name + 8 > names_size)
          continue;
        const char* name = names + sym.st_name;
        // Only the module's functions can match: the tens of thousands of
        // others are passed over by one 8-byte compare each.
        if (memcmp(name, "_ZN4peim", 8) != 0 &&
            (name[0] != 'M' || !StartsWith(name, "ModuleEntry")))
          continue;
        const size_t length = strnlen(name, names_size - sym.st_name);
        if (memchr(name, '.', length) != nullptr)
          continue;  // a clone: the hooks pass the function's own address
        for (auto& [prefix, label, matched] : wanted) {
          if (matched || length < prefix.size() || memcmp(name, prefix.data(), prefix.size()) != 0)
            continue;
          if (prefix[0] != '_' && name[prefix.size()] != 0) continue;  // a plain name matches whole
          found.push_back({sym.st_value, label});
          matched = true;
          ++matches;
          break;
        }
        if (matches == wanted.size()) break;
      }
    }
  }
  munmap(map, size);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end(),
                          [](const StepAddress& a, const StepAddress& b) {
                            return a.address == b.address;
                          }),
              found.end());
  return found;
}

const std::vector<StepAddress>& Steps() {
  static const std::vector<StepAddress> steps = FindSteps();
  return steps;
}

const char* LabelOf(void* function) {
  const std::vector<StepAddress>& steps = Steps();
  const StepAddress key{reinterpret_cast<uintptr_t>(function), nullptr};
  auto it = std::lower_bound(steps.begin(), steps.end(), key);
  return it != steps.end() && it->address == key.address ? it->label : nullptr;
}

}  // namespace

StepRecorder::StepRecorder(const Clock& clock, TraceSink* sink, std::vector<StepSpanRecord>* spans)
    : clock_(clock), sink_(sink), spans_(spans) {
  Steps();  // found before the boot
  g_step_listener = this;
}

StepRecorder::~StepRecorder() {
  g_step_listener = nullptr;
  while (!open_.empty()) {
    const Open open = open_.back();
    open_.pop_back();
    End(open);
  }
}

bool StepRecorder::StepsKnown() { return !Steps().empty(); }

void StepRecorder::Enter(void* function) {
  const char* label = LabelOf(function);
  if (label != nullptr) open_.push_back({function, label, clock_.now_ns()});
}

void StepRecorder::Exit(void* function) {
  if (LabelOf(function) == nullptr) return;
  // A step whose exit did not come (left by an exception the hooks missed)
  // ends with the step that encloses it.
  auto match = std::find_if(open_.rbegin(), open_.rend(),
                            [&](const Open& o) { return o.function == function; });
  if (match == open_.rend()) return;
  while (!open_.empty()) {
    const Open open = open_.back();
    open_.pop_back();
    End(open);
    if (open.function == function) break;
  }
}

void StepRecorder::End(const Open& open) {
  const StepSpanRecord span{open.name, open.start_ns, clock_.now_ns(), unsigned(open_.size())};
  if (sink_ != nullptr) sink_->OnStep(span.name, span.start_ns, span.end_ns, span.depth);
  if (spans_ != nullptr) spans_->push_back(span);
}

}  // namespace sim
