// The services that forward to the module's primitives, and the small ones
// that are complete in themselves.
#include "foundation/arith64.h"
#include "foundation/cpu.h"
#include "foundation/memory_ops.h"
#include "foundation/register_access.h"
#include "foundation/registers/legacy_io.h"
#include "meminit_services/services.h"

namespace peim {

uint8_t SvcPortIn8(uint32_t port) { return PortIn8(uint16_t(port)); }
uint16_t SvcPortIn16(uint32_t port) { return PortIn16(uint16_t(port)); }
uint32_t SvcPortIn32(uint32_t port) { return PortIn32(uint16_t(port)); }
uint8_t SvcPortOut8(uint32_t port, uint8_t value) { return PortOut8(uint16_t(port), value); }
uint16_t SvcPortOut16(uint32_t port, uint16_t value) { return PortOut16(uint16_t(port), value); }
uint32_t SvcPortOut32(uint32_t port, uint32_t value) { return PortOut32(uint16_t(port), value); }

uint8_t SvcRegRead8(uint32_t address) { return RegRead8(address); }
uint16_t SvcRegRead16(uint32_t address) { return RegRead16(address); }
uint32_t SvcRegRead32(uint32_t address) { return RegRead32(address); }
uint64_t SvcRegRead64(uint32_t address) { return RegRead64(address); }
uint8_t SvcRegWrite8(uint32_t address, uint8_t value) { return RegWrite8(address, value); }
uint16_t SvcRegWrite16(uint32_t address, uint16_t value) { return RegWrite16(address, value); }
uint32_t SvcRegWrite32(uint32_t address, uint32_t value) { return RegWrite32(address, value); }
uint64_t SvcRegWrite64(uint32_t address, uint64_t value) { return RegWrite64(address, value); }

uint32_t SvcPciCf8Address(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) {
  return 0x80000000u | (uint32_t(bus) << 16) | (uint32_t(device & 0x1F) << 11) |
         (uint32_t(function & 0x07) << 8) | reg;
}

uint32_t SvcPciEcamOffset(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) {
  return ((uint32_t(bus) * 32 + device) * 8 + function) * 4096 + reg;
}

void* SvcMemCopy(void* destination, const void* source, uint32_t length) {
  return MemCopy(destination, source, length);
}

void* SvcMemFill(void* buffer, uint32_t length, uint8_t value) {
  if (length == 0) return buffer;
  return MemFill(buffer, length, value);
}

// Pairs of elements as one 32-bit store of the doubled value, the odd one
// last as a 16-bit store. Stores go through byte-exact copies: the buffer may
// be unaligned.
void* SvcFill16(void* buffer, uint32_t count, uint16_t value) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  const uint32_t doubled = (uint32_t(value) << 16) | value;
  for (uint32_t i = 0; i < count / 2; ++i, p += 4) __builtin_memcpy(p, &doubled, 4);
  if ((count & 1) != 0) __builtin_memcpy(p, &value, 2);
  return buffer;
}

void* SvcFill32(void* buffer, uint32_t count, uint32_t value) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < count; ++i, p += 4) __builtin_memcpy(p, &value, 4);
  return buffer;
}

uint64_t SvcShiftLeft64(uint64_t value, uint32_t count) { return ShiftLeft64(value, count); }
uint64_t SvcShiftRight64(uint64_t value, uint32_t count) { return ShiftRight64(value, count); }
uint64_t SvcMul64x32(uint64_t value, uint32_t factor) { return Mul64x32(value, factor); }
uint64_t SvcDiv64x64(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
  return Div64x64(dividend, divisor, remainder);
}
uint32_t SvcRandom32() { return Rdrand32(); }

uint32_t SvcEchoSecond(uint32_t, uint32_t second) { return second; }
uint32_t SvcEchoThird(uint32_t, uint32_t, uint32_t third) { return third; }

// The string is walked to its end and nothing is printed or copied, so no
// length can overrun anything. A null string is not read.
void SvcDebugPrint(const char* string) {
  if (string == nullptr) return;
  (void)AsciiLength(string);
}

uint64_t SvcReadMsr(uint32_t index) { return ReadMsr(index); }
uint64_t SvcWriteMsr(uint32_t index, uint64_t value) { return WriteMsr(index, value); }

PREMEM_PRESERVES_ALL_REGISTERS void SvcIoDelay() { (void)Read(legacy::kDelayPort); }

}  // namespace peim
