// The hardware facade: the only way module code touches the machine.
//
// Each function performs exactly one access of its stated width (the 64-bit
// MMIO forms are single 8-byte transactions). Two backends implement this
// header and the build links exactly one of them: hal/target (inline assembly,
// the real instructions) and hal/sim (forwards every access, unchanged in
// width, to the simulated machine). Module code never knows which one it has.
#pragma once

#include <stdint.h>

namespace hw {

uint8_t PortRead8(uint16_t port);
uint16_t PortRead16(uint16_t port);
uint32_t PortRead32(uint16_t port);
void PortWrite8(uint16_t port, uint8_t value);
void PortWrite16(uint16_t port, uint16_t value);
void PortWrite32(uint16_t port, uint32_t value);

uint8_t MmioRead8(uint32_t address);
uint16_t MmioRead16(uint32_t address);
uint32_t MmioRead32(uint32_t address);
uint64_t MmioRead64(uint32_t address);  // one 8-byte read (MMX on the target)
void MmioWrite8(uint32_t address, uint8_t value);
void MmioWrite16(uint32_t address, uint16_t value);
void MmioWrite32(uint32_t address, uint32_t value);
void MmioWrite64(uint32_t address, uint64_t value);  // one 8-byte write

uint64_t MsrRead(uint32_t index);
void MsrWrite(uint32_t index, uint64_t value);

struct CpuidResult {
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
};
// CPUID with EAX = leaf; ECX is not loaded (no sub-leaf).
void Cpuid(uint32_t leaf, CpuidResult* result);

uint64_t ReadTsc();
void Pause();

// One RDRAND attempt; returns the carry flag, stores the delivered value.
bool Rdrand32(uint32_t* value);

uint32_t ReadCr4();
void WriteCr4(uint32_t value);
// GETSEC with EAX = leaf and EBX = index; returns the EAX it delivers.
// Only valid while CR4 bit 14 (SMXE) is set.
uint32_t Getsec(uint32_t leaf, uint32_t index);

// SIDT into a 6-byte buffer: 2-byte limit, then 4-byte base.
void Sidt(uint8_t descriptor[6]);

// Ordering point between the code and the device: an out-of-line empty
// function the compiler may neither see through nor inline.
void AccessBarrier();

}  // namespace hw
