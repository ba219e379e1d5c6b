#include "sim/engine/system_instruction.h"

namespace sim::engine {
namespace {

constexpr uint8_t kOperandSize = 0x66;
constexpr uint8_t kRep = 0xF3;

bool IsPrefix(uint8_t b) {
  switch (b) {
    case 0x66:
    case 0x67:
    case 0xF0:
    case 0xF2:
    case 0xF3:
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
      return true;
    default:
      return false;
  }
}

// The instruction's bytes after its prefixes, with what the prefixes were.
class Reader {
 public:
  Reader(const uint8_t* bytes, size_t available) : bytes_(bytes), available_(available) {}
  bool Next(uint8_t* b) {
    if (at_ >= available_) return false;
    *b = bytes_[at_++];
    return true;
  }
  bool Peek(uint8_t* b) const {
    if (at_ >= available_) return false;
    *b = bytes_[at_];
    return true;
  }
  bool Skip(size_t n) {
    if (available_ - at_ < n) return false;
    at_ += n;
    return true;
  }
  bool Displacement(size_t n, int32_t* value) {
    if (available_ - at_ < n) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint32_t(bytes_[at_ + i]) << (8 * i);
    at_ += n;
    *value = n == 1 ? int32_t(int8_t(v)) : int32_t(v);
    return true;
  }
  size_t at() const { return at_; }

 private:
  const uint8_t* bytes_;
  size_t available_;
  size_t at_ = 0;
};

SystemInstruction Refused(const char* name, size_t length) {
  SystemInstruction i;
  i.op = Op::kRefused;
  i.name = name;
  i.length = uint8_t(length);
  return i;
}

SystemInstruction Simple(Op op, const char* name, size_t length) {
  SystemInstruction i;
  i.op = op;
  i.name = name;
  i.length = uint8_t(length);
  return i;
}

// The memory operand of a ModRM byte whose mod is not 3, and its SIB and
// displacement bytes. False when the bytes run out.
bool ReadMemoryOperand(uint8_t modrm, Reader* r, MemoryOperand* m) {
  const uint8_t mod = modrm >> 6, rm = modrm & 7;
  size_t displacement = mod == 1 ? 1 : mod == 2 ? 4 : 0;
  if (rm == 4) {
    uint8_t sib;
    if (!r->Next(&sib)) return false;
    const uint8_t base = sib & 7, index = (sib >> 3) & 7;
    m->scale_shift = sib >> 6;
    m->has_index = index != 4;
    m->index = index;
    if (base == 5 && mod == 0) {
      displacement = 4;
    } else {
      m->has_base = true;
      m->base = base;
    }
  } else if (rm == 5 && mod == 0) {
    displacement = 4;
  } else {
    m->has_base = true;
    m->base = rm;
  }
  return displacement == 0 || r->Displacement(displacement, &m->displacement);
}

SystemInstruction TwoByte(Reader* r, bool operand_size, bool other_prefix) {
  uint8_t op;
  if (!r->Next(&op)) return Refused("truncated", r->at());
  switch (op) {
    case 0x30:
      return Simple(Op::kWrmsr, "wrmsr", r->at());
    case 0x31:
      return Simple(Op::kRdtsc, "rdtsc", r->at());
    case 0x32:
      return Simple(Op::kRdmsr, "rdmsr", r->at());
    case 0xA2:
      return Simple(Op::kCpuid, "cpuid", r->at());
    case 0x37:
      return Simple(Op::kGetsec, "getsec", r->at());
    case 0x00:
      return Refused("descriptor-table instruction (0f 00)", r->at());
    case 0x05:
      return Refused("syscall", r->at());
    case 0x06:
      return Refused("clts", r->at());
    case 0x07:
      return Refused("sysret", r->at());
    case 0x08:
      return Refused("invd", r->at());
    case 0x09:
      return Refused("wbinvd", r->at());
    case 0x0B:
      return Refused("ud2", r->at());
    case 0x21:
    case 0x23:
      return Refused("debug-register move", r->at());
    case 0x33:
      return Refused("rdpmc", r->at());
    case 0x34:
      return Refused("sysenter", r->at());
    case 0x35:
      return Refused("sysexit", r->at());
    case 0x78:
    case 0x79:
      return Refused("vmread/vmwrite", r->at());
    case 0xAA:
      return Refused("rsm", r->at());
    case 0xB9:
    case 0xFF:
      return Refused("ud1/ud0", r->at());
    default:
      break;
  }
  const bool has_modrm =
      op == 0x01 || op == 0x20 || op == 0x22 || op == 0xC7 || op == 0x6F || op == 0x7F;
  if (!has_modrm) return SystemInstruction();
  uint8_t modrm;
  if (!r->Next(&modrm)) return Refused("truncated", r->at());
  const uint8_t mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
  SystemInstruction i;
  switch (op) {
    case 0x01:
      // SIDT is the machine's (it reports the IDT below which the services
      // pointer lies). SGDT and SMSW only store: the processor answers them.
      // Loads and the mod-3 forms (MONITOR, XGETBV, RDTSCP, ...) are not for
      // this phase.
      if (mod != 3 && reg == 1) {
        if (!ReadMemoryOperand(modrm, r, &i.memory)) return Refused("truncated", r->at());
        i.op = Op::kSidt;
        i.name = "sidt";
        i.length = uint8_t(r->at());
        return i;
      }
      if (mod != 3 && (reg == 0 || reg == 4)) return i;
      return Refused("system instruction (0f 01)", r->at());
    case 0x20:
    case 0x22:
      if (mod != 3 || reg != 4) return Refused("control-register move other than CR4", r->at());
      i = Simple(op == 0x20 ? Op::kReadCr4 : Op::kWriteCr4,
                 op == 0x20 ? "mov r32, cr4" : "mov cr4, r32", r->at());
      i.reg = rm;
      return i;
    case 0xC7:
      if (mod != 3) return i;  // CMPXCHG8B
      if (reg == 6 && !operand_size && !other_prefix) {
        i = Simple(Op::kRdrand, "rdrand", r->at());
        i.reg = rm;
        return i;
      }
      return Refused(reg == 7 ? "rdseed" : "rdrand of 16 bits", r->at());
    default:  // 0x6F, 0x7F
      // With a 66 or F3 prefix these are SSE moves; the module has no SSE.
      if (mod == 3 || operand_size || other_prefix) return i;
      if (!ReadMemoryOperand(modrm, r, &i.memory)) return Refused("truncated", r->at());
      i.op = op == 0x6F ? Op::kMovqLoad : Op::kMovqStore;
      i.name = "movq";
      i.reg = reg;
      i.length = uint8_t(r->at());
      return i;
  }
}

}  // namespace

const char* UntranslatableInstruction(const uint8_t* bytes, size_t available) {
  // The processor takes at most 15 bytes for an instruction (prefixes
  // included); the emulator stops decoding there (#GP) before it reaches
  // what it cannot translate.
  constexpr size_t kMaxLength = 15;
  constexpr uint8_t kLock = 0xF0;
  const size_t end = available < kMaxLength ? available : kMaxLength;
  size_t at = 0;
  bool lock = false;
  while (at < end && IsPrefix(bytes[at])) lock |= bytes[at++] == kLock;
  if (at == end) return nullptr;
  const uint8_t op = bytes[at];
  if (lock && (op == 0xA6 || op == 0xA7)) return "lock cmps";
  if (end - at < 2) return nullptr;  // no ModRM byte in reach
  const uint8_t modrm = bytes[at + 1];
  const uint8_t mod = modrm >> 6, reg = (modrm >> 3) & 7;
  if (op == 0xFF && mod == 3 && reg == 3) return "a far call through a register";
  if (op == 0xFF && mod == 3 && reg == 5) return "a far jump through a register";
  if (!lock) return nullptr;
  if (op == 0x38 || op == 0x39) return "lock cmp";
  if (op >= 0x80 && op <= 0x83 && reg == 7) return "lock cmp";
  if (op != 0x0F || end - at < 3) return nullptr;
  // Two-byte opcodes: the bit tests with a register destination.
  const uint8_t op2 = modrm, modrm2 = bytes[at + 2];
  const uint8_t mod2 = modrm2 >> 6, reg2 = (modrm2 >> 3) & 7;
  if (mod2 != 3) return nullptr;
  if (op2 == 0xA3 || op2 == 0xAB || op2 == 0xB3 || op2 == 0xBB)
    return "lock bit test of a register";
  if (op2 == 0xBA && reg2 >= 4) return "lock bit test of a register";
  return nullptr;
}

SystemInstruction DecodeSystemInstruction(const uint8_t* bytes, size_t available) {
  Reader r(bytes, available);
  bool operand_size = false, rep = false, other_prefix = false;
  uint8_t b;
  for (;;) {
    if (!r.Next(&b)) return Refused("truncated", r.at());
    if (!IsPrefix(b)) break;
    if (r.at() > 4) return Refused("more than four prefixes", r.at());
    if (b == kOperandSize) {
      operand_size = true;
    } else if (b == kRep) {
      rep = true;
    } else {
      other_prefix = true;
    }
  }
  const bool only_operand_size = !rep && !other_prefix;
  switch (b) {
    case 0x90:
      if (rep && !operand_size && !other_prefix) return Simple(Op::kPause, "pause", r.at());
      return SystemInstruction();
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF: {
      if (!only_operand_size) return Refused("port access with a prefix other than 66", r.at());
      SystemInstruction i;
      i.op = (b & 2) ? Op::kPortOut : Op::kPortIn;
      i.name = (b & 2) ? "out" : "in";
      i.width = (b & 1) ? (operand_size ? 2 : 4) : 1;
      i.port_in_dx = (b & 8) != 0;
      if (!i.port_in_dx && !r.Next(&i.port)) return Refused("truncated", r.at());
      i.length = uint8_t(r.at());
      return i;
    }
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:
      return Refused("string port access", r.at());
    case 0xF4:
      return Refused("hlt", r.at());
    case 0xFA:
      return Refused("cli", r.at());
    case 0xFB:
      return Refused("sti", r.at());
    case 0xCC:
    case 0xCD:
    case 0xCE:
    case 0xF1:
      return Refused("software interrupt", r.at());
    case 0xCF:
      return Refused("iret", r.at());
    case 0x8E:
      return Refused("segment-register load", r.at());
    case 0x9A:
    case 0xEA:
      return Refused("far call or jump", r.at());
    case 0xCA:
    case 0xCB:
      return Refused("far return", r.at());
    case 0x0F:
      return TwoByte(&r, operand_size, rep || other_prefix);
    default:
      return SystemInstruction();
  }
}

}  // namespace sim::engine
