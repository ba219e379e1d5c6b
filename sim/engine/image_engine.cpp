#include "sim/engine/image_engine.h"

#include <errno.h>
#include <inttypes.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>

#include "sim/engine/child_process.h"
#include "sim/engine/host_memory.h"
#include "sim/engine/system_instruction.h"
#include "sim/firmware/pe_image.h"

namespace sim::engine {
namespace {

constexpr int kGprIds[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                            UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
// EFLAGS bits RDRAND sets (CF) or clears (OF, SF, ZF, AF, PF).
constexpr uint32_t kCarry = 1u << 0;
constexpr uint32_t kRdrandCleared = (1u << 11) | (1u << 7) | (1u << 6) | (1u << 4) | (1u << 2);
// What the guest's stack holds before the first call.
constexpr uint8_t kStackPaint = 0xA5;
// Pages this low are a null pointer's, in the host build a crash.
constexpr uint32_t kNullPages = 0x10000;
// What the guest finds where it calls this program's code or returns to the
// host: HLT, which would end the emulator's run (a code hook ends it first).
constexpr uint8_t kHalt = 0xF4;

std::string Hex(uint64_t v) {
  char text[24];
  snprintf(text, sizeof text, "0x%08" PRIx64, v);
  return text;
}

std::string HexBytes(const uint8_t* bytes, uint32_t count) {
  std::string text;
  char b[4];
  for (uint32_t i = 0; i < count; ++i) {
    snprintf(b, sizeof b, "%s%02x", i == 0 ? "" : " ", bytes[i]);
    text += b;
  }
  return text;
}

uint32_t PageOf(uint64_t address) { return uint32_t(address & ~uint64_t(0xFFF)); }

// Pages of HLT, shared by every engine and never written after they are
// filled: the emulator executes them (and only them) at the thunk page and
// at the return address's page.
constexpr uint32_t kHaltSize = GuestArena::kThunkSize;
void* HaltPages() {
  static void* const pages = [] {
    void* p = mmap(nullptr, kHaltSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return static_cast<void*>(nullptr);
    memset(p, kHalt, kHaltSize);
    mprotect(p, kHaltSize, PROT_READ);
    return p;
  }();
  return pages;
}

// The emulator aborts the whole process where its code generator fails (on
// some invalid instructions: UntranslatableInstruction). While it runs the
// guest, SIGABRT returns to the run that started it instead; that emulator
// is not used again (ImageEngine::StartEmulator).
sigjmp_buf* g_abort_return = nullptr;

void ReturnFromAbort(int) {
  if (g_abort_return != nullptr) siglongjmp(*g_abort_return, 1);
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
}

}  // namespace

// The emulator's callbacks: each catches what the machine throws (a reset is
// an exception that must not cross the emulator's C frames), keeps it and
// stops the run; the run loop rethrows it.
struct Hooks {
  static ImageEngine& Self(void* user) { return *static_cast<ImageEngine*>(user); }

  template <typename Body>
  static void Guard(ImageEngine& e, Body body) {
    try {
      body();
    } catch (...) {
      if (!e.pending_) e.pending_ = std::current_exception();
      e.stop_ = true;
      uc_emu_stop(e.uc_);
    }
  }

  // Each translated block of the image's code as it starts: counts its
  // instructions (a block the engine resumed in the middle of, after
  // answering an instruction itself, counts only what was not counted yet).
  static void Block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
    ImageEngine& e = Self(user);
    if (e.stop_) return;
    const uint32_t begin = uint32_t(address), end = begin + size;
    uint64_t count = e.BlockInstructions(begin, size);
    if (begin == e.resume_at_) {
      // The instructions up to the previous block's end are counted already.
      if (end == e.resume_end_) {
        count = 0;
      } else if (end > e.resume_end_) {
        const uc_tb* rest = e.TranslatedBlock(e.resume_end_);
        if (rest != nullptr && rest->pc + rest->size == end && rest->icount <= count)
          count -= rest->icount;
      }
    }
    e.resume_at_ = 0;
    e.block_begin_ = begin;
    e.block_end_ = end;
    e.figures_.instructions += count;
    if (EngineProgress* progress = Progress()) {
      progress->instructions = e.figures_.instructions;
      progress->block = begin;
    }
    const uint64_t quiet = e.figures_.instructions - e.last_access_;
    if (quiet > e.figures_.longest_quiet) e.figures_.longest_quiet = quiet;
    if (quiet > e.quiet_limit_ && e.fault_.empty()) {
      e.Fail(std::to_string(quiet) +
             " instructions without a device access or a call of a service (a loop without "
             "end?); the block running was at " +
             Hex(address));
    }
    if (e.figures_.instructions > e.instruction_limit_ && e.fault_.empty()) {
      e.Fail("more than " + std::to_string(e.instruction_limit_) +
             " instructions (a loop without end?); the block running was at " + Hex(address));
    }
  }

  // An instruction the machine answers (or one the engine refuses).
  static void Site(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
    ImageEngine& e = Self(user);
    if (e.stop_) return;
    Guard(e, [&] { e.Emulate(uint32_t(address)); });
  }

  static uint32_t PortIn(uc_engine* uc, uint32_t port, int size, void* user) {
    ImageEngine& e = Self(user);
    uint32_t value = ~0u;
    if (e.stop_) return value;
    e.DeviceAccess();
    Guard(e, [&] { value = uint32_t(e.world_.machine.PortRead(uint16_t(port), unsigned(size))); });
    return value;
  }

  static void PortOut(uc_engine* uc, uint32_t port, int size, uint32_t value, void* user) {
    ImageEngine& e = Self(user);
    if (e.stop_) return;
    e.DeviceAccess();
    Guard(e, [&] { e.world_.machine.PortWrite(uint16_t(port), unsigned(size), value); });
  }

  // CPUID, or one of the busy instructions it replaced (EIP is at it; the
  // processor moves EIP past it afterwards).
  static int Cpuid(uc_engine* uc, void* user) {
    ImageEngine& e = Self(user);
    if (e.stop_) return 1;
    const uint32_t eip = e.Reg(UC_X86_REG_EIP);
    const auto replaced = e.replaced_.find(eip);
    const Op op = replaced == e.replaced_.end() ? Op::kCpuid : replaced->second.op;
    if (op != Op::kRdtsc && op != Op::kPause) e.Accessed();
    if (replaced != e.replaced_.end()) {
      Guard(e, [&] { e.Answer(eip, replaced->second); });
      return 1;
    }
    uint32_t regs[4] = {};
    Guard(e, [&] { e.world_.machine.Cpuid(e.Reg(UC_X86_REG_EAX), regs); });
    e.SetReg(UC_X86_REG_EAX, regs[0]);
    e.SetReg(UC_X86_REG_EBX, regs[1]);
    e.SetReg(UC_X86_REG_ECX, regs[2]);
    e.SetReg(UC_X86_REG_EDX, regs[3]);
    return 1;  // the processor's own CPUID does not run
  }

  // Below 64 KiB (a null pointer's pages): nothing is mapped but the return
  // address's page of HLT, which is executable only.
  static bool Unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                       void* user) {
    ImageEngine& e = Self(user);
    if (type == UC_MEM_FETCH_UNMAPPED) return Fetch(e, address);
    if (address < e.stack_begin_ && address >= e.stack_begin_ - ImageEngine::kPage) {
      e.Fail("the guest's stack (" + std::to_string(ImageEngine::kStackSize / 1024) +
             " KiB) overflowed: an access at " + Hex(address) + " (instruction at " +
             Hex(e.Reg(UC_X86_REG_EIP)) + ")");
      return false;
    }
    e.Fail(std::string(type == UC_MEM_WRITE_UNMAPPED ? "write to " : "read of ") + Hex(address) +
           ", in the first 64 KiB (a null pointer) (instruction at " + Hex(e.Reg(UC_X86_REG_EIP)) +
           ")");
    return false;
  }

  static bool Protection(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                         void* user) {
    ImageEngine& e = Self(user);
    if (type == UC_MEM_FETCH_PROT) return Fetch(e, address);
    const std::string at = " (instruction at " + Hex(e.Reg(UC_X86_REG_EIP)) + ")";
    const bool write = type == UC_MEM_WRITE_PROT;
    if (address < kNullPages) {
      e.Fail(std::string(write ? "write to " : "read of ") + Hex(address) +
             ", in the first 64 KiB (a null pointer)" + at);
    } else if (write && e.Contains(uint32_t(address))) {
      e.Fail("the image wrote to its own page at " + Hex(address) + at);
    } else if (write && GuestArena::Get().InConst(uint32_t(address), 1)) {
      e.Fail("write to " + Hex(address) +
             ", read-only memory the Foundation or another module handed over" + at);
    } else {
      e.Fail(std::string(write ? "write to " : "read of ") + Hex(address) +
             ", memory the guest may not " + (write ? "write" : "read") + at);
    }
    return false;
  }

  // A fetch the guest may not make: anywhere but the image, the thunk page
  // and the return address (the devices' space, the data the guest reads).
  static bool Fetch(ImageEngine& e, uint64_t address) {
    uint32_t esp = e.Reg(UC_X86_REG_ESP), back = 0;
    const bool have_back = e.Readable(esp, 4);
    if (have_back) memcpy(&back, reinterpret_cast<const void*>(uintptr_t(esp)), 4);
    e.Fail("jump to " + Hex(address) + ", outside the image (" + Hex(e.base_) + ".." +
           Hex(uint64_t(e.base_) + e.size_) + ") and the thunks, by " + e.LastBlock() +
           (have_back ? "; the word on the stack is " + Hex(back) : std::string()));
    return false;
  }

  // The guest reached a thunk or the return address (on the pages of HLT
  // mapped there): the run ends before the HLT.
  static void HostCode(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
    ImageEngine& e = Self(user);
    e.fetch_address_ = uint32_t(address);
    e.stop_ = true;
    uc_emu_stop(uc);
  }

  static void Interrupt(uc_engine* uc, uint32_t number, void* user) {
    ImageEngine& e = Self(user);
    uint32_t eip;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    e.Fail("processor exception " + std::to_string(number) + " at " + Hex(eip));
  }

  static uint64_t MmioRead(uc_engine* uc, uint64_t offset, unsigned size, void* range) {
    const auto* key = static_cast<const ImageEngine::MmioKey*>(range);
    ImageEngine& e = *key->engine;
    uint64_t value = ~uint64_t(0);
    if (e.stop_) return value;
    e.DeviceAccess();
    Guard(e, [&] { value = e.world_.machine.MmioRead(key->base + uint32_t(offset), size); });
    return value;
  }

  static void MmioWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value,
                        void* range) {
    const auto* key = static_cast<const ImageEngine::MmioKey*>(range);
    ImageEngine& e = *key->engine;
    if (e.stop_) return;
    e.DeviceAccess();
    Guard(e, [&] { e.world_.machine.MmioWrite(key->base + uint32_t(offset), size, value); });
  }
};

ImageEngine::ImageEngine(const std::vector<uint8_t>& image, uint32_t address, ModuleWorld& world)
    : world_(world) {
  fwimage::Bytes rebased = image;
  fwimage::PeInfo pe;
  try {
    pe = fwimage::ReadPe(rebased);
    fwimage::CheckExecuteInPlace(rebased, pe);
    fwimage::Rebase(rebased, address);
    pe = fwimage::ReadPe(rebased);
  } catch (const fwimage::ImageError& e) {
    throw EngineFault("the image cannot run at " + Hex(address) + ": " + e.what());
  }
  base_ = pe.image_base;
  size_ = pe.size_of_image;
  entry_ = base_ + pe.entry_rva;
  block_instructions_.assign(size_, BlockCount());
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK)
    throw EngineFault("the CPU emulator does not start");
  try {
    MapImage(rebased);
    MapStack();
    MapGuestMemory();
    InstallHooks();
  } catch (...) {
    Release();
    throw;
  }
  world_.foundation.set_module_call(
      [this](uintptr_t function, std::initializer_list<uint32_t> arguments) {
        return pi::Status(Call(uint32_t(function), arguments));
      });
  world_.foundation.set_guest_memory(this);
}

ImageEngine::~ImageEngine() {
  world_.foundation.set_module_call(nullptr);
  world_.foundation.set_guest_memory(nullptr);
  Release();
}

void ImageEngine::Release() {
  // An emulator that aborted is kept as it is, never used again: its state
  // is not one its functions can be trusted with (each costs some MiB).
  for (uc_context* c : contexts_) uc_context_free(c);
  if (!broken_) {
    if (uc_ != nullptr) uc_close(uc_);
  } else {
    static std::vector<uc_struct*>* const abandoned = new std::vector<uc_struct*>;
    abandoned->push_back(uc_);
  }
  contexts_.clear();
  uc_ = nullptr;
  mmio_keys_.clear();
  if (image_host_ != nullptr) munmap(image_host_, map_size_);
  image_host_ = nullptr;
  GuestArena::Get().Free(stack_host_);
  stack_host_ = nullptr;
  GuestArena::Get().Free(scratch_);
  scratch_ = nullptr;
}

void ImageEngine::MapImage(const std::vector<uint8_t>& rebased) {
  map_begin_ = PageOf(base_);
  const uint64_t end = (uint64_t(base_) + size_ + kPage - 1) & ~uint64_t(kPage - 1);
  map_size_ = uint32_t(end - map_begin_);
  if (end > 0xFFFFE000ull)
    throw EngineFault("the image at " + Hex(base_) + " ends above the host's last page");
  void* want = reinterpret_cast<void*>(uintptr_t(map_begin_));
  void* got = mmap(want, map_size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED || got != want) {
    if (got != MAP_FAILED) munmap(got, map_size_);
    const int error = errno;
    const std::vector<HostMapping> maps = ReadHostMappings();
    const HostMapping* taken = FirstOverlap(maps, map_begin_, end);
    throw EngineFault("the image's pages " + Hex(map_begin_) + ".." + Hex(end) +
                      " are taken in the host" +
                      (taken ? " by " + Hex(taken->begin) + ".." + Hex(taken->end) + " " +
                                   (taken->path.empty() ? "(anonymous)" : taken->path)
                             : std::string(": ") + strerror(error)));
  }
  image_host_ = got;
  uint8_t* bytes = static_cast<uint8_t*>(got) + (base_ - map_begin_);
  memcpy(bytes, rebased.data(), std::min<size_t>(rebased.size(), size_));
  mprotect(got, map_size_, PROT_READ);
  ram_.push_back({map_begin_, end, UC_PROT_READ | UC_PROT_EXEC, nullptr});
}

void ImageEngine::MapStack() {
  // In the arena's data pool, so that the addresses a boot reports repeat.
  // A page below it stays unmapped: a runaway stack faults there.
  GuestArena& arena = GuestArena::Get();
  stack_host_ = arena.AllocateData(kPage + kStackSize);
  stack_begin_ = uint32_t(uintptr_t(stack_host_)) + kPage;
  ram_.push_back({stack_begin_ - kPage, stack_begin_, 0, nullptr});
  ram_.push_back(
      {stack_begin_, uint64_t(stack_begin_) + kStackSize, UC_PROT_READ | UC_PROT_WRITE, nullptr});
  scratch_ = arena.AllocateData(kScratchSize);
  const uint32_t scratch = uint32_t(uintptr_t(scratch_));
  ram_.push_back(
      {scratch, uint64_t(scratch) + kScratchSize, UC_PROT_READ | UC_PROT_WRITE, nullptr});
  // What the first call starts from: the top, less room for the words a
  // host call reads beyond the arguments the caller pushed.
  figures_.stack_top = stack_begin_ + kStackSize - 4 * kHostArguments - 16;
  memset(reinterpret_cast<void*>(uintptr_t(stack_begin_)), kStackPaint, kStackSize);
}

// The guest's memory, and the devices' space in the gaps between: the
// return address's page and the thunks (HLT, executable only), the arena's
// constant pool (read only), this world's HOB region, the stack, the
// scratch area and the image. Below 64 KiB nothing else is mapped (a null
// pointer's reads and writes fault).
void ImageEngine::MapGuestMemory() {
  GuestArena& arena = GuestArena::Get();
  void* halt = HaltPages();
  if (halt == nullptr) throw EngineFault("no memory for the engine's pages of HLT");
  ram_.push_back({PageOf(kReturnAddress), PageOf(kReturnAddress) + kPage, UC_PROT_EXEC, halt});
  ram_.push_back({arena.thunk_begin(), uint64_t(arena.thunk_begin()) + GuestArena::kThunkSize,
                  UC_PROT_EXEC, halt});
  ram_.push_back({arena.const_begin(), uint64_t(arena.const_begin()) + GuestArena::kConstSize,
                  UC_PROT_READ, nullptr});
  const uint32_t car = uint32_t(uintptr_t(world_.foundation.hob_region()));
  ram_.push_back(
      {car, uint64_t(car) + arena.BlockSize(car), UC_PROT_READ | UC_PROT_WRITE, nullptr});
  std::sort(ram_.begin(), ram_.end(),
            [](const Range& a, const Range& b) { return a.begin < b.begin; });
  uint64_t device_from = kNullPages;
  for (const Range& r : ram_) {
    void* host = r.host != nullptr ? r.host : reinterpret_cast<void*>(uintptr_t(r.begin));
    if (r.begin < device_from && r.begin >= kNullPages)
      throw EngineFault("the guest's memory at " + Hex(r.begin) + " overlaps another range");
    if (r.rights != 0 &&
        uc_mem_map_ptr(uc_, r.begin, size_t(r.end - r.begin), r.rights, host) != UC_ERR_OK)
      throw EngineFault("the emulator cannot map the guest's memory at " + Hex(r.begin));
    if (r.begin >= device_from) {
      if (r.begin > device_from) MapDevices(uint32_t(device_from), r.begin - device_from);
      device_from = r.end;
    }
  }
  if (device_from < kFlashWindowEnd)
    MapDevices(uint32_t(device_from), kFlashWindowEnd - device_from);
}

void ImageEngine::MapDevices(uint32_t begin, uint64_t size) {
  mmio_keys_.push_back(std::make_unique<MmioKey>(MmioKey{this, begin}));
  MmioKey* key = mmio_keys_.back().get();
  if (uc_mmio_map(uc_, begin, size, &Hooks::MmioRead, key, &Hooks::MmioWrite, key) != UC_ERR_OK)
    throw EngineFault("the emulator cannot map the devices' space at " + Hex(begin));
}

bool ImageEngine::InRam(uint32_t address, uint64_t size, bool write) const {
  for (const Range& r : ram_) {
    if (r.host != nullptr || r.rights == 0) continue;  // HLT or the stack's guard: not memory
    if (address < r.begin || uint64_t(address) + size > r.end) continue;
    return write ? (r.rights & UC_PROT_WRITE) != 0 : (r.rights & UC_PROT_READ) != 0;
  }
  return false;
}

bool ImageEngine::Readable(uint32_t address, uint64_t size) const {
  return InRam(address, size, false);
}

bool ImageEngine::Writable(uint32_t address, uint64_t size) const {
  return InRam(address, size, true);
}

std::string ImageEngine::LastBlock() const {
  if (block_end_ == 0) return "the call from the host";
  return "the last instruction of the block " + Hex(block_begin_) + ".." + Hex(block_end_);
}

EngineFigures ImageEngine::figures() const {
  EngineFigures f = figures_;
  if (stack_host_ == nullptr) return f;
  const uint8_t* stack = reinterpret_cast<const uint8_t*>(uintptr_t(stack_begin_));
  uint32_t lowest = 0;
  while (lowest < kStackSize && stack[lowest] == kStackPaint) ++lowest;
  f.lowest_stack = lowest < kStackSize ? std::min(stack_begin_ + lowest, f.stack_top) : 0;
  return f;
}

void ImageEngine::InstallHooks() {
  uc_hook hook;
  bool ok = uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Hooks::Block), this,
                        base_, uint64_t(base_) + size_ - 1) == UC_ERR_OK;
  // One hook per site: the one of an instruction replaced by CPUID goes.
  for (uint32_t site : Sites()) {
    if (!ok) break;
    ok = uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::Site), this, site,
                     site) == UC_ERR_OK;
    site_hooks_.emplace(site, hook);
  }
  ok = ok && uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::HostCode), this,
                         PageOf(kReturnAddress), PageOf(kReturnAddress) + kPage - 1) == UC_ERR_OK;
  const uint32_t thunks = GuestArena::Get().thunk_begin();
  ok = ok && uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::HostCode), this,
                         thunks, uint64_t(thunks) + GuestArena::kThunkSize - 1) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::PortIn), this, 1,
                         0, UC_X86_INS_IN) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::PortOut), this,
                         1, 0, UC_X86_INS_OUT) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::Cpuid), this, 1,
                         0, UC_X86_INS_CPUID) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED,
                         reinterpret_cast<void*>(&Hooks::Unmapped), this, 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc_, &hook, UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&Hooks::Protection),
                         this, 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::Interrupt), this,
                         1, 0) == UC_ERR_OK;
  if (!ok) throw EngineFault("the emulator refuses the engine's hooks");
}

bool ImageEngine::IsMemory(uint32_t address) { return InRam(address, 1, false); }

void ImageEngine::DeviceAccess() {
  Accessed();
  if (++figures_.device_accesses <= device_access_limit_ || !fault_.empty()) return;
  Fail("more than " + std::to_string(device_access_limit_) +
       " device accesses (a poll without end?); the block running was at " + Hex(block_begin_));
}

void ImageEngine::Fail(const std::string& message) {
  if (fault_.empty()) fault_ = message;
  stop_ = true;
  if (!broken_) uc_emu_stop(uc_);
}

uint32_t ImageEngine::Reg(int id) {
  uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void ImageEngine::SetReg(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }
uint32_t ImageEngine::Gpr(uint8_t number) { return Reg(kGprIds[number & 7]); }
void ImageEngine::SetGpr(uint8_t number, uint32_t value) { SetReg(kGprIds[number & 7], value); }

// The instruction at `address`, reached on the processor: the engine answers
// it (a refused one ends the boot) and moves EIP past it. One of the busy
// ones (RDTSC, PAUSE, the MSR moves, GETSEC), two bytes long, is replaced in
// the processor's view of the image by CPUID, which the processor hands to
// the engine without leaving its translated code (as it would for PAUSE, and
// for any instruction the engine answers at its address): from then on it is
// answered there (Hooks::Cpuid). The image's code is never read as data.
void ImageEngine::Emulate(uint32_t address) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(uintptr_t(address));
  const SystemInstruction in = DecodeSystemInstruction(bytes, uint64_t(base_) + size_ - address);
  switch (in.op) {
    case Op::kNative:
      return;
    case Op::kRefused: {
      char text[64];
      snprintf(text, sizeof text, "%02x %02x %02x", bytes[0], in.length > 1 ? bytes[1] : 0,
               in.length > 2 ? bytes[2] : 0);
      Fail(std::string("an instruction the engine does not model (") + in.name + ", bytes " + text +
           ") at " + Hex(address));
      return;
    }
    case Op::kMovqLoad:
    case Op::kMovqStore:
      // Memory is the processor's; only a device gets the 8-byte access.
      if (IsMemory(Effective(in.memory))) return;
      break;
    default:
      break;
  }
  if (in.op != Op::kRdtsc && in.op != Op::kPause) Accessed();
  const bool busy = in.op == Op::kRdtsc || in.op == Op::kPause || in.op == Op::kRdmsr ||
                    in.op == Op::kWrmsr || in.op == Op::kGetsec;
  if (busy && in.length == 2) Replace(address, in);
  Answer(address, in);
  if (!fault_.empty()) return;
  // The processor leaves the block here and starts a new one at the next
  // instruction; the rest of this block's instructions are counted already.
  if (address + in.length < block_end_) {
    resume_at_ = address + in.length;
    resume_end_ = block_end_;
  }
  SetReg(UC_X86_REG_EIP, address + in.length);
}

uint32_t ImageEngine::Effective(const MemoryOperand& o) {
  uint32_t ea = uint32_t(o.displacement);
  if (o.has_base) ea += Gpr(o.base);
  if (o.has_index) ea += Gpr(o.index) << o.scale_shift;
  return ea;
}

void ImageEngine::Replace(uint32_t address, const SystemInstruction& in) {
  static constexpr uint8_t kCpuid[2] = {0x0F, 0xA2};
  uint8_t* bytes = reinterpret_cast<uint8_t*>(uintptr_t(address));
  const uintptr_t page = uintptr_t(address) & ~uintptr_t(kPage - 1);
  const size_t span = (uintptr_t(address) + 2 - page + kPage - 1) & ~size_t(kPage - 1);
  if (mprotect(reinterpret_cast<void*>(page), span, PROT_READ | PROT_WRITE) != 0) return;
  memcpy(bytes, kCpuid, sizeof kCpuid);
  mprotect(reinterpret_cast<void*>(page), span, PROT_READ);
  replaced_.emplace(address, in);
  for (uint32_t site : {address, address + 1}) {
    const auto hook = site_hooks_.find(site);
    if (hook == site_hooks_.end()) continue;
    uc_hook_del(uc_, hook->second);
    site_hooks_.erase(hook);
  }
  // The block holding the instruction is translated again, with CPUID.
  uc_ctl_remove_cache(uc_, uint64_t(address), uint64_t(address) + 2);
}

// The machine's answer to `in` at `address`, in the guest's registers and
// memory.
void ImageEngine::Answer(uint32_t address, const SystemInstruction& in) {
  Machine& m = world_.machine;
  switch (in.op) {
    case Op::kNative:
    case Op::kRefused:
      return;
    case Op::kPortIn:
    case Op::kPortOut:
    case Op::kCpuid:
      return;  // the processor hands these over itself (Hooks::PortIn, ...)
    case Op::kRdmsr: {
      const uint64_t v = m.MsrRead(Reg(UC_X86_REG_ECX));
      SetReg(UC_X86_REG_EAX, uint32_t(v));
      SetReg(UC_X86_REG_EDX, uint32_t(v >> 32));
      return;
    }
    case Op::kWrmsr:
      m.MsrWrite(Reg(UC_X86_REG_ECX), uint64_t(Reg(UC_X86_REG_EDX)) << 32 | Reg(UC_X86_REG_EAX));
      return;
    case Op::kRdtsc: {
      const uint64_t tsc = m.ReadTsc();
      SetReg(UC_X86_REG_EAX, uint32_t(tsc));
      SetReg(UC_X86_REG_EDX, uint32_t(tsc >> 32));
      return;
    }
    case Op::kPause:
      m.Pause();
      return;
    case Op::kRdrand: {
      uint32_t value = 0;
      const bool ok = m.Rdrand32(&value);
      SetGpr(in.reg, value);
      const uint32_t flags = Reg(UC_X86_REG_EFLAGS) & ~(kRdrandCleared | kCarry);
      SetReg(UC_X86_REG_EFLAGS, flags | (ok ? kCarry : 0));
      return;
    }
    case Op::kGetsec:
      SetReg(UC_X86_REG_EAX, m.Getsec(Reg(UC_X86_REG_EAX), Reg(UC_X86_REG_EBX)));
      return;
    case Op::kReadCr4:
      SetGpr(in.reg, m.ReadCr4());
      return;
    case Op::kWriteCr4:
      m.WriteCr4(Gpr(in.reg));
      return;
    case Op::kSidt: {
      uint8_t descriptor[6];
      m.Sidt(descriptor);
      const uint32_t ea = Effective(in.memory);
      if (!Writable(ea, sizeof descriptor) ||
          uc_mem_write(uc_, ea, descriptor, sizeof descriptor) != UC_ERR_OK) {
        if (fault_.empty())
          Fail("sidt stores to " + Hex(ea) + ", where the guest has no memory (at " + Hex(address) +
               ")");
      }
      return;
    }
    case Op::kMovqLoad:
    case Op::kMovqStore: {
      // One 8-byte transaction for a device.
      const uint32_t ea = Effective(in.memory);
      const int mm = UC_X86_REG_MM0 + in.reg;
      if (in.op == Op::kMovqLoad) {
        uint64_t v = m.MmioRead(ea, 8);
        uc_reg_write(uc_, mm, &v);
      } else {
        uint64_t v = 0;
        uc_reg_read(uc_, mm, &v);
        m.MmioWrite(ea, 8, v);
      }
      return;
    }
  }
}

uint32_t ImageEngine::BlockInstructions(uint32_t begin, uint32_t size) {
  // A block is looked up by where it begins; one that begins there with
  // another size (translated again) replaces it.
  BlockCount& cached = block_instructions_[begin - base_];
  if (cached.size == size && cached.count != 0) return cached.count;
  const uc_tb* tb = TranslatedBlock(begin);
  const uint32_t count = tb != nullptr && tb->size == size ? tb->icount : 0;
  if (count == 0) {
    Fail("the emulator does not report the block at " + Hex(begin) + " (" + std::to_string(size) +
         " bytes)");
  }
  cached.size = uint16_t(size);
  cached.count = uint16_t(count);
  return count;
}

const uc_tb* ImageEngine::TranslatedBlock(uint32_t address) {
  static uc_tb tb;
  translating_ = address;
  const uc_err status = uc_ctl_request_cache(uc_, uint64_t(address), &tb);
  translating_ = 0;
  return status == UC_ERR_OK ? &tb : nullptr;
}

// Every place in the image where an instruction the engine answers or
// refuses could start (each byte is tried as a first byte; a place no
// instruction starts at never calls its hook). Port accesses and CPUID are
// not among them: the processor hands those over by itself.
std::vector<uint32_t> ImageEngine::Sites() const {
  std::vector<uint32_t> sites;
  const uint8_t* image = reinterpret_cast<const uint8_t*>(uintptr_t(base_));
  for (uint32_t offset = 0; offset < size_; ++offset) {
    const SystemInstruction in = DecodeSystemInstruction(image + offset, size_ - offset);
    if (in.op == Op::kNative || in.op == Op::kPortIn || in.op == Op::kPortOut ||
        in.op == Op::kCpuid)
      continue;
    sites.push_back(base_ + offset);
  }
  std::sort(sites.begin(), sites.end());
  sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
  return sites;
}

uint64_t ImageEngine::Call(uint32_t function, std::initializer_list<uint32_t> arguments) {
  if (Contains(function)) return CallGuest(function, arguments, nullptr);
  const ThunkEntry* thunk = GuestArena::Get().FindThunk(function);
  if (thunk == nullptr) {
    if (fault_.empty()) {
      Fail("a call of " + Hex(function) +
           " (an entry point, callback or service the image gave), outside the image (" +
           Hex(base_) + ".." + Hex(uint64_t(base_) + size_) + ") and the thunks");
    }
    throw EngineFault(fault_);
  }
  // A host function (another module's callback): called directly, its
  // arguments the harness's own.
  uint32_t a[kHostArguments] = {};
  std::copy_n(arguments.begin(), std::min(arguments.size(), kHostArguments), a);
  return thunk->invoke(thunk->function, a);
}

void ImageEngine::CallKeepingRegisters(uint32_t function, uint32_t registers[7]) {
  if (!Contains(function)) {
    Fail("a call of " + Hex(function) + " that keeps every register, outside the image");
    throw EngineFault(fault_);
  }
  CallGuest(function, {}, registers);
}

uint64_t ImageEngine::CallGuest(uint32_t function, std::initializer_list<uint32_t> arguments,
                                uint32_t* registers) {
  static constexpr int kKept[7] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                   UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
  if (!fault_.empty()) throw EngineFault(fault_);
  uint32_t sp = depth_ == 0 ? figures_.stack_top : paused_sp_.back();
  sp = (sp - 4 * uint32_t(arguments.size())) & ~15u;
  std::vector<uint32_t> frame;
  frame.push_back(kReturnAddress);
  frame.insert(frame.end(), arguments.begin(), arguments.end());
  sp -= 4;
  if (sp < stack_begin_ + 64) {
    Fail("the guest's stack is full (" + std::to_string(kStackSize) + " bytes)");
    throw EngineFault(fault_);
  }
  uc_mem_write(uc_, sp, frame.data(), 4 * frame.size());
  SetReg(UC_X86_REG_ESP, sp);
  ++figures_.guest_calls;
  Accessed();
  ++depth_;
  struct Leave {
    size_t& depth;
    ~Leave() { --depth; }
  } leave{depth_};
  if (registers != nullptr) {
    for (int i = 0; i < 7; ++i) SetReg(kKept[i], registers[i]);
  }
  const uint64_t result = RunFrom(function, sp);
  if (registers != nullptr) {
    for (int i = 0; i < 7; ++i) registers[i] = Reg(kKept[i]);
  }
  return result;
}

// Runs the emulator from `eip` (uc_emu_start); false when the emulator
// aborted instead.
bool ImageEngine::StartEmulator(uint32_t eip, int* status) {
  struct sigaction caught = {}, previous = {};
  caught.sa_handler = &ReturnFromAbort;
  sigemptyset(&caught.sa_mask);
  sigaction(SIGABRT, &caught, &previous);
  sigjmp_buf* const outer = g_abort_return;
  sigjmp_buf here;
  volatile bool ran = false;
  if (sigsetjmp(here, 1) == 0) {
    g_abort_return = &here;
    *status = uc_emu_start(uc_, eip, 0, 0, 0);
    ran = true;
  }
  g_abort_return = outer;
  sigaction(SIGABRT, &previous, nullptr);
  return ran;
}

// What the boot reports when the emulator aborted translating the code
// from `from`: the first bytes there the processor refuses, when there are.
std::string ImageEngine::EmulatorAborted(uint32_t from) const {
  std::string text = "the emulator cannot translate the code from " + Hex(from) +
                     " (its code generator failed and aborted)";
  if (!Contains(from)) return text;
  const uint8_t* image = reinterpret_cast<const uint8_t*>(uintptr_t(base_));
  const uint32_t end = std::min<uint64_t>(uint64_t(from) + kCodeLookahead, uint64_t(base_) + size_);
  for (uint32_t at = from; at < end; ++at) {
    const char* what = UntranslatableInstruction(image + (at - base_), base_ + size_ - at);
    if (what == nullptr) continue;
    return text + "; at " + Hex(at) + " the bytes " +
           HexBytes(image + (at - base_), std::min<uint32_t>(4, base_ + size_ - at)) + " are " +
           what + ", which the processor refuses with an invalid-opcode exception";
  }
  return text + "; its bytes " + HexBytes(image + (from - base_), std::min(16u, end - from));
}

// Runs the guest from `eip` until it returns to the host at the frame whose
// return address is at `frame_sp`, making the host calls it makes on the way.
uint64_t ImageEngine::RunFrom(uint32_t eip, uint32_t frame_sp) {
  for (;;) {
    stop_ = false;
    fetch_address_ = 0;
    int started = UC_ERR_OK;
    if (!StartEmulator(eip, &started)) {
      const uint32_t from = translating_ != 0 ? translating_ : Reg(UC_X86_REG_EIP);
      broken_ = true;
      Fail(EmulatorAborted(from));
      throw EngineFault(fault_);
    }
    const uc_err status = uc_err(started);
    if (pending_) {
      std::exception_ptr thrown = pending_;
      pending_ = nullptr;
      std::rethrow_exception(thrown);
    }
    if (!fault_.empty()) throw EngineFault(fault_);
    const bool fetched = status == UC_ERR_FETCH_UNMAPPED || status == UC_ERR_FETCH_PROT ||
                         (status == UC_ERR_OK && fetch_address_ != 0);
    if (!fetched || fetch_address_ == 0 ||
        (fetch_address_ != kReturnAddress && !GuestArena::Get().InThunks(fetch_address_))) {
      Fail(std::string("the emulator stopped: ") + uc_strerror(status) + " at " +
           Hex(Reg(UC_X86_REG_EIP)));
      throw EngineFault(fault_);
    }
    if (fetch_address_ == kReturnAddress) {
      const uint32_t esp = Reg(UC_X86_REG_ESP);
      if (esp != frame_sp + 4) {
        Fail("the image's function returned with its stack at " + Hex(esp) + ", not " +
             Hex(frame_sp + 4));
        throw EngineFault(fault_);
      }
      return uint64_t(Reg(UC_X86_REG_EDX)) << 32 | Reg(UC_X86_REG_EAX);
    }
    const ThunkEntry* thunk = GuestArena::Get().FindThunk(fetch_address_);
    if (thunk == nullptr) {
      Fail("jump to " + Hex(fetch_address_) + ", inside the thunk page but not at an entry, by " +
           LastBlock());
      throw EngineFault(fault_);
    }
    CallHost(*thunk);
    eip = Reg(UC_X86_REG_EIP);
  }
}

// The guest called the host function at `function`: runs it with the
// guest's stack words as arguments and returns to the guest's caller.
void ImageEngine::CallHost(const ThunkEntry& thunk) {
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  uint32_t words[1 + kHostArguments] = {};
  if (!Readable(esp, sizeof words) || uc_mem_read(uc_, esp, words, sizeof words) != UC_ERR_OK) {
    Fail(std::string("a call of ") + thunk.name + " with its stack at " + Hex(esp) +
         ", outside the guest's stack");
    throw EngineFault(fault_);
  }
  if (thunk.check != nullptr) {
    const std::string refused = thunk.check(*this, words + 1);
    if (!refused.empty()) {
      Fail(std::string(thunk.name) + " called from " + Hex(words[0]) + " with " + refused);
      throw EngineFault(fault_);
    }
  }
  ++figures_.host_calls;
  Accessed();
  const size_t level = paused_sp_.size();
  if (contexts_.size() <= level) {
    uc_context* c = nullptr;
    if (uc_context_alloc(uc_, &c) != UC_ERR_OK)
      throw EngineFault("the emulator cannot save the guest's state");
    contexts_.push_back(c);
  }
  uc_context_save(uc_, contexts_[level]);
  paused_sp_.push_back(esp);
  struct Resume {
    std::vector<uint32_t>& sp;
    ~Resume() { sp.pop_back(); }
  } resume{paused_sp_};
  const uint64_t result = thunk.invoke(thunk.function, words + 1);
  uc_context_restore(uc_, contexts_[level]);
  SetReg(UC_X86_REG_EAX, uint32_t(result));
  SetReg(UC_X86_REG_EDX, uint32_t(result >> 32));
  SetReg(UC_X86_REG_EIP, words[0]);
  SetReg(UC_X86_REG_ESP, esp + 4);
}

void RelaunchUnlessFlashWindowFree(char** argv) {
  constexpr const char* kTries = "PREMEM_ENGINE_RELAUNCH";
  constexpr int kMaxTries = 16;
  const std::vector<HostMapping> maps = ReadHostMappings();
  const HostMapping* taken =
      FirstOverlap(maps, ImageEngine::kFlashWindowBegin, ImageEngine::kFlashWindowEnd);
  if (taken == nullptr) return;
  const char* tries_text = getenv(kTries);
  const int tries = tries_text ? atoi(tries_text) : 0;
  if (tries >= kMaxTries) {
    fprintf(stderr, "the flash window is taken by %s after %d tries; images cannot run\n",
            taken->path.empty() ? "anonymous memory" : taken->path.c_str(), tries);
    return;
  }
  setenv(kTries, std::to_string(tries + 1).c_str(), 1);
  execv("/proc/self/exe", argv);
  fprintf(stderr, "cannot run this program again: %s\n", strerror(errno));
}

}  // namespace sim::engine
