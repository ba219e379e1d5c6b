// The services of the memory-init table that are complete in themselves.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "meminit_services/services.h"
#include "sim/testing/module_world.h"
#include "sim/testing/trace_query.h"

namespace peim {
namespace {

// Calls the services directly and compares the PCI address arithmetic and the fills with literal
// tables. The debug print and delay tests also build a ModuleWorld and read its trace, which shows
// the hardware accesses a call made. The last test calls through inline assembly, because a plain
// C++ call could not show which scratch registers survive.
TEST(PciAddressServices, ConfigurationAddressAndWindowOffset) {
  struct Case {
    uint8_t bus, device, function, reg;
    uint32_t cf8;
    uint32_t ecam;
  } cases[] = {
      {0, 31, 4, 0x20, 0x8000FC20, 0x000FC020},
      {0, 0, 0, 0, 0x80000000, 0x00000000},
      {0xFF, 31, 7, 0xFF, 0x80FFFFFF, 0x0FFFF0FF},
      // Device and function are masked in the configuration address only; in
      // the window offset they carry into the next field.
      {0, 32, 0, 0, 0x80000000, 0x00100000},
      {0, 0, 8, 0, 0x80000000, 0x00008000},
      {1, 0x3F, 0x0F, 4, 0x8001FF04, 0x00307004},
  };
  // The first row traced: 31 << 11 is 0xF800 and 4 << 8 is 0x400, which with 0x20 and bit 31 give
  // 0x8000FC20; the window offset is (31 * 8 + 4) * 4096 + 0x20 = 0xFC020.
  for (const Case& c : cases) {
    EXPECT_EQ(SvcPciCf8Address(c.bus, c.device, c.function, c.reg), c.cf8)
        << int(c.bus) << ":" << int(c.device) << "." << int(c.function);
    EXPECT_EQ(SvcPciEcamOffset(c.bus, c.device, c.function, c.reg), c.ecam)
        << int(c.bus) << ":" << int(c.device) << "." << int(c.function);
  }
}

TEST(FillServices, ElementCountsAndNothingBeyond) {
  struct Case {
    int width;  // 1: SvcMemFill, 2: SvcFill16, 4: SvcFill32
    uint32_t count;
    uint32_t value;
    std::vector<uint8_t> written;
  } cases[] = {
      {2, 3, 0x1234, {0x34, 0x12, 0x34, 0x12, 0x34, 0x12}},
      {2, 2, 0xABCD5678, {0x78, 0x56, 0x78, 0x56}},  // the low 16 bits only
      {2, 1, 0xBEEF, {0xEF, 0xBE}},
      {2, 0, 0x1234, {}},
      {4, 2, 0x11223344, {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11}},
      {4, 0, 0x11223344, {}},
      {1, 3, 0xFF, {0xFF, 0xFF, 0xFF}},
      {1, 0, 0xFF, {}},
  };
  for (const Case& c : cases) {
    // Odd start: the services must not assume alignment.
    uint8_t buffer[20];
    // The pattern marks untouched bytes, so a write before the start or past the count fails the
    // whole-buffer comparison.
    memset(buffer, 0xA5, sizeof buffer);
    uint8_t* at = buffer + 1;
    void* result = nullptr;
    if (c.width == 1) result = SvcMemFill(at, c.count, uint8_t(c.value));
    if (c.width == 2) result = SvcFill16(at, c.count, uint16_t(c.value));
    if (c.width == 4) result = SvcFill32(at, c.count, c.value);
    EXPECT_EQ(result, at);
    std::vector<uint8_t> expected(sizeof buffer, 0xA5);
    std::copy(c.written.begin(), c.written.end(), expected.begin() + 1);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + sizeof buffer), expected)
        << "width " << c.width << " count " << c.count;
  }
}

TEST(SvcDebugPrint, AnyLengthReturnsAndChangesNothing) {
  sim::ModuleWorld world;
  for (size_t length :
       {size_t(0), size_t(1), size_t(199), size_t(200), size_t(201), size_t(5000)}) {
    const std::string text(length, 'x');
    std::string copy = text;
    SvcDebugPrint(copy.c_str());
    EXPECT_EQ(copy, text) << length;
  }
  SvcDebugPrint(nullptr);
  EXPECT_TRUE(world.machine.trace().entries().empty()) << "no output of any kind";
}

TEST(SvcIoDelay, OneReadOfPort99) {
  sim::ModuleWorld world;
  // Drops anything recorded while the world was built, so the count below covers the delay alone.
  world.machine.trace().Clear();
  SvcIoDelay();
  const auto& entries = world.machine.trace().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, sim::AccessKind::kPortRead);
  EXPECT_EQ(entries[0].address, 0x99u);
  EXPECT_EQ(entries[0].width, 1u);
}

// The caller's EAX, ECX and EDX survive the call, as the table's callers
// expect of this service.
TEST(SvcIoDelay, PreservesTheScratchRegisters) {
  sim::ModuleWorld world;
  premem::MemoryInitIoDelay* delay = &SvcIoDelay;
  uint32_t eax = 0x5A5AA5A5, ecx = 0x11111111, edx = 0x22222222;
  // EBP holds the old stack pointer while ESP is rounded down to 16 bytes for the call; the callee
  // must preserve EBP, so ESP can be restored from it. The read-write operands make the compiler
  // take all three values back from the registers afterwards.
  asm volatile(
      "pushl %%ebp\n\t"
      "movl %%esp, %%ebp\n\t"
      "andl $-16, %%esp\n\t"
      "call *%%esi\n\t"
      "movl %%ebp, %%esp\n\t"
      "popl %%ebp\n\t"
      : "+a"(eax), "+c"(ecx), "+d"(edx)
      : "S"(delay)
      : "memory", "cc");
  // A port read returns its byte in AL, so without saving EAX the low byte 0xA5 could be lost.
  EXPECT_EQ(eax, 0x5A5AA5A5u);
  EXPECT_EQ(ecx, 0x11111111u);
  EXPECT_EQ(edx, 0x22222222u);
}

}  // namespace
}  // namespace peim
