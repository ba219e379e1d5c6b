// SMBus transactions and SPD reads for the memory initialization code, on
// the PCH SMBus host at whatever I/O base it holds at each call.
#pragma once

#include <stdint.h>

#include "pi/pi_types.h"

namespace peim {

inline constexpr pi::Status EFI_CRC_ERROR = pi::kErrorBit | 27;

// SMBus address word: bits 7:0 the address byte (slave address in 7:1, read
// bit 0), bits 15:8 the command byte, bit 22 packet error checking.
inline constexpr uint32_t kSmbusPec = 1u << 22;

// Each stores through `status`, when not null: EFI_SUCCESS, EFI_TIMEOUT
// (host busy or in use, or the transaction never ended), EFI_DEVICE_ERROR
// or EFI_CRC_ERROR. Each returns host data 1 << 8 | host data 0 after the
// transaction (for the byte read, the byte in the low 8 bits).
uint16_t SvcSmbusReadByte(uint32_t address_word, pi::Status* status);
uint16_t SvcSmbusReadWord(uint32_t address_word, pi::Status* status);
uint16_t SvcSmbusWriteByte(uint32_t address_word, uint32_t value, pi::Status* status);
uint16_t SvcSmbusWriteWord(uint32_t address_word, uint32_t value, pi::Status* status);

// Reads SPD byte 2, then the ranges of the table for that DRAM type (table B
// for 0x0C, C for 0x0F, A otherwise) whose mode mask has bit `mode`, into
// the 512-byte buffer at their SPD offsets. In mode 0 a range that starts at
// a profile header whose revision is not known is zeroed there and ends the
// reading. Returns 1, or 0 when byte 2 or a range was refused (a range
// reaching byte 511 or beyond, a missing buffer).
uint32_t SvcReadSpd(uint32_t mode, uint8_t spd_address, uint8_t* buffer, const void* table_a,
                    uint32_t size_a, const void* table_b, uint32_t size_b, const void* table_c,
                    uint32_t size_c);

}  // namespace peim
