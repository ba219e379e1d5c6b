// 64-bit division, multiplication and shifts without runtime helpers.
#include "foundation/arith64.h"

namespace peim {

namespace {

uint32_t High(uint64_t v) { return uint32_t(v >> 32); }
uint32_t Low(uint64_t v) { return uint32_t(v); }

// (high:low) / divisor for high < divisor, so the quotient fits in 32 bits:
// the low step of a two-step division, done by shift and subtract so that no
// 64-bit division is ever emitted.
uint32_t DivideStep(uint32_t high, uint32_t low, uint32_t divisor, uint32_t* remainder) {
  uint32_t r = high;
  uint32_t q = 0;
  for (int bit = 31; bit >= 0; --bit) {
    bool carry = (r & 0x80000000u) != 0;
    r = (r << 1) | ((low >> bit) & 1);
    q <<= 1;
    if (carry || r >= divisor) {
      r -= divisor;
      q |= 1;
    }
  }
  *remainder = r;
  return q;
}

uint64_t Div64x32Remainder(uint64_t a, uint32_t b, uint32_t* remainder) {
  uint32_t q_high = High(a) / b;
  uint32_t r_high = High(a) % b;
  uint32_t q_low = DivideStep(r_high, Low(a), b, remainder);
  return (uint64_t(q_high) << 32) | q_low;
}

}  // namespace

uint64_t Mul64x64(uint64_t a, uint64_t b) { return a * b; }

uint64_t Mul64x32(uint64_t a, uint32_t b) { return a * b; }

uint64_t Div64x32(uint64_t a, uint32_t b) {
  uint32_t unused;
  return Div64x32Remainder(a, b, &unused);
}

uint64_t Div64x64(uint64_t a, uint64_t b, uint64_t* remainder) {
  if (High(b) == 0) {
    uint32_t r;
    uint64_t q = Div64x32Remainder(a, Low(b), &r);
    if (remainder != nullptr) *remainder = r;
    return q;
  }
  // Normalise the divisor to 32 bits; the estimate is then at most one too
  // high.
  uint64_t shifted_a = a;
  uint64_t shifted_b = b;
  while (High(shifted_b) != 0) {
    shifted_a >>= 1;
    shifted_b >>= 1;
  }
  uint32_t unused;
  uint32_t q = Low(Div64x32Remainder(shifted_a, Low(shifted_b), &unused));
  // q * b as a 96-bit product: overflow when its top 32 bits are not zero.
  uint64_t low_part = uint64_t(q) * Low(b);
  uint64_t high_part = uint64_t(q) * High(b) + High(low_part);
  bool overflow = High(high_part) != 0;
  uint64_t product = (high_part << 32) | Low(low_part);
  if (overflow || product > a) {
    --q;
    product -= b;
  }
  if (remainder != nullptr) *remainder = a - product;
  return q;
}

uint64_t ShiftLeft64(uint64_t value, uint32_t count) { return value << (count & 63); }

uint64_t ShiftRight64(uint64_t value, uint32_t count) { return value >> (count & 63); }

int32_t HighestSetBit32(uint32_t value) {
  if (value == 0) return -1;
  return 31 - __builtin_clz(value);
}

int32_t LowestSetBit32(uint32_t value) {
  if (value == 0) return -1;
  return __builtin_ctz(value);
}

uint32_t PowerOfTwoFloor32(uint32_t value) {
  if (value == 0) return 0;
  return 1u << HighestSetBit32(value);
}

}  // namespace peim
