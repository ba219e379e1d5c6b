// The memory functions the compiler may emit calls to (structure copies,
// zero-fills). Byte loops, compiled so that the compiler cannot recognise
// them as the very functions they define and call themselves.
#include <stddef.h>
#include <stdint.h>

#define PREMEM_RUNTIME extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns")))

PREMEM_RUNTIME void* memcpy(void* destination, const void* source, size_t count) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  for (size_t i = 0; i < count; ++i) d[i] = s[i];
  return destination;
}

PREMEM_RUNTIME void* memmove(void* destination, const void* source, size_t count) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  if (d < s) {
    for (size_t i = 0; i < count; ++i) d[i] = s[i];
  } else {
    for (size_t i = count; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return destination;
}

PREMEM_RUNTIME void* memset(void* destination, int value, size_t count) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  for (size_t i = 0; i < count; ++i) d[i] = static_cast<uint8_t>(value);
  return destination;
}

PREMEM_RUNTIME int memcmp(const void* a, const void* b, size_t count) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}
