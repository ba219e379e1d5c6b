// GUID text form and a registry of GUID names for reports and tests.
//
// The text form is the registry format "8-4-4-4-12" in uppercase hex, without
// braces: 2AB86EF5-ECB5-4134-B556-3854CA1FE1B4. The first three groups are the
// little-endian data1..data3 fields, the last two the eight data4 bytes in order.
#pragma once

#include <string>
#include <string_view>

#include "pi/pi_types.h"

namespace sim {

bool SameGuid(const pi::Guid& a, const pi::Guid& b);

std::string FormatGuid(const pi::Guid& guid);

// Accepts the text form, optionally in braces, hex digits of either case.
// Returns false (and leaves *guid alone) on anything else.
[[nodiscard]] bool ParseGuid(std::string_view text, pi::Guid* guid);

// Like ParseGuid for text known to be well formed (constants in code);
// throws std::invalid_argument otherwise.
pi::Guid GuidFromText(std::string_view text);

// Names GUIDs for reports. A later registration of the same GUID replaces the
// name. The PI GUIDs this foundation uses are registered from the start.
void RegisterGuidName(const pi::Guid& guid, std::string name);
// The registered name, or the text form when the GUID has no name.
std::string GuidName(const pi::Guid& guid);
bool HasGuidName(const pi::Guid& guid);

// PI GUIDs the foundation itself produces or understands.
inline constexpr pi::Guid kPermanentMemoryInstalledPpiGuid = {
    0xF894643D, 0xC449, 0x42D1, {0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE}};
inline constexpr pi::Guid kReadOnlyVariable2PpiGuid = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};
inline constexpr pi::Guid kMasterBootModePpiGuid = {
    0x7408D748, 0xFC8C, 0x4EE6, {0x92, 0x88, 0xC4, 0xBE, 0xC0, 0x92, 0xA4, 0x10}};
inline constexpr pi::Guid kResetPpiGuid = {
    0xEF398D58, 0x9DFD, 0x4103, {0xBF, 0x94, 0x78, 0xC6, 0xF4, 0xFE, 0x71, 0x2F}};
inline constexpr pi::Guid kFirmwareFileSystem2Guid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
inline constexpr pi::Guid kFirmwareFileSystem3Guid = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

}  // namespace sim
