// Early and late chipset programming: the decode windows and timers the rest
// of the module relies on, each PCI setting mirrored into sideband port 0xEF
// unless the mirrors are locked.
#pragma once

#include <stdint.h>

#include "pi/pi_types.h"

namespace peim {

void EarlyChipsetInit();
void LateChipsetInit();

// Writes the I/O decode enables of 0:31.0 and their mirror. EFI_SUCCESS
// without any access beyond the read when the value is already in place;
// EFI_UNSUPPORTED when the mirrors are locked (nothing written).
[[nodiscard]] pi::Status SetIoDecodeEnables(uint16_t value);

// The steps, exposed for the main sequence and for tests. Each returns
// EFI_SUCCESS when its setting is in place, EFI_UNSUPPORTED when the mirrors
// are locked or the function is absent (nothing written).
[[nodiscard]] pi::Status MirrorLockTest();
[[nodiscard]] pi::Status ProgramDecodeSelect();
[[nodiscard]] pi::Status ProgramDecodeRegisterD8();
[[nodiscard]] pi::Status ProgramAcpiIoBase();
[[nodiscard]] pi::Status ProgramPmMemoryBase();
// Also EFI_DEVICE_ERROR when the SMBus function's settings are locked.
[[nodiscard]] pi::Status ProgramSmbusIoBlock();
// When bit 13 of ACPI register 0x34 is set, stops the TCO timer and waits up
// to 1.5 s for bit 3 of TCO register 0x04, clearing it. EFI_TIMEOUT when it
// never came (the block is restored all the same), else EFI_SUCCESS.
[[nodiscard]] pi::Status WaitForBit13Clear();
void SwitchDevice22Function(uint32_t function, bool on);
// Opens 0x6A0..0x6AF on a generic decoder (merging with one that overlaps
// it). EFI_SUCCESS also when it is already decoded; EFI_OUT_OF_RESOURCES when
// no decoder is free; EFI_UNSUPPORTED when the mirrors are locked.
[[nodiscard]] pi::Status DecodeIoRange6A0();

}  // namespace peim
