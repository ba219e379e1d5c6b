/*
 * Performs the module's memory-mapped, port and sideband register accesses through the hw layer.
 * The read-modify-write helpers are composed from the plain reads and writes, and the sideband
 * functions turn a port and offset into an address and use the same primitives. PcrWrite adds a
 * completion read after its store, which PcrAndOr32 and the PcrEf helpers get by calling it.
 */
#include "foundation/register_access.h"

#include "hw.h"

namespace peim {

const uint64_t EcamBase = 0xE0000000;

uint32_t PciFunctionAddress(uint32_t device, uint32_t function) {
  // Each function has 4 KiB and each device eight functions: device 22, function 4 gives 0xB0000 +
  // 0x4000, so 0xE00B4000. Nothing is masked, so a function above 7 would run into the device
  // bits.
  return uint32_t(EcamBase) + (device << 15) + (function << 12);
}

uint8_t RegRead8(uint32_t address) {
  hw::AccessBarrier();
  // The value is held in a local so that the second barrier comes after the access and before the
  // return.
  uint8_t v = hw::MmioRead8(address);
  hw::AccessBarrier();
  return v;
}

uint16_t RegRead16(uint32_t address) {
  hw::AccessBarrier();
  uint16_t v = hw::MmioRead16(address);
  hw::AccessBarrier();
  return v;
}

uint32_t RegRead32(uint32_t address) {
  hw::AccessBarrier();
  uint32_t v = hw::MmioRead32(address);
  hw::AccessBarrier();
  return v;
}

uint64_t RegRead64(uint32_t address) {
  hw::AccessBarrier();
  uint64_t v = hw::MmioRead64(address);
  hw::AccessBarrier();
  return v;
}

uint8_t RegWrite8(uint32_t address, uint8_t value) {
  hw::AccessBarrier();
  hw::MmioWrite8(address, value);
  hw::AccessBarrier();
  // The result is the argument, not a read-back, so a register that ignores or alters bits is not
  // noticed here.
  return value;
}

uint16_t RegWrite16(uint32_t address, uint16_t value) {
  hw::AccessBarrier();
  hw::MmioWrite16(address, value);
  hw::AccessBarrier();
  return value;
}

uint32_t RegWrite32(uint32_t address, uint32_t value) {
  hw::AccessBarrier();
  hw::MmioWrite32(address, value);
  hw::AccessBarrier();
  return value;
}

uint64_t RegWrite64(uint32_t address, uint64_t value) {
  hw::AccessBarrier();
  hw::MmioWrite64(address, value);
  hw::AccessBarrier();
  return value;
}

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

uint8_t PortIn8(uint16_t port) {
  hw::AccessBarrier();
  uint8_t v = hw::PortRead8(port);
  hw::AccessBarrier();
  return v;
}

uint16_t PortIn16(uint16_t port) {
  hw::AccessBarrier();
  uint16_t v = hw::PortRead16(port);
  hw::AccessBarrier();
  return v;
}

uint32_t PortIn32(uint16_t port) {
  hw::AccessBarrier();
  uint32_t v = hw::PortRead32(port);
  hw::AccessBarrier();
  return v;
}

uint8_t PortOut8(uint16_t port, uint8_t value) {
  hw::AccessBarrier();
  hw::PortWrite8(port, value);
  hw::AccessBarrier();
  return value;
}

uint16_t PortOut16(uint16_t port, uint16_t value) {
  hw::AccessBarrier();
  hw::PortWrite16(port, value);
  hw::AccessBarrier();
  return value;
}

uint32_t PortOut32(uint16_t port, uint32_t value) {
  hw::AccessBarrier();
  hw::PortWrite32(port, value);
  hw::AccessBarrier();
  return value;
}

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
  // On refusal value is still uninitialized, so returning here keeps it from being used.
  if (PcrRead32(port, offset, &value) != pi::EFI_SUCCESS) return;
  // The status can be dropped because the read has already shown the offset to be a multiple of 4.
  PcrWrite(port, offset, 4, (value & and_mask) | or_value);
}

pi::Status PcrEfWrite16(uint16_t offset, uint16_t value) {
  return PcrWrite(kPcrMirrorPort, offset, 2, value);
}

pi::Status PcrEfWrite32(uint16_t offset, uint32_t value) {
  return PcrWrite(kPcrMirrorPort, offset, 4, value);
}

}  // namespace peim
