// The target backend of the facade: each function is the instruction itself.
// IA-32, flat 32-bit protected mode, executing in place: no data of its own.
#include "hw.h"

namespace hw {

uint8_t PortRead8(uint16_t port) {
  uint8_t value;
  __asm__ __volatile__("inb %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

uint16_t PortRead16(uint16_t port) {
  uint16_t value;
  __asm__ __volatile__("inw %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

uint32_t PortRead32(uint16_t port) {
  uint32_t value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void PortWrite8(uint16_t port, uint8_t value) {
  __asm__ __volatile__("outb %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void PortWrite16(uint16_t port, uint16_t value) {
  __asm__ __volatile__("outw %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void PortWrite32(uint16_t port, uint32_t value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

// One move of the access's width through a register; the asm keeps the
// compiler from merging, splitting or eliding it.
uint8_t MmioRead8(uint32_t address) {
  uint8_t value;
  __asm__ __volatile__("movb (%1), %0" : "=q"(value) : "r"(address) : "memory");
  return value;
}

uint16_t MmioRead16(uint32_t address) {
  uint16_t value;
  __asm__ __volatile__("movw (%1), %0" : "=r"(value) : "r"(address) : "memory");
  return value;
}

uint32_t MmioRead32(uint32_t address) {
  uint32_t value;
  __asm__ __volatile__("movl (%1), %0" : "=r"(value) : "r"(address) : "memory");
  return value;
}

void MmioWrite8(uint32_t address, uint8_t value) {
  __asm__ __volatile__("movb %0, (%1)" : : "q"(value), "r"(address) : "memory");
}

void MmioWrite16(uint32_t address, uint16_t value) {
  __asm__ __volatile__("movw %0, (%1)" : : "r"(value), "r"(address) : "memory");
}

void MmioWrite32(uint32_t address, uint32_t value) {
  __asm__ __volatile__("movl %0, (%1)" : : "r"(value), "r"(address) : "memory");
}

// The 8-byte forms go through MM0 so that the device sees one 8-byte
// transaction. MM0 aliases the x87 stack, so its content is saved and
// restored and EMMS leaves the x87 state usable.
uint64_t MmioRead64(uint32_t address) {
  uint64_t saved;
  uint64_t value;
  __asm__ __volatile__(
      "movq %%mm0, %0\n\t"
      "movq (%2), %%mm0\n\t"
      "movq %%mm0, %1\n\t"
      "movq %0, %%mm0\n\t"
      "emms"
      : "=m"(saved), "=m"(value)
      : "r"(address)
      : "memory");
  return value;
}

void MmioWrite64(uint32_t address, uint64_t value) {
  uint64_t saved;
  __asm__ __volatile__(
      "movq %%mm0, %0\n\t"
      "movq %2, %%mm0\n\t"
      "movq %%mm0, (%1)\n\t"
      "movq %0, %%mm0\n\t"
      "emms"
      : "=m"(saved)
      : "r"(address), "m"(value)
      : "memory");
}

uint64_t MsrRead(uint32_t index) {
  uint32_t low;
  uint32_t high;
  __asm__ __volatile__("rdmsr" : "=a"(low), "=d"(high) : "c"(index) : "memory");
  return uint64_t{high} << 32 | low;
}

void MsrWrite(uint32_t index, uint64_t value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(index), "a"(static_cast<uint32_t>(value)),
                         "d"(static_cast<uint32_t>(value >> 32))
                       : "memory");
}

void Cpuid(uint32_t leaf, CpuidResult* result) {
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
  // ECX is deliberately not loaded: no leaf this module uses has sub-leaves.
  __asm__ __volatile__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(leaf));
  result->eax = eax;
  result->ebx = ebx;
  result->ecx = ecx;
  result->edx = edx;
}

uint64_t ReadTsc() {
  uint32_t low;
  uint32_t high;
  __asm__ __volatile__("rdtsc" : "=a"(low), "=d"(high));
  return uint64_t{high} << 32 | low;
}

void Pause() { __asm__ __volatile__("pause" ::: "memory"); }

bool Rdrand32(uint32_t* value) {
  uint32_t random;
  uint8_t carry;
  __asm__ __volatile__("rdrand %0\n\tsetc %1" : "=r"(random), "=qm"(carry) : : "cc");
  *value = random;
  return carry != 0;
}

uint32_t ReadCr4() {
  uint32_t value;
  __asm__ __volatile__("movl %%cr4, %0" : "=r"(value) : : "memory");
  return value;
}

void WriteCr4(uint32_t value) { __asm__ __volatile__("movl %0, %%cr4" : : "r"(value) : "memory"); }

uint32_t Getsec(uint32_t leaf, uint32_t index) {
  uint32_t eax = leaf;
  // GETSEC is 0F 37; EAX selects the leaf, EBX the index.
  __asm__ __volatile__(".byte 0x0f, 0x37" : "+a"(eax) : "b"(index) : "memory");
  return eax;
}

void Sidt(uint8_t descriptor[6]) {
  __asm__ __volatile__("sidt (%0)" : : "r"(descriptor) : "memory");
}

__attribute__((noinline, noipa)) void AccessBarrier() { __asm__ __volatile__("" ::: "memory"); }

}  // namespace hw
