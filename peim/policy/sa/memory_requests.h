// Memory as a whole: the memory-clear request (the platform reset attack
// mitigation variable or a CMOS bit), the memory type information handed to
// later phases, and the graphics presence record.
#pragma once

#include <stdint.h>

#include "pi/pi_types.h"
#include "premem/variable_ppi.h"

namespace peim {

// CMOS byte holding the clear-memory request in bit 0, and the range covered
// by the 16-bit checksum stored big-endian at kCmosChecksumIndex.
inline constexpr uint8_t kCmosMemoryClearIndex = 0x40;
inline constexpr uint8_t kCmosChecksumIndex = 0x6E;

// Reads "MemoryOverwriteRequestControl" into a new pool buffer. EFI_SUCCESS
// with the buffer in *data (null for a variable without data);
// EFI_INVALID_PARAMETER when data is null; otherwise the failing status (the
// variable PPI lookup's, GetVariable's, or EFI_OUT_OF_RESOURCES) with *data
// null. The buffer is never freed.
[[nodiscard]] pi::Status ReadMorControl(uint8_t** data);

// Sum modulo 2^16 of the CMOS bytes first .. end-1; 0 (nothing read) when end
// is not above first.
uint16_t SumCmosRange(uint8_t first, uint8_t end);
// Stores SumCmosRange(first, end) at CMOS index end (high byte) and end + 1
// (low byte).
void WriteCmosChecksum(uint8_t first, uint8_t end);

// True when this boot must clear memory: the variable asks for it, or else
// the CMOS request bit is set, which is then consumed (cleared, checksum
// rewritten).
bool TakeMemoryClearRequest();

// Base of the reserve that the memory initialization code sets aside.
inline constexpr uint64_t kReserveSizeBase = 0x13000000;

// Settles the memory type information from "MemoryTypeInformation" or the
// built-in table, publishes it as a HOB (not in recovery mode) and returns
// the reserve size: the base plus every page of the table in use (only the
// base in recovery mode). `variables` null counts as an unreadable variable.
uint64_t PublishMemoryTypeInformation(const pi::ReadOnlyVariable2Ppi* variables);

// Creates the graphics presence HOB from a read of PCI 0:2.0.
void PublishGraphicsPresence();

}  // namespace peim
