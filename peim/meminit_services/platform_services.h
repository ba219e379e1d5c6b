// The memory-init services that do more than forward to a primitive: the
// real-time clock and CMOS, a millisecond time base, the processor mailbox,
// checkpoints, the stage hook and one power-management bit. They find the
// system-agent policy again on every call.
#pragma once

#include <stdint.h>

#include "pi/pi_types.h"

namespace peim {

// The clock, from BCD: second, minute, hour, day and month as 8-bit values,
// the year as 2000 plus its two BCD digits; returns the year. A clock that
// stays in update is set up again (24-hour BCD mode) and read once anyway.
uint16_t SvcRtcTime(uint8_t* second, uint8_t* minute, uint8_t* hour, uint8_t* day,
                    uint8_t* month, uint16_t* year);
// Milliseconds since the TSC started, from the maximum non-turbo ratio (the
// TSC runs at ratio x 100 MHz); 0 when the ratio reads 0.
uint64_t SvcMilliseconds();
// CMOS byte `index`, through the alternate index/data ports.
uint8_t SvcCmosRead(uint8_t index);

// Processor mailbox transports.
inline constexpr uint32_t kMailboxMmio = 1;      // MCHBAR + 0x5DA4 / 0x5DA0
inline constexpr uint32_t kMailboxOneMsr = 2;    // MSR 0x150
inline constexpr uint32_t kMailboxTwoMsrs = 3;   // MSRs 0x607 / 0x608

// EFI_TIMEOUT when the mailbox stays busy before the command (nothing sent,
// also for an unknown transport); EFI_INVALID_PARAMETER when the two
// readings of the response disagree (nothing stored); else EFI_SUCCESS with
// the completion code through `status` (and the data through `data`).
pi::Status SvcMailboxRead(uint32_t transport, uint32_t command, uint32_t* data, uint32_t* status);
pi::Status SvcMailboxWrite(uint32_t transport, uint32_t command, uint32_t data, uint32_t* status);

// At checkpoint 0x43 calls the stage hook of the memory-init service table
// when it has one. Always EFI_SUCCESS.
pi::Status SvcStageHook(void* memory_init_data, uint32_t checkpoint);
// Records the checkpoint at offset 0x24C4 of the memory-init data, shows it
// on the POST code ports and in the system-agent register window. Returns
// the status of a failed policy lookup, else the code.
uint32_t SvcCheckpoint(void* memory_init_data, uint16_t code);
// Bit 26 of the register at PM memory base + 0x3C := value (0 or 1).
void SvcPmConfigBit26(uint32_t ecam_base, uint32_t value);

}  // namespace peim
