// Board identification and board setup.
#pragma once

#include <stdint.h>

#include "premem/platform_info.h"

namespace peim {

// Fills BoardId and BoardFamily from the FRU EEPROM; NotIdentified stays 1
// when the fallback board is used.
void IdentifyBoard(premem::PlatformInfoRecord* record);
// The 8-bit platform type from the board's paged I/O window.
uint8_t ReadPlatformType();
// Programs the super-I/O and board ports and completes the record.
pi::Status BoardSetup(premem::PlatformInfoRecord* record);

}  // namespace peim
