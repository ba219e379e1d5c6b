// 64-bit arithmetic against the host's own 64-bit operators.
#include "foundation/arith64.h"

#include <gtest/gtest.h>

#include <vector>

namespace peim {
namespace {

// Values that sit on the edges of the two-step and the normalised division:
// powers of two and their neighbours in both halves, plus a fixed-seed
// pseudo-random spread.
std::vector<uint64_t> Values() {
  // Zero is kept as a dividend and a factor; the division test skips it as a divisor.
  std::vector<uint64_t> v = {0,
                             1,
                             2,
                             3,
                             7,
                             10,
                             1000000,
                             0xFFFFFFFF,
                             0x100000000ull,
                             0x100000001ull,
                             0x1FFFFFFFFull,
                             0x300000000ull,
                             0x7FFFFFFFFFFFFFFFull,
                             0x8000000000000000ull,
                             0xFFFFFFFFFFFFFFFFull,
                             0xFFFFFFFF00000000ull,
                             0x80000000FFFFFFFFull,
                             0x0000000180000000ull};
  // Bits 31, 35 and so on up to 63, each with both neighbours, so carries and borrows cross the
  // boundary between the 32-bit halves.
  for (int bit = 31; bit < 64; bit += 4) {
    v.push_back(1ull << bit);
    v.push_back((1ull << bit) - 1);
    v.push_back((1ull << bit) + 1);
  }
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 60; ++i) {
    // A xorshift step maps a non-zero state to a non-zero state, so the sequence cannot collapse
    // to 0, and the fixed seed makes a failure repeatable.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    v.push_back(x >> (i % 48));  // a spread of magnitudes
  }
  return v;
}

TEST(Arith64, DivisionAgreesWithTheHostOnEveryPair) {
  const std::vector<uint64_t> values = Values();
  for (uint64_t a : values) {
    for (uint64_t b : values) {
      if (b == 0) continue;
      // Reset for each pair, so a remainder that is not stored shows up instead of passing on the
      // previous result.
      uint64_t r = 0xDEAD;
      ASSERT_EQ(Div64x64(a, b, &r), a / b) << std::hex << a << " / " << b;
      ASSERT_EQ(r, a % b) << std::hex << a << " % " << b;
      ASSERT_EQ(Div64x64(a, b, nullptr), a / b);
      // A wider divisor would be cut to 32 bits by the cast and no longer match the host's
      // quotient.
      if (b <= 0xFFFFFFFF) {
        ASSERT_EQ(Div64x32(a, uint32_t(b)), a / b) << std::hex << a << " / " << b;
      }
    }
  }
}

// In the first case one shift makes the divisor 0x80000000 and the dividend 0x180000000, so the
// estimate is 3. 3 * b is 0x300000003, above a, so the quotient drops to 2 and the remainder is
// 0xFFFFFFFE. The last case is corrected from 1 to 0 in the same way, while the middle two need no
// correction.
TEST(Arith64, DivisorWithAHighHalfCorrectsAnEstimateOneTooHigh) {
  struct Case {
    uint64_t a, b, q, r;
  } cases[] = {
      {0x300000000ull, 0x100000001ull, 2, 0xFFFFFFFE},
      {0xFFFFFFFFFFFFFFFFull, 0x100000001ull, 0xFFFFFFFF, 0},
      {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 1, 0},
      {0x100000000ull, 0x100000001ull, 0, 0x100000000ull},
  };
  for (const Case& c : cases) {
    uint64_t r = 0;
    EXPECT_EQ(Div64x64(c.a, c.b, &r), c.q) << std::hex << c.a << " / " << c.b;
    EXPECT_EQ(r, c.r);
  }
}

TEST(Arith64, MultiplicationKeepsTheLow64Bits) {
  const std::vector<uint64_t> values = Values();
  for (uint64_t a : values) {
    for (uint64_t b : values) {
      ASSERT_EQ(Mul64x64(a, b), a * b);
      // The cast drops the high half of b, so values that differ only there repeat the same
      // product; the expected side is still computed in 64 bits.
      ASSERT_EQ(Mul64x32(a, uint32_t(b)), a * uint32_t(b));
    }
  }
}

// A count of 68 acts as 4, turning 0xF0 into 0xF00 and 0xF, and 64 acts as 0. Without the mask in
// the shift functions such counts would be undefined in C++.
TEST(Arith64, ShiftsTakeTheCountModulo64) {
  struct Case {
    uint64_t value;
    uint32_t count;
    uint64_t left, right;
  } cases[] = {
      {1, 64, 1, 1},
      {1, 32, 0x100000000ull, 0},
      {0x8000000000000001ull, 1, 2, 0x4000000000000000ull},  // logical right shift
      {0x8000000000000000ull, 63, 0, 1},
      {0xF0, 68, 0xF00, 0xF},
      {0x123456789ABCDEF0ull, 0, 0x123456789ABCDEF0ull, 0x123456789ABCDEF0ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShiftLeft64(c.value, c.count), c.left) << c.count;
    EXPECT_EQ(ShiftRight64(c.value, c.count), c.right) << c.count;
  }
}

// Zero needs its own row because the compiler's bit-count builtins are undefined for it. For 48,
// binary 110000, the set bits are 5 and 4, so the power of two below it is 32.
TEST(Arith64, BitScans) {
  struct Case {
    uint32_t value;
    int32_t highest, lowest;
    uint32_t floor;
  } cases[] = {
      {0, -1, -1, 0},
      {1, 0, 0, 1},
      {48, 5, 4, 32},
      {0x80000000, 31, 31, 0x80000000},
      {0xFFFFFFFF, 31, 0, 0x80000000},
      {0x00010100, 16, 8, 0x10000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HighestSetBit32(c.value), c.highest) << c.value;
    EXPECT_EQ(LowestSetBit32(c.value), c.lowest) << c.value;
    EXPECT_EQ(PowerOfTwoFloor32(c.value), c.floor) << c.value;
  }
}

}  // namespace
}  // namespace peim
