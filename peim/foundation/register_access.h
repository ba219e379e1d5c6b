// Register access primitives: memory-mapped registers (PCI configuration
// space through the enhanced configuration window included), I/O ports and the
// PCH sideband private configuration registers. Each primitive performs
// exactly one access of its width, bracketed by the access barrier. Several of
// them are handed to the memory initialization code, so their argument order
// and results are fixed.
#pragma once

#include <stdint.h>

#include "pi/pi_types.h"

namespace peim {

// The enhanced configuration window, read from the image's constant data on
// every use. The high half is always 0.
extern const uint64_t EcamBase;

// Register 0 of bus 0, device, function.
uint32_t PciFunctionAddress(uint32_t device, uint32_t function);
// Register `reg` of bus 0, device, function.
inline uint32_t PciRegister(uint32_t device, uint32_t function, uint32_t reg) {
  return PciFunctionAddress(device, function) + reg;
}

inline constexpr uint32_t kSidebandBase = 0xFD000000;
// The sideband register at port id `port` and offset `offset`.
constexpr uint32_t PcrAddress(uint8_t port, uint16_t offset) {
  return kSidebandBase + (uint32_t(port) << 16) + offset;
}

uint8_t RegRead8(uint32_t address);
uint16_t RegRead16(uint32_t address);
uint32_t RegRead32(uint32_t address);
uint64_t RegRead64(uint32_t address);  // one 8-byte read
uint8_t RegWrite8(uint32_t address, uint8_t value);
uint16_t RegWrite16(uint32_t address, uint16_t value);
uint32_t RegWrite32(uint32_t address, uint32_t value);
uint64_t RegWrite64(uint32_t address, uint64_t value);  // one 8-byte write

// Read-modify-write forms: one read, one write, never skipped.
uint8_t RegOr8(uint32_t address, uint8_t mask);
uint8_t RegAnd8(uint32_t address, uint8_t mask);
uint16_t RegOr16(uint32_t address, uint16_t mask);
uint16_t RegAndOr16(uint32_t address, uint16_t and_mask, uint16_t or_value);
uint32_t RegOr32(uint32_t address, uint32_t mask);
uint32_t RegAnd32(uint32_t address, uint32_t mask);
uint32_t RegAndOr32(uint32_t address, uint32_t and_mask, uint32_t or_value);

uint8_t PortIn8(uint16_t port);
uint16_t PortIn16(uint16_t port);
uint32_t PortIn32(uint16_t port);
uint8_t PortOut8(uint16_t port, uint8_t value);
uint16_t PortOut16(uint16_t port, uint16_t value);
uint32_t PortOut32(uint16_t port, uint32_t value);

// Sideband port and offset read after every sideband write (posted-write
// completion).
inline constexpr uint8_t kPcrFlushPort = 0xC7;
inline constexpr uint16_t kPcrFlushOffset = 0x3418;
// The port that mirrors the PCI settings of device 31.
inline constexpr uint8_t kPcrMirrorPort = 0xEF;

// EFI_INVALID_PARAMETER (nothing read, *value untouched) when offset is not a
// multiple of 4; else EFI_SUCCESS.
[[nodiscard]] pi::Status PcrRead32(uint8_t port, uint16_t offset, uint32_t* value);
// Writes the low `width` (1, 2 or 4) bytes of value, then reads the flush
// register. EFI_INVALID_PARAMETER (no access at all) when offset is not a
// multiple of width; else EFI_SUCCESS.
pi::Status PcrWrite(uint8_t port, uint16_t offset, uint32_t width, uint32_t value);
// PcrRead32, then a 4-byte PcrWrite of (value & and_mask) | or_value; nothing
// when the read is refused.
void PcrAndOr32(uint8_t port, uint16_t offset, uint32_t and_mask, uint32_t or_value);
pi::Status PcrEfWrite16(uint16_t offset, uint16_t value);
pi::Status PcrEfWrite32(uint16_t offset, uint32_t value);

}  // namespace peim
