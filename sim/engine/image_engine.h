// The execution engine for the module's image: runs the execute-in-place
// PE32 file itself, rebased to a flash address, on an emulated IA-32
// processor inside the host world, so that a boot exercises the bytes that go
// into flash (their compiler flags, relocations and inline assembly) rather
// than the host build.
//
// The guest has its own memory: what the module may reach, each at the
// address the host has it at, and nothing else of the host process.
//   - the image, read and executed only; its stack and a scratch area of the
//     engine, read and written;
//   - the guest arena (sim/foundation/guest_arena.h): its constant pool read
//     only (the services table, descriptors and interfaces of other modules'
//     PPIs, volumes), the HOB region of this world read and written;
//   - the arena's thunk page: a call of an entry runs its host function with
//     the guest's stack words as its arguments, after the entry's checks of
//     the pointers among them (a pointer that is not guest memory ends the
//     boot, naming the call, the argument and the caller); EDX:EAX goes back
//     to the guest;
//   - every other address from 64 KiB up: the machine's memory-mapped space,
//     one access of the instruction's width (8-byte MMX moves included),
//     through a few ranges that hand each access to the machine;
//   - port accesses, MSRs, CPUID, RDTSC, PAUSE, RDRAND, CR4 and GETSEC: the
//     machine's answers; SIDT reports the machine's IDT base, below which the
//     Foundation keeps the services pointer.
// The Foundation calls the module's entry and notification callbacks through
// the engine; the memory-initialization client's calls of the image's service
// slots go through it as well (memory_init_bridge.h). A write to the image,
// a jump anywhere but the image and a thunk entry, a system instruction
// nothing models or a processor exception ends the boot with an EngineFault
// naming the address.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <exception>
#include <initializer_list>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "pi/pi_services.h"
#include "sim/engine/system_instruction.h"
#include "sim/foundation/guest_arena.h"
#include "sim/testing/module_world.h"

struct uc_struct;
struct uc_context;
struct uc_tb;

namespace sim::engine {

// The guest did something the target would not survive or the engine does
// not model; the message names the address.
class EngineFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the engine measured over its life.
struct EngineFigures {
  uint64_t instructions = 0;  // guest instructions executed (the image's code)
  uint64_t host_calls = 0;    // calls from the image into services and PPIs
  uint64_t guest_calls = 0;   // calls of the image's code (entry, callbacks)
  uint32_t stack_top = 0;     // the stack pointer the first call starts from
  uint32_t lowest_stack = 0;  // lowest byte of the guest's stack written
  // The most instructions run between two of the image's acts outside its
  // own memory (a device access, an instruction the machine answers, a call).
  uint64_t longest_quiet = 0;
  uint64_t device_accesses = 0;  // port and memory-mapped accesses
  // The stack the image used: from where its first call starts to the
  // lowest byte written on it (the guest's stack is painted beforehand). The
  // services and PPIs it calls run on the host's stack and are not in it.
  uint32_t deepest_stack() const { return lowest_stack == 0 ? 0 : stack_top - lowest_stack; }
};

class ImageEngine : public GuestMemory {
 public:
  // The top MiB below 4 GiB, where the firmware's copies of the module run.
  static constexpr uint32_t kFlashWindowBegin = 0xFFF00000;
  static constexpr uint64_t kFlashWindowEnd = 0x100000000ull;
  static constexpr uint32_t kStackSize = 256 * 1024;
  // Guest instructions one engine runs at most unless told otherwise: a boot
  // that loops without end fails instead of hanging. (The longest shipped
  // boots, 10 s of waits spent in 10 us delays, run some 2 thousand million.)
  static constexpr uint64_t kMaxInstructions = 6000000000ull;

  // Rebases the PE32 file `image` to `address` (fwimage's checks: HIGHLOW
  // relocations, alignment, execute in place), maps it there and takes over
  // the world's module calls; it is the world's guest memory while it lives
  // (the report of the boot is read before it goes). Throws EngineFault when
  // the image cannot be loaded or its pages are taken in the host (the
  // message says by what).
  ImageEngine(const std::vector<uint8_t>& image, uint32_t address, ModuleWorld& world);
  ~ImageEngine() override;
  ImageEngine(const ImageEngine&) = delete;
  ImageEngine& operator=(const ImageEngine&) = delete;

  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }
  uint32_t entry_address() const { return entry_; }
  pi::ModuleEntryPoint entry() const {
    return reinterpret_cast<pi::ModuleEntryPoint>(uintptr_t(entry_));
  }
  bool Contains(uint32_t address) const { return address >= base_ && address - base_ < size_; }

  // Calls the image's function at `function` with 32-bit arguments (cdecl)
  // and returns its EDX:EAX. Throws EngineFault; exceptions of the machine
  // (a reset) pass through.
  uint64_t Call(uint32_t function, std::initializer_list<uint32_t> arguments);
  // Calls the image's function at `function` without arguments, for one that
  // keeps every register: it starts with EAX, EBX, ECX, EDX, ESI, EDI and EBP
  // from `registers` (in that order), which hold its values when it returns.
  void CallKeepingRegisters(uint32_t function, uint32_t registers[7]);

  // The guest's memory: the image, the arena's constant pool, this world's
  // HOB region, the stack and the scratch area are readable; the last three
  // writable.
  bool Readable(uint32_t address, uint64_t size) const override;
  bool Writable(uint32_t address, uint64_t size) const override;
  // Memory of the guest that host code calling the image may use for the
  // arguments it passes by pointer (memory_init_bridge.cpp).
  uint8_t* scratch() const { return static_cast<uint8_t*>(scratch_); }
  static constexpr uint32_t kScratchSize = 64 * 1024;

  // Measured so far (the stack's low-water mark read from its paint).
  EngineFigures figures() const;
  void set_instruction_limit(uint64_t limit) { instruction_limit_ = limit; }
  // Instructions the image may run without a device access, an instruction
  // the machine answers (a busy wait's TSC reads and PAUSEs aside) or a
  // call: a loop that waits for nothing, or for the time alone, is stopped
  // there, in well under a second of host time.
  static constexpr uint64_t kQuietLimit = 20000000;
  void set_quiet_limit(uint64_t limit) { quiet_limit_ = limit; }
  // Port and memory-mapped accesses one engine makes at most: ten times the
  // longest shipped boots' (some 2 M: 10 s of SMBus polls, the virtual
  // machine's waits on an open bus), so that a poll without end stops within
  // seconds of host time.
  static constexpr uint64_t kMaxDeviceAccesses = 20000000;
  void set_device_access_limit(uint64_t limit) { device_access_limit_ = limit; }
  // The first fault, also after the boot runner caught it; empty when none.
  const std::string& fault() const { return fault_; }
  // A fault of the image that host code working for it found (the
  // memory-init client reading its policy), kept as the first unless one is.
  void NoteFault(const std::string& message) {
    if (fault_.empty()) fault_ = message;
  }

 private:
  static constexpr uint32_t kPage = 0x1000;
  static constexpr uint32_t kReturnAddress = 0x00000F00;  // in the never-mapped first page
  static constexpr size_t kHostArguments = 12;
  // How far past the start of a block the emulator could not translate the
  // engine looks for the bytes the processor refuses.
  static constexpr uint32_t kCodeLookahead = 64;

  struct Frame;

  // A range of guest addresses: memory the guest reads (and writes), or
  // code of the thunks and of the return address (the guest's fetch there
  // ends the run).
  struct Range {
    uint32_t begin;
    uint64_t end;
    uint32_t rights;  // the emulator's UC_PROT_*
    void* host;       // what backs it (null: the same address in the host)
  };
  struct MmioKey {
    ImageEngine* engine;
    uint32_t base;
  };

  void Release();
  void MapImage(const std::vector<uint8_t>& rebased);
  void MapStack();
  void MapGuestMemory();
  void MapDevices(uint32_t begin, uint64_t size);
  void InstallHooks();
  uint64_t CallGuest(uint32_t function, std::initializer_list<uint32_t> arguments,
                     uint32_t* registers);
  uint64_t RunFrom(uint32_t eip, uint32_t frame_sp);
  bool StartEmulator(uint32_t eip, int* status);
  std::string EmulatorAborted(uint32_t from) const;
  void CallHost(const ThunkEntry& thunk);
  bool InRam(uint32_t address, uint64_t size, bool write) const;
  void Fail(const std::string& message);
  std::string LastBlock() const;
  void Emulate(uint32_t address);
  void Answer(uint32_t address, const SystemInstruction& in);
  void Replace(uint32_t address, const SystemInstruction& in);
  uint32_t Effective(const MemoryOperand& o);
  uint32_t BlockInstructions(uint32_t begin, uint32_t size);
  const uc_tb* TranslatedBlock(uint32_t address);
  std::vector<uint32_t> Sites() const;
  uint32_t Reg(int id);
  void SetReg(int id, uint32_t value);
  uint32_t Gpr(uint8_t number);
  void SetGpr(uint8_t number, uint32_t value);
  bool IsMemory(uint32_t address);

  friend struct Hooks;  // the emulator's callbacks

  ModuleWorld& world_;
  uc_struct* uc_ = nullptr;
  uint32_t base_ = 0;       // ImageBase: the image's first byte
  uint32_t size_ = 0;       // SizeOfImage
  uint32_t map_begin_ = 0;  // page-aligned host mapping of the image
  uint32_t map_size_ = 0;
  void* image_host_ = nullptr;
  uint32_t entry_ = 0;
  void* stack_host_ = nullptr;  // in the arena's data pool
  uint32_t stack_begin_ = 0;
  void* scratch_ = nullptr;
  std::vector<Range> ram_;                           // by address
  std::vector<std::unique_ptr<MmioKey>> mmio_keys_;  // one per device range
  std::vector<uc_context*> contexts_;  // saved guest state, one per host call in progress
  std::vector<uint32_t> paused_sp_;    // guest stack pointer at each host call in progress
  size_t depth_ = 0;                   // guest calls in progress
  std::exception_ptr pending_;         // thrown by the machine inside a hook
  bool stop_ = false;                  // a hook asked the run to end
  bool broken_ = false;                // the emulator aborted: it is not used again
  uint32_t translating_ = 0;           // a block the engine asked the emulator to translate
  std::string fault_;
  uint32_t fetch_address_ = 0;
  EngineFigures figures_;
  struct BlockCount {
    uint16_t size = 0;
    uint16_t count = 0;
  };
  std::vector<BlockCount> block_instructions_;  // by the offset in the image where a block begins
  uint64_t instruction_limit_ = kMaxInstructions;
  uint64_t quiet_limit_ = kQuietLimit;
  uint64_t device_access_limit_ = kMaxDeviceAccesses;
  uint64_t last_access_ = 0;  // figures_.instructions at the last act outside its memory
  void Accessed() { last_access_ = figures_.instructions; }
  void DeviceAccess();
  uint32_t block_begin_ = 0;  // the block that started last
  uint32_t block_end_ = 0;    // and its end
  uint32_t resume_at_ = 0;    // where a block left early (the engine moved EIP) goes on
  uint32_t resume_end_ = 0;   // and where that block ended
  std::unordered_map<uint32_t, size_t> site_hooks_;           // by address: the emulator's hook
  std::unordered_map<uint32_t, SystemInstruction> replaced_;  // by address: what CPUID stands for
};

// When this process's stack (or anything else) lies in the flash window the
// engine maps images in, runs the program again from the start (the stack
// lands elsewhere each run) and does not return; otherwise returns. Mains of
// programs that use the engine call it first. Gives up after a few tries.
void RelaunchUnlessFlashWindowFree(char** argv);

}  // namespace sim::engine
