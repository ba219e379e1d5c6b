// Sample firmware images the shipped scenarios use, built with the project's
// own builders. `tools/premem-boot/make-default-store` writes them; the files
// under scenarios/ are its output, and a test checks they still match.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "pi/pi_types.h"

namespace sim {

// The vendor GUID of the sample's board variable.
inline constexpr pi::Guid kSampleDefaultsVendorGuid = {
    0x8C1F0B6E, 0x5D2A, 0x4E37, {0x9A, 0x41, 0x2F, 0x6B, 0x7C, 0x13, 0xE5, 0x90}};
inline constexpr char16_t kSampleDefaultsVariableName[] = u"BoardDefaults";

// A 4 KiB firmware volume holding one DefaultStoreFile: an authenticated
// base store ("BootState" = 0 and "BoardDefaults" = 00 01 02 03) serving
// boards 84 and 85, a delta section for 86 and 66 that sets the first data
// byte of "BoardDefaults" to 0x56, and one for 87 and 88 that sets its second
// data byte to 0x57 (so 87 and 88 get both deltas).
std::vector<uint8_t> SampleDefaultStoreVolume();
// Offset of "BoardDefaults"'s data in the base store image.
uint32_t SampleBoardDefaultsDataOffset();

}  // namespace sim
