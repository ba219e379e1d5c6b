// EarlyStatusHob: what the early chipset programming found in the status
// block before it cleared it.
#pragma once

#include "pi/pi_types.h"

namespace premem {

struct __attribute__((packed)) EarlyStatusRecord {
  uint8_t port406_bit1;  // bit 1 of status port 0x406, as 0 or 1
  uint8_t reserved[3];   // zeroed
};
static_assert(sizeof(EarlyStatusRecord) == 4);
static_assert(offsetof(EarlyStatusRecord, reserved) == 1);

}  // namespace premem
