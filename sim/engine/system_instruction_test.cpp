#include "sim/engine/system_instruction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim::engine {
namespace {

struct Case {
  std::vector<uint8_t> bytes;
  Op op;
  uint8_t length;
  uint8_t width = 0;  // port accesses
  uint8_t reg = 0;    // RDRAND, CR4 and MOVQ
};

std::string Text(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (uint8_t v : bytes) snprintf(b, sizeof b, "%02x ", v), out += b;
  return out;
}

// The encodings the target backend's inline assembly assembles to, and
// their neighbours that must not be taken for them.
TEST(SystemInstruction, Table) {
  const Case cases[] = {
      {{0xEC}, Op::kPortIn, 1, 1},         // in (%dx), %al
      {{0x66, 0xED}, Op::kPortIn, 2, 2},   // in (%dx), %ax
      {{0xED}, Op::kPortIn, 1, 4},         // in (%dx), %eax
      {{0xE4, 0x80}, Op::kPortIn, 2, 1},   // in $0x80, %al
      {{0xE6, 0x80}, Op::kPortOut, 2, 1},  // out %al, $0x80
      {{0x66, 0xEF}, Op::kPortOut, 2, 2},  // out %ax, (%dx)
      {{0xEF}, Op::kPortOut, 1, 4},
      {{0x0F, 0x32}, Op::kRdmsr, 2},
      {{0x0F, 0x30}, Op::kWrmsr, 2},
      {{0x0F, 0xA2}, Op::kCpuid, 2},
      {{0x0F, 0x31}, Op::kRdtsc, 2},
      {{0xF3, 0x90}, Op::kPause, 2},
      {{0x90}, Op::kNative, 0},                    // nop
      {{0x0F, 0xC7, 0xF0}, Op::kRdrand, 3, 0, 0},  // rdrand %eax
      {{0x0F, 0xC7, 0xF6}, Op::kRdrand, 3, 0, 6},  // rdrand %esi
      {{0x0F, 0xC7, 0x0E}, Op::kNative, 0},        // cmpxchg8b (%esi)
      {{0x0F, 0xC7, 0xF8}, Op::kRefused, 3},       // rdseed
      {{0x0F, 0x37}, Op::kGetsec, 2},
      {{0x0F, 0x20, 0xE0}, Op::kReadCr4, 3, 0, 0},                // mov %cr4, %eax
      {{0x0F, 0x22, 0xE3}, Op::kWriteCr4, 3, 0, 3},               // mov %ebx, %cr4
      {{0x0F, 0x22, 0xC0}, Op::kRefused, 3},                      // mov %eax, %cr0
      {{0x0F, 0x01, 0x08}, Op::kSidt, 3},                         // sidt (%eax)
      {{0x0F, 0x01, 0x4C, 0x24, 0x0A}, Op::kSidt, 5},             // sidt 0xa(%esp)
      {{0x0F, 0x01, 0x18}, Op::kRefused, 3},                      // lidt (%eax)
      {{0x0F, 0x6F, 0x00}, Op::kMovqLoad, 3, 0, 0},               // movq (%eax), %mm0
      {{0x0F, 0x7F, 0x0A}, Op::kMovqStore, 3, 0, 1},              // movq %mm1, (%edx)
      {{0x0F, 0x7F, 0x44, 0x24, 0x08}, Op::kMovqStore, 5, 0, 0},  // movq %mm0, 8(%esp)
      {{0x0F, 0x6F, 0x05, 1, 2, 3, 4}, Op::kMovqLoad, 7, 0, 0},   // movq 0x04030201, %mm0
      {{0x0F, 0x6F, 0xC1}, Op::kNative, 0},                       // movq %mm1, %mm0
      {{0x66, 0x0F, 0x6F, 0x00}, Op::kNative, 0},                 // movdqa (SSE)
      {{0x0F, 0x09}, Op::kRefused, 2},                            // wbinvd
      {{0xF4}, Op::kRefused, 1},                                  // hlt
      {{0xFA}, Op::kRefused, 1},                                  // cli
      {{0xCD, 0x10}, Op::kRefused, 1},                            // int $0x10
      {{0xF3, 0x6E}, Op::kRefused, 2},                            // rep outsb
      {{0x0F, 0x0B}, Op::kRefused, 2},                            // ud2
      {{0x8B, 0x45, 0x08}, Op::kNative, 0},                       // mov 8(%ebp), %eax
      {{0x0F, 0xB6, 0xC0}, Op::kNative, 0},                       // movzbl %al, %eax
      {{0x0F}, Op::kRefused, 1},                                  // cut short
  };
  for (const Case& c : cases) {
    const SystemInstruction i = DecodeSystemInstruction(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(int(i.op), int(c.op)) << Text(c.bytes);
    if (i.op == Op::kNative) continue;
    EXPECT_EQ(i.length, c.length) << Text(c.bytes);
    if (c.op == Op::kPortIn || c.op == Op::kPortOut) {
      EXPECT_EQ(i.width, c.width) << Text(c.bytes);
    }
    if (c.reg != 0) {
      EXPECT_EQ(i.reg, c.reg) << Text(c.bytes);
    }
  }
}

TEST(SystemInstruction, Operands) {
  const uint8_t out[] = {0xE6, 0x80};
  const SystemInstruction o = DecodeSystemInstruction(out, sizeof out);
  EXPECT_FALSE(o.port_in_dx);
  EXPECT_EQ(o.port, 0x80);
  // movq 0x10(%ebx,%esi,8), %mm2
  const uint8_t movq[] = {0x0F, 0x6F, 0x54, 0xF3, 0x10};
  const SystemInstruction m = DecodeSystemInstruction(movq, sizeof movq);
  ASSERT_EQ(int(m.op), int(Op::kMovqLoad));
  EXPECT_EQ(m.reg, 2);
  EXPECT_TRUE(m.memory.has_base);
  EXPECT_EQ(m.memory.base, 3);
  EXPECT_TRUE(m.memory.has_index);
  EXPECT_EQ(m.memory.index, 6);
  EXPECT_EQ(m.memory.scale_shift, 3);
  EXPECT_EQ(m.memory.displacement, 0x10);
  // sidt -6(%ebp)
  const uint8_t sidt[] = {0x0F, 0x01, 0x4D, 0xFA};
  const SystemInstruction s = DecodeSystemInstruction(sidt, sizeof sidt);
  ASSERT_EQ(int(s.op), int(Op::kSidt));
  EXPECT_EQ(s.memory.base, 5);
  EXPECT_FALSE(s.memory.has_index);
  EXPECT_EQ(s.memory.displacement, -6);
}

// The prefixes in front of an encoding the emulator cannot translate, and the
// ends of what the processor decodes (15 bytes, the bytes available).
TEST(SystemInstruction, UntranslatableWithPrefixes) {
  struct Untranslatable {
    std::vector<uint8_t> bytes;
    bool stops;
  };
  std::vector<uint8_t> thirteen(13, 0x2E), fourteen(14, 0x2E);
  thirteen.insert(thirteen.end(), {0xFF, 0xE8});
  fourteen.insert(fourteen.end(), {0xFF, 0xE8});
  const Untranslatable cases[] = {
      {{0xFF, 0xE8}, true},                    // ljmp *%eax: no memory operand
      {{0x66, 0xFF, 0xD8}, true},              // lcall *%ax
      {{0xFF, 0xE0}, false},                   // jmp *%eax
      {{0xFF, 0x28}, false},                   // ljmp *(%eax)
      {{0xF0, 0x39, 0x08}, true},              // lock cmp %ecx, (%eax)
      {{0x2E, 0xF0, 0xA6}, true},              // lock cmpsb, after a segment prefix
      {{0xF0, 0x39}, false},                   // cut short before its ModRM byte
      {{0xF0, 0x83, 0x38, 0x01}, true},        // lock cmpl $1, (%eax)
      {{0xF0, 0x83, 0x00, 0x01}, false},       // lock addl $1, (%eax)
      {{0xF0, 0x0F, 0xAB, 0xC8}, true},        // lock bts %ecx, %eax
      {{0xF0, 0x0F, 0xAB, 0x08}, false},       // lock bts %ecx, (%eax)
      {{0xF0, 0x0F, 0xBA, 0xE8, 0x01}, true},  // lock bts $1, %eax
      {{0x0F, 0xAB, 0xC8}, false},             // bts %ecx, %eax
      {thirteen, true},                        // 15 bytes
      {fourteen, false},                       // 16: the processor stops at 15
      {{0xFF}, false},
  };
  for (const Untranslatable& c : cases) {
    EXPECT_EQ(UntranslatableInstruction(c.bytes.data(), c.bytes.size()) != nullptr, c.stops)
        << Text(c.bytes);
  }
}

}  // namespace
}  // namespace sim::engine
