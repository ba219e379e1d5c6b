#include "sim/steps/module_steps.h"

#include <elf.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "peim/board/board.h"
#include "peim/board/gpio.h"
#include "peim/bootmode/bootmode.h"
#include "peim/foundation/time_base.h"
#include "peim/platform/chipset_init.h"
#include "peim/platform/module_entry.h"
#include "peim/policy/policy.h"
#include "peim/policy/policy_steps.h"
#include "peim/postmem/memory_discovered.h"

namespace sim {

namespace {

// A function as the hooks pass it.
template <typename Function>
void* Address(Function* function) {
  return reinterpret_cast<void*>(function);
}

// The module's functions that are steps, and the label each step's span
// gets. A function of external linkage is taken by its address. One of the
// unnamed namespace in peim, which nothing outside its file can name, is
// found by its name in the executable's symbol table, among the local
// symbols of its source file.
struct StepName {
  void* function;     // a function of external linkage; else null, and
  const char* file;   // the source file (as its symbols name it) of one
  const char* local;  // of peim's unnamed namespace, and its name there
  const char* label;
};
StepName Step(void* function, const char* label) { return {function, nullptr, nullptr, label}; }
StepName LocalStep(const char* file, const char* local, const char* label) {
  return {nullptr, file, local, label};
}
const StepName kSteps[] = {
    Step(Address(&ModuleEntry), "module entry"),
    Step(Address(&peim::EarlyChipsetInit), "early chipset init"),
    Step(Address(&peim::MainSequence), "main sequence"),
    Step(Address(&peim::IdentifyBoard), "identification"),
    Step(Address(&peim::ReadFruProductName), "FRU product name"),
    Step(Address(&peim::BoardSetup), "board setup"),
    Step(Address(&peim::PrepareDefaultVariables), "default variables"),
    Step(Address(&peim::DetermineBootMode), "boot mode"),
    Step(Address(&peim::CalibrateTscFrequency), "TSC calibration"),
    Step(Address(&peim::AssemblePolicies), "policies"),
    LocalStep("policy.cpp", "InstallEarlyResourcePolicy", "early resource policy"),
    LocalStep("policy.cpp", "InstallPchPolicy", "PCH policy"),
    LocalStep("policy.cpp", "BuildCpuPolicy", "CPU policy"),
    LocalStep("policy.cpp", "InstallFlagsPolicy", "flags policy"),
    LocalStep("policy.cpp", "InstallSaPolicy", "SA policy"),
    Step(Address(&peim::UpdateMePolicy), "ME policy"),
    LocalStep("main_sequence.cpp", "ApplyBoardGpio", "GPIO"),
    Step(Address<pi::Status(const peim::GpioPadEntry*)>(&peim::ProgramGpioTable), "GPIO table"),
    Step(Address(&peim::OnSaPolicyInstalled), "SA policy notification"),
    Step(Address(&peim::LateChipsetInit), "late init"),
    LocalStep("chipset_init.cpp", "Dev22ReadyHandshake", "device 22 handshake"),
    LocalStep("main_sequence.cpp", "SetDefaultSleepType", "sleep type"),
    Step(Address(&peim::OnMemoryDiscovered), "memory discovery"),
    Step(Address(&peim::ProgramMemoryCaching), "memory caching"),
};

struct StepAddress {
  uintptr_t address;
  const char* label;
  bool operator<(const StepAddress& other) const { return address < other.address; }
};

// A step of the unnamed namespace not found yet: its file, and the mangled
// name of the function up to its parameter types ("F" in peim's unnamed
// namespace is "_ZN4peim12_GLOBAL__N_11FE").
struct Wanted {
  const char* file;
  std::string mangled;
  const StepName* step;
};

// The local symbols of `file`, which has steps: each symbol that names one
// of them gives its address.
void FindInFile(const std::string& file, const Elf32_Sym* symbols, size_t count, const char* names,
                size_t names_size, std::vector<Wanted>* wanted, std::vector<StepAddress>* found) {
  for (size_t n = 0; n < count; ++n) {
    const Elf32_Sym& sym = symbols[n];
    if (sym.st_info != ELF32_ST_INFO(STB_LOCAL, STT_FUNC) || sym.st_name >= names_size) continue;
    const char* name = names + sym.st_name;
    const size_t length = strnlen(name, names_size - sym.st_name);
    if (memchr(name, '.', length) != nullptr)
      continue;  // a clone: the hooks pass the function's own address
    for (auto w = wanted->begin(); w != wanted->end(); ++w) {
      if (file != w->file || length < w->mangled.size() ||
          memcmp(name, w->mangled.data(), w->mangled.size()) != 0)
        continue;
      found->push_back({sym.st_value, w->step->label});
      wanted->erase(w);
      break;
    }
  }
}

constexpr unsigned char kFileSymbol = ELF32_ST_INFO(STB_LOCAL, STT_FILE);

// The index of the first symbol from `n` on that names a file; `end` when
// none does. Four at a time: this passes over tens of thousands of symbols.
size_t NextFile(const Elf32_Sym* symbols, size_t n, size_t end) {
  for (; n + 4 <= end; n += 4) {
    if (symbols[n].st_info == kFileSymbol) return n;
    if (symbols[n + 1].st_info == kFileSymbol) return n + 1;
    if (symbols[n + 2].st_info == kFileSymbol) return n + 2;
    if (symbols[n + 3].st_info == kFileSymbol) return n + 3;
  }
  for (; n < end; ++n) {
    if (symbols[n].st_info == kFileSymbol) return n;
  }
  return end;
}

// The addresses of the steps in `wanted`, from the executable's symbol
// table; what is not found stays in `wanted`. Local symbols come first in
// the table, file by file, each file's after a symbol naming it: only the
// files of `wanted` are searched, and the search ends when each is found.
void FindLocalSteps(std::vector<Wanted>* wanted, std::vector<StepAddress>* found) {
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  void* map = MAP_FAILED;
  if (fstat(fd, &info) == 0 && size_t(info.st_size) >= sizeof(Elf32_Ehdr)) {
    map = mmap(nullptr, info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (map == MAP_FAILED) return;
  const auto* bytes = static_cast<const uint8_t*>(map);
  const size_t size = info.st_size;
  const auto* header = static_cast<const Elf32_Ehdr*>(map);
  std::vector<std::string> files;  // each once
  for (const Wanted& w : *wanted) {
    if (std::find(files.begin(), files.end(), w.file) == files.end()) files.push_back(w.file);
  }
  if (memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_ident[EI_CLASS] == ELFCLASS32 &&
      header->e_shentsize == sizeof(Elf32_Shdr) &&
      header->e_shoff + size_t(header->e_shnum) * sizeof(Elf32_Shdr) <= size) {
    const auto* sections = reinterpret_cast<const Elf32_Shdr*>(bytes + header->e_shoff);
    for (unsigned i = 0; i < header->e_shnum && !wanted->empty(); ++i) {
      const Elf32_Shdr& symtab = sections[i];
      if (symtab.sh_type != SHT_SYMTAB || symtab.sh_link >= header->e_shnum) continue;
      const Elf32_Shdr& strtab = sections[symtab.sh_link];
      if (symtab.sh_offset + size_t(symtab.sh_size) > size ||
          strtab.sh_offset + size_t(strtab.sh_size) > size)
        continue;
      const auto* symbols = reinterpret_cast<const Elf32_Sym*>(bytes + symtab.sh_offset);
      const char* names = reinterpret_cast<const char*>(bytes + strtab.sh_offset);
      const size_t names_size = strtab.sh_size;
      // sh_info: the index of the first symbol that is not local.
      const size_t locals = std::min<size_t>(symtab.sh_info, symtab.sh_size / sizeof(Elf32_Sym));
      size_t n = NextFile(symbols, 0, locals);
      while (n < locals && !wanted->empty()) {
        // A file's symbols: from the one naming it to the next file's.
        const size_t first = n;
        n = NextFile(symbols, n + 1, locals);
        const size_t at = symbols[first].st_name;
        if (at >= names_size) continue;
        const char* file = names + at;
        const size_t length = strnlen(file, names_size - at);
        for (const std::string& f : files) {
          if (f.size() == length && memcmp(file, f.data(), length) == 0)
            FindInFile(f, symbols + first, n - first, names, names_size, wanted, found);
        }
      }
    }
  }
  munmap(map, size);
}

struct StepTable {
  std::vector<StepAddress> steps;  // by address
  std::string missing;             // the steps not found, by name
};

StepTable FindSteps() {
  StepTable table;
  std::vector<Wanted> wanted;
  for (const StepName& s : kSteps) {
    if (s.function != nullptr) {
      table.steps.push_back({reinterpret_cast<uintptr_t>(s.function), s.label});
    } else {
      const std::string name = s.local;
      wanted.push_back(
          {s.file, "_ZN4peim12_GLOBAL__N_1" + std::to_string(name.size()) + name + "E", &s});
    }
  }
  FindLocalSteps(&wanted, &table.steps);
  for (const Wanted& w : wanted) {
    if (!table.missing.empty()) table.missing += ", ";
    table.missing += std::string(w.file) + ": " + w.step->local;
  }
  std::sort(table.steps.begin(), table.steps.end());
  table.steps.erase(std::unique(table.steps.begin(), table.steps.end(),
                                [](const StepAddress& a, const StepAddress& b) {
                                  return a.address == b.address;
                                }),
                    table.steps.end());
  return table;
}

const StepTable& Table() {
  static const StepTable table = FindSteps();
  return table;
}

const std::vector<StepAddress>& Steps() { return Table().steps; }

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

const std::string& StepRecorder::MissingSteps() { return Table().missing; }

void StepRecorder::Enter(void* function) {
  const char* label = LabelOf(function);
  if (label == nullptr) return;
  const uint64_t now = clock_.now_ns();
  open_.push_back({function, label, now});
  if (sink_ != nullptr) sink_->OnStepBegin(label, now);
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
  if (sink_ != nullptr) sink_->OnStepEnd(span.name, span.end_ns);
  if (spans_ != nullptr) spans_->push_back(span);
}

}  // namespace sim
