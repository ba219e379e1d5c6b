// The register access primitives: one access of its width each, the
// sideband's alignment rule and completion read.
#include "foundation/register_access.h"

#include "hw.h"

namespace peim {

const uint64_t EcamBase = premem::kEcamWindow.base;

uint32_t PciFunctionAddress(uint32_t device, uint32_t function) {
  // Each function has 4 KiB and each device eight functions: device 22, function 4 gives 0xB0000 +
  // 0x4000, so 0xE00B4000. Nothing is masked, so a function above 7 would run into the device
  // bits.
  return uint32_t(EcamBase) + (device << 15) + (function << 12);
}

namespace {

// The facade's functions of each width.
template <typename T>
struct Width;
template <>
struct Width<uint8_t> {
  static uint8_t Mmio(uint32_t a) { return hw::MmioRead8(a); }
  static void Mmio(uint32_t a, uint8_t v) { hw::MmioWrite8(a, v); }
  static uint8_t Port(uint16_t p) { return hw::PortRead8(p); }
  static void Port(uint16_t p, uint8_t v) { hw::PortWrite8(p, v); }
};
template <>
struct Width<uint16_t> {
  static uint16_t Mmio(uint32_t a) { return hw::MmioRead16(a); }
  static void Mmio(uint32_t a, uint16_t v) { hw::MmioWrite16(a, v); }
  static uint16_t Port(uint16_t p) { return hw::PortRead16(p); }
  static void Port(uint16_t p, uint16_t v) { hw::PortWrite16(p, v); }
};
template <>
struct Width<uint32_t> {
  static uint32_t Mmio(uint32_t a) { return hw::MmioRead32(a); }
  static void Mmio(uint32_t a, uint32_t v) { hw::MmioWrite32(a, v); }
  static uint32_t Port(uint16_t p) { return hw::PortRead32(p); }
  static void Port(uint16_t p, uint32_t v) { hw::PortWrite32(p, v); }
};
template <>
struct Width<uint64_t> {
  static uint64_t Mmio(uint32_t a) { return hw::MmioRead64(a); }
  static void Mmio(uint32_t a, uint64_t v) { hw::MmioWrite64(a, v); }
};

}  // namespace

// Each access is one function per width, out of line: its two barriers are
// called from here rather than from every register access of the module
// (the image 640 bytes smaller).
template <typename T>
__attribute__((noinline)) T MmioRead(uint32_t address) {
  hw::AccessBarrier();
  T v = Width<T>::Mmio(address);
  hw::AccessBarrier();
  return v;
}

template <typename T>
__attribute__((noinline)) void MmioWrite(uint32_t address, T value) {
  hw::AccessBarrier();
  Width<T>::Mmio(address, value);
  hw::AccessBarrier();
}

template <typename T>
__attribute__((noinline)) T PortRead(uint16_t port) {
  hw::AccessBarrier();
  T v = Width<T>::Port(port);
  hw::AccessBarrier();
  return v;
}

template <typename T>
__attribute__((noinline)) void PortWrite(uint16_t port, T value) {
  hw::AccessBarrier();
  Width<T>::Port(port, value);
  hw::AccessBarrier();
}

template uint8_t MmioRead<uint8_t>(uint32_t);
template uint16_t MmioRead<uint16_t>(uint32_t);
template uint32_t MmioRead<uint32_t>(uint32_t);
template uint64_t MmioRead<uint64_t>(uint32_t);
template void MmioWrite<uint8_t>(uint32_t, uint8_t);
template void MmioWrite<uint16_t>(uint32_t, uint16_t);
template void MmioWrite<uint32_t>(uint32_t, uint32_t);
template void MmioWrite<uint64_t>(uint32_t, uint64_t);
template uint8_t PortRead<uint8_t>(uint16_t);
template uint16_t PortRead<uint16_t>(uint16_t);
template uint32_t PortRead<uint32_t>(uint16_t);
template void PortWrite<uint8_t>(uint16_t, uint8_t);
template void PortWrite<uint16_t>(uint16_t, uint16_t);
template void PortWrite<uint32_t>(uint16_t, uint32_t);

// The fixed-width forms handed to the memory initialization code.
uint8_t RegRead8(uint32_t address) { return MmioRead<uint8_t>(address); }
uint16_t RegRead16(uint32_t address) { return MmioRead<uint16_t>(address); }
uint32_t RegRead32(uint32_t address) { return MmioRead<uint32_t>(address); }
uint64_t RegRead64(uint32_t address) { return MmioRead<uint64_t>(address); }

namespace {
template <typename T>
T WriteReturning(uint32_t address, T value) {
  MmioWrite<T>(address, value);
  return value;
}
}  // namespace

uint8_t RegWrite8(uint32_t address, uint8_t value) { return WriteReturning(address, value); }
uint16_t RegWrite16(uint32_t address, uint16_t value) { return WriteReturning(address, value); }
uint32_t RegWrite32(uint32_t address, uint32_t value) { return WriteReturning(address, value); }
uint64_t RegWrite64(uint32_t address, uint64_t value) { return WriteReturning(address, value); }

uint8_t RegOr8(uint32_t address, uint8_t mask) {
  return RegWrite8(address, uint8_t(RegRead8(address) | mask));
}

uint8_t RegAnd8(uint32_t address, uint8_t mask) {
  return RegWrite8(address, uint8_t(RegRead8(address) & mask));
}

uint16_t RegOr16(uint32_t address, uint16_t mask) {
  return RegWrite16(address, uint16_t(RegRead16(address) | mask));
}

uint16_t RegAndOr16(uint32_t address, uint16_t and_mask, uint16_t or_value) {
  // The mask is applied before the OR, so bits in or_value are set even where and_mask clears
  // them: 0x3456 with 0xFF00 and 0x0012 gives 0x3412.
  return RegWrite16(address, uint16_t((RegRead16(address) & and_mask) | or_value));
}

uint32_t RegOr32(uint32_t address, uint32_t mask) {
  return RegWrite32(address, RegRead32(address) | mask);
}

uint32_t RegAnd32(uint32_t address, uint32_t mask) {
  return RegWrite32(address, RegRead32(address) & mask);
}

uint32_t RegAndOr32(uint32_t address, uint32_t and_mask, uint32_t or_value) {
  return RegWrite32(address, (RegRead32(address) & and_mask) | or_value);
}

namespace {
template <typename T>
T OutReturning(uint16_t port, T value) {
  PortWrite<T>(port, value);
  return value;
}
}  // namespace

uint8_t PortIn8(uint16_t port) { return PortRead<uint8_t>(port); }
uint16_t PortIn16(uint16_t port) { return PortRead<uint16_t>(port); }
uint32_t PortIn32(uint16_t port) { return PortRead<uint32_t>(port); }
uint8_t PortOut8(uint16_t port, uint8_t value) { return OutReturning(port, value); }
uint16_t PortOut16(uint16_t port, uint16_t value) { return OutReturning(port, value); }
uint32_t PortOut32(uint16_t port, uint32_t value) { return OutReturning(port, value); }

pi::Status PcrRead32(uint8_t port, uint16_t offset, uint32_t* value) {
  if ((offset & 3) != 0) return pi::EFI_INVALID_PARAMETER;
  *value = RegRead32(PcrAddress(port, offset));
  return pi::EFI_SUCCESS;
}

pi::Status PcrWrite(uint8_t port, uint16_t offset, uint32_t width, uint32_t value) {
  // For widths 1, 2 and 4 this mask holds the low bits that must be clear. Other widths are not
  // refused as such: width 3 gives mask 2, so offset 0x10 passes and reaches the default case.
  if ((offset & (width - 1)) != 0) return pi::EFI_INVALID_PARAMETER;
  uint32_t address = PcrAddress(port, offset);
  switch (width) {
    case 1:
      RegWrite8(address, uint8_t(value));
      break;
    case 2:
      RegWrite16(address, uint16_t(value));
      break;
    case 4:
      RegWrite32(address, value);
      break;
    default:
      // No store for other widths; the completion read below still happens.
      break;
  }
  (void)RegRead32(PcrAddress(kPcrFlushPort, kPcrFlushOffset));
  return pi::EFI_SUCCESS;
}

void PcrAndOr32(uint8_t port, uint16_t offset, uint32_t and_mask, uint32_t or_value) {
  uint32_t value;
  if (PcrRead32(port, offset, &value) != pi::EFI_SUCCESS) return;
  (void)PcrWrite(port, offset, 4,
                 (value & and_mask) | or_value);  // the read proved the offset aligned
}

pi::Status PcrEfWrite16(uint16_t offset, uint16_t value) {
  return PcrWrite(kPcrMirrorPort, offset, 2, value);
}

pi::Status PcrEfWrite32(uint16_t offset, uint32_t value) {
  return PcrWrite(kPcrMirrorPort, offset, 4, value);
}

}  // namespace peim
