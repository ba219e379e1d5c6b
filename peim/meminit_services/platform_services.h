// The memory-init services that do more than forward to a primitive: the
// real-time clock and CMOS, a millisecond time base, the processor mailbox,
// checkpoints, the stage hook and one power-management bit. They find the
// system-agent policy again on every call.
#pragma once

#include <stdint.h>

#include "meminit_services/services.h"
#include "pi/pi_types.h"

namespace peim {

// What the services declared in services.h do:
//
// SvcRtcTime: the clock, from BCD: second, minute, hour, day and month as
//   8-bit values, the year as 2000 plus its two BCD digits; returns the year.
//   A clock that stays in update is set up again (24-hour BCD mode) and read
//   once anyway.
// SvcMilliseconds: milliseconds since the TSC started, from the maximum
//   non-turbo ratio (the TSC runs at ratio x 100 MHz); 0 when the ratio is 0.
// SvcCmosRead: CMOS byte `index`, through the alternate index/data ports.
// SvcMailboxRead, SvcMailboxWrite: EFI_TIMEOUT when the mailbox stays busy
//   before the command (nothing sent, also for an unknown transport);
//   EFI_INVALID_PARAMETER when the two readings of the response disagree
//   (nothing stored); else EFI_SUCCESS with the completion code through
//   `status` (and the data through `data`).
// SvcStageHook: at checkpoint 0x43 calls the stage hook of the memory-init
//   service table when it has one. Always EFI_SUCCESS.
// SvcCheckpoint: records the checkpoint at offset 0x24C4 of the memory-init
//   data, shows it on the POST code ports and in the system-agent register
//   window. Returns the status of a failed policy lookup, else the code.
// SvcPmConfigBit26: bit 26 of the register at PM memory base + 0x3C :=
//   value (0 or 1); nothing is written without the window: 0:31.2 absent,
//   or its window never programmed (register 0x44 bit 8 clear, or base 0).

// Processor mailbox transports.
inline constexpr uint32_t kMailboxMmio = 1;     // MCHBAR + 0x5DA4 / 0x5DA0
inline constexpr uint32_t kMailboxOneMsr = 2;   // MSR 0x150
inline constexpr uint32_t kMailboxTwoMsrs = 3;  // MSRs 0x607 / 0x608

}  // namespace peim
