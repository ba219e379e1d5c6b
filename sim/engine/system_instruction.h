// Recognizes, at an instruction's first byte, the instructions the image's
// execution engine answers itself instead of letting the emulated processor
// run them: port accesses, MSR and CR4 moves, CPUID, RDTSC, PAUSE, RDRAND,
// GETSEC, SIDT and 8-byte MMX moves (which may reach a device), and the system
// instructions no module of this phase executes (refused, with a name).
// Everything else runs on the emulated processor unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sim::engine {

enum class Op : uint8_t {
  kNative,   // not ours: the processor runs it
  kRefused,  // a system instruction nothing models: the boot fails
  kPortIn,   // IN AL/AX/EAX from an immediate port or DX
  kPortOut,  // OUT to an immediate port or DX
  kRdmsr,
  kWrmsr,
  kCpuid,
  kRdtsc,
  kPause,
  kRdrand,  // RDRAND r32 (reg)
  kGetsec,
  kReadCr4,    // MOV r32 (reg), CR4
  kWriteCr4,   // MOV CR4, r32 (reg)
  kMovqLoad,   // MOVQ mm (reg), m64
  kMovqStore,  // MOVQ m64, mm (reg)
  kSidt,       // SIDT m (6 bytes)
};

// A memory operand in 32-bit addressing: base + index * scale + displacement.
// Register numbers are the encoding's: 0 EAX, 1 ECX, 2 EDX, 3 EBX, 4 ESP,
// 5 EBP, 6 ESI, 7 EDI.
struct MemoryOperand {
  bool has_base = false;
  uint8_t base = 0;
  bool has_index = false;
  uint8_t index = 0;
  uint8_t scale_shift = 0;
  int32_t displacement = 0;
};

struct SystemInstruction {
  Op op = Op::kNative;
  uint8_t length = 0;  // bytes, prefixes included (0 for kNative)
  uint8_t width = 0;   // port accesses: 1, 2 or 4 bytes
  bool port_in_dx = false;
  uint8_t port = 0;       // the immediate port when !port_in_dx
  uint8_t reg = 0;        // general register (RDRAND, CR4 moves) or MMX register
  MemoryOperand memory;   // MOVQ, SIDT
  const char* name = "";  // mnemonic, for messages
};

// Decodes the instruction at `bytes` (at most `available` bytes readable).
// An instruction cut short by `available` is refused ("truncated").
SystemInstruction DecodeSystemInstruction(const uint8_t* bytes, size_t available);

// Whether the instruction at `bytes` is one of the invalid encodings the CPU
// emulator's code generator cannot translate: it aborts the whole process
// where the processor raises an invalid-opcode exception (#UD). They are a
// far call or jump through a register (ff /3, ff /5 with mod 3) and a LOCK
// prefix on CMP, CMPS or a bit test of a register. Returns what it is, or
// null. A corrupted image reaches them by a jump into the middle of an
// instruction (the bytes ff e8 end many a backward call), so the engine
// stops the guest at every place one could start.
const char* UntranslatableInstruction(const uint8_t* bytes, size_t available);

}  // namespace sim::engine
