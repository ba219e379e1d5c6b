// SMBus transactions and SPD reads for the memory initialization code, on
// the PCH SMBus host at whatever I/O base it holds at each call. The
// services themselves are declared with the others in services.h:
//
// SvcSmbusReadByte, SvcSmbusReadWord, SvcSmbusWriteByte, SvcSmbusWriteWord
//   store through `status`, when not null: EFI_SUCCESS, EFI_TIMEOUT (host
//   busy or in use, or the transaction never ended), EFI_DEVICE_ERROR or
//   EFI_CRC_ERROR; each returns host data 1 << 8 | host data 0 after the
//   transaction (for the byte read, the byte in the low 8 bits). A host
//   found busy or in use returns the value passed (0 for the reads).
//
// SvcReadSpd reads SPD byte 2, then the ranges of the table for that DRAM
//   type (table B for 0x0C, C for 0x0F, A otherwise) whose mode mask has bit
//   `mode`, into the 512-byte buffer at their SPD offsets. In mode 0 a range
//   starting at a profile header of a revision not known is zeroed there and
//   ends the reading. Returns 1, or 0 when byte 2 or a range was refused (a
//   range reaching byte 511 or beyond, a missing buffer).
#pragma once

#include <stdint.h>

#include "meminit_services/services.h"
#include "pi/pi_types.h"

namespace peim {

inline constexpr pi::Status EFI_CRC_ERROR = pi::kErrorBit | 27;

// SMBus address word: bits 7:0 the address byte (slave address in 7:1, read
// bit 0), bits 15:8 the command byte, bit 22 packet error checking.
inline constexpr uint32_t kSmbusPec = 1u << 22;

}  // namespace peim
