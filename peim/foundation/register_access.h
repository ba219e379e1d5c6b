// Register access primitives: memory-mapped registers (PCI configuration
// space through the enhanced configuration window included), I/O ports and the
// PCH sideband private configuration registers. Each primitive performs
// exactly one access of its width, bracketed by the access barrier. Several of
// them are handed to the memory initialization code, so their argument order
// and results are fixed.
#pragma once

#include <stdint.h>

#include "foundation/bits.h"
#include "pi/pi_types.h"
#include "premem/memory_map.h"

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

inline constexpr uint32_t kSidebandBase = uint32_t(premem::kSidebandWindow.base);
// The sideband register at port id `port` and offset `offset`.
constexpr uint32_t PcrAddress(uint8_t port, uint16_t offset) {
  return kSidebandBase + (uint32_t(port) << 16) + offset;
}

// One memory-mapped access of the width of T (8, 16, 32 or 64 bits), and one
// I/O port access (8, 16 or 32 bits), each bracketed by the access barrier.
template <typename T>
T MmioRead(uint32_t address);
template <typename T>
void MmioWrite(uint32_t address, T value);
template <typename T>
T PortRead(uint16_t port);
template <typename T>
void PortWrite(uint16_t port, T value);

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
[[nodiscard]] pi::Status PcrWrite(uint8_t port, uint16_t offset, uint32_t width, uint32_t value);
// PcrRead32, then a 4-byte PcrWrite of (value & and_mask) | or_value; nothing
// when the read is refused.
void PcrAndOr32(uint8_t port, uint16_t offset, uint32_t and_mask, uint32_t or_value);
[[nodiscard]] pi::Status PcrEfWrite16(uint16_t offset, uint16_t value);
[[nodiscard]] pi::Status PcrEfWrite32(uint16_t offset, uint32_t value);

// Typed registers (namespace reg; calls find Read, Write and Modify through
// their argument). A register of the catalogue (foundation/registers/) names
// where it is and, in its type, its width; Read, Write and Modify make exactly
// one access of that width (Modify: one read, then one write of
// (value & ~clear) | set, never skipped). Bits in neither mask keep their
// value, so no "keep everything" mask is ever written out.

namespace reg {

template <typename T>
struct TypeIdentity {
  using type = T;
};
template <typename T>
using Mask = typename TypeIdentity<T>::type;  // a value or mask of the register's width

// A field of a register of width T: bits kHigh down to kLow, declared high
// bit first as a datasheet draws it (`Field<uint16_t, 2, 1>`: bits 2:1;
// `Bit<uint32_t, 31>`: one bit). Its mask, its value read out of a register
// value, a register value with the field replaced (the other bits keep
// theirs) and the field's value in place with every other bit 0 (a `set` for
// Modify) are all constant expressions when their arguments are.
template <typename T, unsigned kHigh, unsigned kLow = kHigh>
struct Field {
  static_assert(kLow <= kHigh && kHigh < 8 * sizeof(T) && kHigh < 32);
  static constexpr unsigned kShift = kLow;
  static constexpr unsigned kWidth = kHigh - kLow + 1;
  static constexpr T kMask = T(FieldMask(kLow, kWidth));

  static constexpr T Get(T value) { return T(ExtractBits(uint32_t(value & kMask), kLow, kWidth)); }
  static constexpr T Insert(T value, uint32_t field) {
    return T((value & T(~kMask)) | InsertBits(0, kLow, kWidth, field));
  }
  static constexpr T Of(uint32_t field) { return Insert(0, field); }
  // True when any bit of the field is set in `value`.
  static constexpr bool In(T value) { return (value & kMask) != 0; }
};
template <typename T, unsigned kBit>
using Bit = Field<T, kBit, kBit>;

// A function of bus 0.
struct PciFunction {
  uint8_t device;
  uint8_t function;
};

// A register in the PCI configuration space of a function of bus 0 (through
// the enhanced configuration window).
template <typename T>
struct PciReg {
  PciFunction at;
  uint16_t offset;
};

// A register at a fixed memory address.
template <typename T>
struct MmioReg {
  uint32_t address;
};

// A register at an offset in a memory window whose base is known only at run
// time (a BAR, a base another register holds).
template <typename T>
struct WindowReg {
  uint32_t offset;
  constexpr MmioReg<T> At(uint32_t base) const { return {base + offset}; }
};

// An I/O port.
template <typename T>
struct IoReg {
  uint16_t port;
};

// A register at an offset in an I/O block whose base is known only at run
// time (a base another register holds).
template <typename T>
struct IoWindowReg {
  uint16_t offset;
  constexpr IoReg<T> At(uint16_t base) const { return {uint16_t(base + offset)}; }
};

// A sideband register: port id and offset. Every write is followed by the
// completion read (see PcrWrite).
template <typename T>
struct PcrReg {
  uint8_t port;
  uint16_t offset;
};

// The part of a wider register that a narrower access at `byte` reaches.
template <typename U, typename T>
constexpr PciReg<U> Part(PciReg<T> reg, uint16_t byte) {
  static_assert(sizeof(U) < sizeof(T));
  return {reg.at, uint16_t(reg.offset + byte)};
}
template <typename U, typename T>
constexpr IoReg<U> Part(IoReg<T> reg, uint16_t byte) {
  static_assert(sizeof(U) < sizeof(T));
  return {uint16_t(reg.port + byte)};
}
// A mask of the register, as it lies in the part at `byte` of width U.
template <typename U, typename T>
constexpr U PartBits(T mask, uint16_t byte) {
  return U(mask >> (8 * byte));
}

// Where a register of bus 0 lies from the start of a configuration window
// (for a window whose base is given at run time).
template <typename T>
constexpr uint32_t EcamOffset(PciReg<T> reg) {
  return (uint32_t(reg.at.device) << 15) | (uint32_t(reg.at.function) << 12) | reg.offset;
}
// The same register through the configuration window at `ecam_base`.
template <typename T>
constexpr MmioReg<T> InWindowAt(uint32_t ecam_base, PciReg<T> reg) {
  return {ecam_base + EcamOffset(reg)};
}

template <typename T>
inline uint32_t AddressOf(PciReg<T> reg) {
  return PciRegister(reg.at.device, reg.at.function, reg.offset);
}

template <typename T>
inline T Read(PciReg<T> reg) {
  return MmioRead<T>(AddressOf(reg));
}
template <typename T>
inline void Write(PciReg<T> reg, Mask<T> value) {
  MmioWrite<T>(AddressOf(reg), value);
}
template <typename T>
inline void Modify(PciReg<T> reg, Mask<T> clear, Mask<T> set) {
  const uint32_t address = AddressOf(reg);
  MmioWrite<T>(address, T((MmioRead<T>(address) & T(~clear)) | set));
}

template <typename T>
inline T Read(MmioReg<T> reg) {
  return MmioRead<T>(reg.address);
}
template <typename T>
inline void Write(MmioReg<T> reg, Mask<T> value) {
  MmioWrite<T>(reg.address, value);
}
template <typename T>
inline void Modify(MmioReg<T> reg, Mask<T> clear, Mask<T> set) {
  MmioWrite<T>(reg.address, T((MmioRead<T>(reg.address) & T(~clear)) | set));
}

template <typename T>
inline T Read(IoReg<T> reg) {
  return PortRead<T>(reg.port);
}
template <typename T>
inline void Write(IoReg<T> reg, Mask<T> value) {
  PortWrite<T>(reg.port, value);
}
template <typename T>
inline void Modify(IoReg<T> reg, Mask<T> clear, Mask<T> set) {
  PortWrite<T>(reg.port, T((PortRead<T>(reg.port) & T(~clear)) | set));
}
// Byte ports through the out-of-line byte accessors (the SMBus host's
// registers are read and written from long polls and sequences).
inline uint8_t Read(IoReg<uint8_t> reg) { return PortIn8(reg.port); }
inline void Write(IoReg<uint8_t> reg, uint8_t value) { (void)PortOut8(reg.port, value); }

// Sideband: the statuses of PcrRead32 and PcrWrite.
[[nodiscard]] inline pi::Status Read(PcrReg<uint32_t> reg, uint32_t* value) {
  return PcrRead32(reg.port, reg.offset, value);
}
template <typename T>
[[nodiscard]] inline pi::Status Write(PcrReg<T> reg, Mask<T> value) {
  return PcrWrite(reg.port, reg.offset, sizeof(T), value);
}
// Nothing when the read is refused (an offset that is not a multiple of 4).
inline void Modify(PcrReg<uint32_t> reg, uint32_t clear, uint32_t set) {
  PcrAndOr32(reg.port, reg.offset, ~clear, set);
}

}  // namespace reg
}  // namespace peim
