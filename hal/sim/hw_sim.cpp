// The sim backend of the facade: every access goes, unchanged in width, to
// the current simulated machine.
#include "hw.h"
#include "sim/machine/machine.h"

namespace hw {
namespace {

sim::Machine& Current(const char* access, uint64_t address) {
  sim::Machine* machine = sim::CurrentMachine();
  if (machine == nullptr) sim::NoCurrentMachine(access, address);
  return *machine;
}

}  // namespace

uint8_t PortRead8(uint16_t port) {
  return static_cast<uint8_t>(Current("PortRead8", port).PortRead(port, 1));
}
uint16_t PortRead16(uint16_t port) {
  return static_cast<uint16_t>(Current("PortRead16", port).PortRead(port, 2));
}
uint32_t PortRead32(uint16_t port) {
  return static_cast<uint32_t>(Current("PortRead32", port).PortRead(port, 4));
}
void PortWrite8(uint16_t port, uint8_t value) {
  Current("PortWrite8", port).PortWrite(port, 1, value);
}
void PortWrite16(uint16_t port, uint16_t value) {
  Current("PortWrite16", port).PortWrite(port, 2, value);
}
void PortWrite32(uint16_t port, uint32_t value) {
  Current("PortWrite32", port).PortWrite(port, 4, value);
}

uint8_t MmioRead8(uint32_t address) {
  return static_cast<uint8_t>(Current("MmioRead8", address).MmioRead(address, 1));
}
uint16_t MmioRead16(uint32_t address) {
  return static_cast<uint16_t>(Current("MmioRead16", address).MmioRead(address, 2));
}
uint32_t MmioRead32(uint32_t address) {
  return static_cast<uint32_t>(Current("MmioRead32", address).MmioRead(address, 4));
}
uint64_t MmioRead64(uint32_t address) {
  return Current("MmioRead64", address).MmioRead(address, 8);
}
void MmioWrite8(uint32_t address, uint8_t value) {
  Current("MmioWrite8", address).MmioWrite(address, 1, value);
}
void MmioWrite16(uint32_t address, uint16_t value) {
  Current("MmioWrite16", address).MmioWrite(address, 2, value);
}
void MmioWrite32(uint32_t address, uint32_t value) {
  Current("MmioWrite32", address).MmioWrite(address, 4, value);
}
void MmioWrite64(uint32_t address, uint64_t value) {
  Current("MmioWrite64", address).MmioWrite(address, 8, value);
}

uint64_t MsrRead(uint32_t index) { return Current("MsrRead", index).MsrRead(index); }
void MsrWrite(uint32_t index, uint64_t value) { Current("MsrWrite", index).MsrWrite(index, value); }

void Cpuid(uint32_t leaf, CpuidResult* result) {
  uint32_t regs[4];
  // The machine fills the array in the order EAX, EBX, ECX, EDX, which is also the member order of
  // CpuidResult.
  Current("Cpuid", leaf).Cpuid(leaf, regs);
  *result = {regs[0], regs[1], regs[2], regs[3]};
}

// A busy wait's two instructions, tens of thousands a boot: no frame.
uint64_t ReadTsc() {
  sim::Machine* machine = sim::CurrentMachine();
  if (__builtin_expect(machine == nullptr, 0)) return sim::NoCurrentMachine("ReadTsc", 0);
  return machine->ReadTsc();
}
void Pause() {
  sim::Machine* machine = sim::CurrentMachine();
  if (__builtin_expect(machine == nullptr, 0)) {
    sim::NoCurrentMachine("Pause", 0);
    return;
  }
  machine->Pause();
}
bool Rdrand32(uint32_t* value) { return Current("Rdrand32", 0).Rdrand32(value); }

uint32_t ReadCr4() { return Current("ReadCr4", 4).ReadCr4(); }
void WriteCr4(uint32_t value) { Current("WriteCr4", value).WriteCr4(value); }
uint32_t Getsec(uint32_t leaf, uint32_t index) {
  return Current("Getsec", leaf).Getsec(leaf, index);
}

void Sidt(uint8_t descriptor[6]) { Current("Sidt", 0).Sidt(descriptor); }

#if defined(__clang__)
// clang (the fuzz build) has no noipa; the asm's memory clobber keeps the
// out-of-line body opaque to it.
__attribute__((noinline)) void AccessBarrier() { __asm__ __volatile__("" ::: "memory"); }
#else
__attribute__((noinline, noipa)) void AccessBarrier() { __asm__ __volatile__("" ::: "memory"); }
#endif

}  // namespace hw
