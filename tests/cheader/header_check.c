/* The memory-init service table header from plain C, compiled apart from
 * the module with other compilers and flags: its layout asserts hold, and a
 * table at an odd address (where the ConfigBlockTable puts block 5) is read
 * and called through the header's types without a misaligned access (the
 * alignment sanitizer aborts on one). */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "premem/meminit_services.h"

PREMEM_LAYOUT_ASSERT(sizeof(void*) == 4);
PREMEM_LAYOUT_ASSERT(_Alignof(MemoryInitServiceTable) == 1);
PREMEM_LAYOUT_ASSERT(_Alignof(MemoryInitServices) == 1);
PREMEM_LAYOUT_ASSERT(_Alignof(SpdRangeEntry) == 1);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.read_spd) == 0x80);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, reserve_size) == 0xF0);

static uint32_t EchoSecond(uint32_t first, uint32_t second) { return first == 1 ? second : 0; }
static uint64_t Mul64x32(uint64_t value, uint32_t factor) { return value * factor; }
static uint64_t Div64x64(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
  if (remainder != NULL) *remainder = dividend % divisor;
  return dividend / divisor;
}
static uint32_t ReadSpd(uint32_t mode, uint8_t spd_address, uint8_t* buffer, const void* table_a,
                        uint32_t size_a, const void* table_b, uint32_t size_b, const void* table_c,
                        uint32_t size_c) {
  const SpdRangeEntry* ranges = (const SpdRangeEntry*)table_b;
  buffer[0] = (uint8_t)(mode + spd_address);
  return size_a == 8 && size_b == 16 && size_c == 0 && table_a != NULL && table_c == NULL &&
         ranges[1].first == 128 && ranges[1].last == 255 && ranges[1].mode_mask == 1;
}

int main(void) {
  /* Block 5 at an odd offset, as in the published table. */
  static unsigned char storage[1 + sizeof(MemoryInitServiceTable) + 3];
  MemoryInitServiceTable* table = (MemoryInitServiceTable*)(storage + 1);
  MemInitEchoSecondFn* echo = &EchoSecond;
  MemInitMul64x32Fn* mul = &Mul64x32;
  MemInitDiv64x64Fn* div = &Div64x64;
  MemInitReadSpdFn* spd = &ReadSpd;
  memcpy(storage + 1 + offsetof(MemoryInitServiceTable, services.echo_second), &echo, sizeof echo);
  memcpy(storage + 1 + offsetof(MemoryInitServiceTable, services.mul64x32), &mul, sizeof mul);
  memcpy(storage + 1 + offsetof(MemoryInitServiceTable, services.div64x64), &div, sizeof div);
  memcpy(storage + 1 + offsetof(MemoryInitServiceTable, services.read_spd), &spd, sizeof spd);
  table->header.block_id = MEMORY_INIT_SERVICE_TABLE_ID;
  table->reserve_size = MEMINIT_DEFAULT_RESERVE_SIZE;

  int failures = 0;
  failures += table->services.echo_second(1, 0xA5A5) != 0xA5A5;
  failures += table->services.mul64x32(0x40000000ull, 8) != 0x200000000ull;
  uint64_t remainder = 0;
  failures += table->services.div64x64(0x200012345ull, 0x100000, &remainder) != 0x2000;
  failures += remainder != 0x12345;
  failures += table->reserve_size != MEMINIT_DEFAULT_RESERVE_SIZE;
  failures += storage[1 + 0xF0] != (uint8_t)MEMINIT_DEFAULT_RESERVE_SIZE;

  /* Range tables as a caller writes them, the second one unaligned too. */
  static unsigned char tables[1 + 3 * sizeof(SpdRangeEntry)];
  const SpdRangeEntry a = {0, 127, 1, {0}};
  const SpdRangeEntry b[2] = {{0, 127, 1, {0}}, {128, 255, 1, {0}}};
  memcpy(tables, &a, sizeof a);
  memcpy(tables + 1 + sizeof a, b, sizeof b);
  uint8_t buffer[MEMINIT_SPD_SIZE] = {0};
  failures += table->services.read_spd(1, 0xA0, buffer, tables, sizeof a, tables + 1 + sizeof a,
                                       sizeof b, NULL, 0) != 1;
  failures += buffer[0] != 0xA1;
  return failures;
}
