// Memory and string operations (the module has no runtime library).
#include "foundation/memory_ops.h"

namespace peim {

namespace {

// Dword moves first, then the remaining bytes. Loads and stores go through
// byte-exact pointers so that unaligned buffers are fine on IA-32.
void CopyForward(uint8_t* d, const uint8_t* s, uint32_t length) {
  uint32_t dwords = length / 4;
  for (uint32_t i = 0; i < dwords; ++i) {
    // The whole dword is loaded before it is stored, so a source only one byte above the
    // destination is still read before being overwritten.
    uint32_t v;
    __builtin_memcpy(&v, s, 4);
    __builtin_memcpy(d, &v, 4);
    d += 4;
    s += 4;
  }
  for (uint32_t i = 0; i < length % 4; ++i) *d++ = *s++;
}

}  // namespace

void* MemCopy(void* destination, const void* source, uint32_t length) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  if (length == 0 || d == s) return destination;
  uintptr_t da = reinterpret_cast<uintptr_t>(d);
  uintptr_t sa = reinterpret_cast<uintptr_t>(s);
  // Subtracting 1 compares the last source byte and keeps a range ending at the top address from
  // wrapping to 0. With source 0 and length 16, destination 4 fails the test (15 >= 4) and is
  // copied backward.
  if (sa >= da || sa + length - 1 < da) {
    CopyForward(d, s, length);
    return destination;
  }
  // The destination starts inside the source: copy from the last byte down.
  for (uint32_t i = length; i > 0; --i) d[i - 1] = s[i - 1];
  return destination;
}

void* MemZero(void* buffer, uint32_t length) {
  uint8_t* b = static_cast<uint8_t*>(buffer);
  const uint32_t zero = 0;
  for (uint32_t i = 0; i < length / 4; ++i, b += 4) __builtin_memcpy(b, &zero, 4);
  for (uint32_t i = 0; i < length % 4; ++i) *b++ = 0;
  return buffer;
}

void* MemFill(void* buffer, uint32_t length, uint8_t value) {
  uint8_t* b = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < length; ++i) b[i] = value;
  return buffer;
}

int32_t MemCompare(const void* a, const void* b, uint32_t length) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (uint32_t i = 0; i < length; ++i) {
    if (x[i] != y[i]) return int32_t(x[i]) - int32_t(y[i]);
  }
  return 0;
}

// GUIDs as four dwords: 64-bit locals made these functions realign their
// frames to 8 bytes (the stack is kept 4-byte aligned).
pi::Guid* GuidCopy(pi::Guid* destination, const pi::Guid* source) {
  CopyForward(reinterpret_cast<uint8_t*>(destination), reinterpret_cast<const uint8_t*>(source),
              sizeof(pi::Guid));
  return destination;
}

bool GuidEqual(const pi::Guid* a, const pi::Guid* b) {
  const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
  for (uint32_t i = 0; i < sizeof(pi::Guid); i += 4) {
    uint32_t u;
    uint32_t v;
    __builtin_memcpy(&u, x + i, 4);
    __builtin_memcpy(&v, y + i, 4);
    if (u != v) return false;
  }
  return true;
}

uint32_t AsciiLength(const char* string) {
  uint32_t n = 0;
  while (string[n] != 0) ++n;
  return n;
}

int32_t AsciiCompareN(const char* a, const char* b, uint32_t n) {
  if (n == 0) return 0;
  // Stopping at n == 1 leaves both pointers on the last permitted character, which the subtraction
  // below then compares.
  while (*a != 0 && *a == *b && n > 1) {
    ++a;
    ++b;
    --n;
  }
  return int32_t(int8_t(*a)) - int32_t(int8_t(*b));
}

}  // namespace peim
