// Memory and string operations.
#include "foundation/memory_ops.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace peim {
namespace {

// A page that faults on any access: an operation that must touch no memory
// is handed pointers into it.
class NoAccessPage {
 public:
  NoAccessPage() {
    size_ = size_t(sysconf(_SC_PAGESIZE));
    page_ = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~NoAccessPage() { munmap(page_, size_); }
  uint8_t* at(size_t offset) const { return static_cast<uint8_t*>(page_) + offset; }
  bool ok() const { return page_ != MAP_FAILED; }

 private:
  size_t size_;
  void* page_;
};

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(0x10 + i);
  return v;
}

TEST(MemCopy, OverlappingRangesReceiveTheSourceAsItWasInBothDirections) {
  // {destination offset, source offset, length} inside one 40-byte buffer;
  // odd offsets and lengths exercise the dword and byte parts.
  struct Case {
    size_t dst, src, len;
  } cases[] = {
      {4, 0, 16},  // destination inside the source, above its start: backward
      {1, 0, 23},  {3, 2, 7},  {0, 4, 16},   // destination below the source: forward
      {0, 1, 23},  {5, 9, 30}, {20, 0, 20},  // adjacent, no overlap
      {0, 20, 20},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer = Pattern(40);
    std::vector<uint8_t> expected = buffer;
    memmove(expected.data() + c.dst, expected.data() + c.src, c.len);
    void* result = MemCopy(buffer.data() + c.dst, buffer.data() + c.src, c.len);
    EXPECT_EQ(result, buffer.data() + c.dst);
    EXPECT_EQ(buffer, expected) << "dst " << c.dst << " src " << c.src << " len " << c.len;
  }
}

TEST(MemCopy, ZeroLengthOrEqualPointersTouchNoMemory) {
  NoAccessPage page;
  ASSERT_TRUE(page.ok());
  uint8_t local[4] = {};
  EXPECT_EQ(MemCopy(page.at(0), page.at(16), 0), page.at(0));
  EXPECT_EQ(MemCopy(page.at(8), page.at(8), 64), page.at(8));
  EXPECT_EQ(MemCopy(local, page.at(0), 0), local);
}

TEST(MemZeroAndFill, CoverExactlyTheirLength) {
  for (uint32_t len : {0u, 1u, 3u, 4u, 7u, 13u}) {
    std::vector<uint8_t> b(20, 0xEE);
    EXPECT_EQ(MemZero(b.data() + 1, len), b.data() + 1);
    std::vector<uint8_t> expected(20, 0xEE);
    memset(expected.data() + 1, 0, len);
    EXPECT_EQ(b, expected) << len;

    std::vector<uint8_t> f(20, 0);
    EXPECT_EQ(MemFill(f.data() + 2, len, 0xA5), f.data() + 2);  // (buffer, length, value)
    std::vector<uint8_t> filled(20, 0);
    memset(filled.data() + 2, 0xA5, len);
    EXPECT_EQ(f, filled) << len;
  }
}

TEST(MemCompare, DifferenceOfTheFirstDifferingBytesAsUnsigned) {
  const uint8_t a[] = {1, 2, 0xF0, 4};
  const uint8_t b[] = {1, 2, 0x10, 0};
  EXPECT_EQ(MemCompare(a, a, 4), 0);
  EXPECT_EQ(MemCompare(a, b, 2), 0);
  EXPECT_EQ(MemCompare(a, b, 4), 0xF0 - 0x10);
  EXPECT_EQ(MemCompare(b, a, 3), 0x10 - 0xF0);
}

TEST(Guid, CopyAndEqualCompareAllSixteenBytes) {
  const pi::Guid g = {0x54C61C94, 0x287D, 0x4DC5, {0x99, 0xD5, 0xD3, 0x8D, 0x1A, 0x53, 0xAE, 0x6B}};
  // Unaligned on purpose: the GUIDs inside records are not always aligned.
  alignas(8) uint8_t raw[40] = {};
  auto* copy = reinterpret_cast<pi::Guid*>(raw + 4);
  EXPECT_EQ(GuidCopy(copy, &g), copy);
  EXPECT_EQ(memcmp(copy, &g, 16), 0);
  EXPECT_TRUE(GuidEqual(copy, &g));
  for (int byte = 0; byte < 16; ++byte) {
    pi::Guid other = g;
    reinterpret_cast<uint8_t*>(&other)[byte] ^= 0x80;
    EXPECT_FALSE(GuidEqual(&other, &g)) << byte;
  }
}

TEST(Ascii, LengthAndCompareN) {
  EXPECT_EQ(AsciiLength(""), 0u);
  EXPECT_EQ(AsciiLength("Yarrin ULT"), 10u);
  struct Case {
    const char* a;
    const char* b;
    uint32_t n;
    int32_t result;
  } cases[] = {
      {"abc", "xyz", 0, 0},  // nothing compared
      {"abc", "abd", 1, 0},  // only the first characters
      {"abc", "xbc", 1, 'a' - 'x'},  {"abc", "abd", 2, 0},
      {"abc", "abd", 3, 'c' - 'd'},  {"abc", "abc", 100, 0},  // stops at the terminator
      {"ab", "abc", 3, -'c'},        {"abc", "ab", 3, 'c'},
      {"\x80", "\x01", 1, -128 - 1},  // signed 8-bit characters
      {"a\xFF", "a\x01", 2, -1 - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiCompareN(c.a, c.b, c.n), c.result) << c.a << " / " << c.b << " n " << c.n;
  }
}

}  // namespace
}  // namespace peim
