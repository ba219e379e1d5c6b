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
pi::Status SetIoDecodeEnables(uint16_t value);
// 0:31.2 register 0x48 AND 0xFFFF0000. EFI_INVALID_PARAMETER for a null
// pointer; EFI_UNSUPPORTED (*base untouched) when the function is absent or
// its window was never programmed (register 0x44 bit 8 clear, or a base of 0).
[[nodiscard]] pi::Status ReadPmMemoryBase(uint32_t* base);

// The steps, exposed for the main sequence and for tests.
pi::Status MirrorLockTest();
pi::Status ProgramDecodeSelect();
pi::Status ProgramDecodeRegisterD8();
pi::Status ProgramAcpiIoBase();
pi::Status ProgramPmMemoryBase();
pi::Status ProgramSmbusIoBlock();
void WaitForBit13Clear();
void SwitchDevice22Function(uint32_t function, bool on);
pi::Status DecodeIoRange6A0();

}  // namespace peim
