// Board identification and board setup.
#pragma once

#include <stdint.h>

#include "pi/pi_types.h"
#include "premem/platform_info.h"

namespace peim {

// --- Identification from the FRU EEPROM on the PCH SMBus.

// The product name buffer: the longest name read, no terminator guaranteed.
inline constexpr uint32_t kFruNameSize = 22;

// Sets Valid, then BoardId and BoardFamily from the FRU product name, or the
// fallback board 66 (family 1) with NotIdentified left at the caller's 1.
void IdentifyBoard(premem::PlatformInfoRecord* record);
// True when the FRU names a known board (record filled: NotIdentified 0,
// BoardId, BoardFamily, reserved bytes 0); false leaves the record untouched.
// An unknown name writes POST code 0xBD40; an unreadable FRU writes none.
bool MatchBoardName(premem::PlatformInfoRecord* record);
// Opens the SMBus controller at its identification I/O base, reads the FRU
// board-area product name into `name` (kFruNameSize bytes: the name, then
// zeros) and restores the controller. EFI_NOT_FOUND without a board area,
// else the status of the name read.
[[nodiscard]] pi::Status ReadFruProductName(uint8_t name[kFruNameSize]);
// One I2C read of `count` bytes from the FRU EEPROM at `offset` (the EEPROM
// wraps at 256). EFI_SUCCESS (a byte that never arrives is left unchanged),
// EFI_TIMEOUT when the host never goes idle, EFI_DEVICE_ERROR on a device or
// bus error. A count of 0 reads nothing and touches no register.
[[nodiscard]] pi::Status SmbusEepromRead(uint8_t offset, uint8_t count, uint8_t* buffer);

// --- Board setup.

// The 8-bit platform type from the board's paged I/O window (only bits 5:0
// carry meaning), read from the hardware on every call.
uint8_t ReadPlatformType();
// Programs the super-I/O and board ports for the platform type, hands the
// board value to the PCD, records BoardSettingsHob (once) and completes the
// record's fixed fields.
void BoardSetup(premem::PlatformInfoRecord* record);

}  // namespace peim
