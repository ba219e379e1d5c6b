// Basic types of the PI binary interface as a 32-bit (IA-32) module sees them.
// Every record that crosses the module boundary is built from these; 64-bit
// fields are 8-byte aligned as the IA-32 PI calling convention lays them out,
// independent of the host compiler's default for uint64_t.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace pi {

using Status = uint32_t;  // UINTN on IA-32
using BootMode = uint32_t;
using Uintn = uint32_t;
using PhysicalAddress = uint64_t;

// A 64-bit field at its PI alignment (8) on every build of this module.
using U64 = uint64_t __attribute__((aligned(8)));

inline constexpr Status kErrorBit = 0x80000000u;
inline constexpr Status EFI_SUCCESS = 0;
inline constexpr Status EFI_LOAD_ERROR = kErrorBit | 1;
inline constexpr Status EFI_INVALID_PARAMETER = kErrorBit | 2;
inline constexpr Status EFI_UNSUPPORTED = kErrorBit | 3;
inline constexpr Status EFI_BAD_BUFFER_SIZE = kErrorBit | 4;
inline constexpr Status EFI_BUFFER_TOO_SMALL = kErrorBit | 5;
inline constexpr Status EFI_NOT_READY = kErrorBit | 6;
inline constexpr Status EFI_DEVICE_ERROR = kErrorBit | 7;
inline constexpr Status EFI_OUT_OF_RESOURCES = kErrorBit | 9;
inline constexpr Status EFI_VOLUME_CORRUPTED = kErrorBit | 10;
inline constexpr Status EFI_NOT_FOUND = kErrorBit | 14;
inline constexpr Status EFI_ALREADY_STARTED = kErrorBit | 20;
inline constexpr Status EFI_TIMEOUT = kErrorBit | 18;

constexpr bool IsError(Status s) { return (s & kErrorBit) != 0; }

// Mixed-endian GUID record, 16 bytes.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);
static_assert(alignof(Guid) == 4);

// Boot modes (EFI_BOOT_MODE values).
inline constexpr BootMode BOOT_WITH_FULL_CONFIGURATION = 0x00;
inline constexpr BootMode BOOT_WITH_MINIMAL_CONFIGURATION = 0x01;
inline constexpr BootMode BOOT_ASSUMING_NO_CONFIGURATION_CHANGES = 0x02;
inline constexpr BootMode BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS = 0x03;
inline constexpr BootMode BOOT_WITH_DEFAULT_SETTINGS = 0x04;
inline constexpr BootMode BOOT_ON_S4_RESUME = 0x05;
inline constexpr BootMode BOOT_ON_S5_RESUME = 0x06;
inline constexpr BootMode BOOT_WITH_MFG_MODE_SETTINGS = 0x07;
inline constexpr BootMode BOOT_ON_S2_RESUME = 0x10;
inline constexpr BootMode BOOT_ON_S3_RESUME = 0x11;
inline constexpr BootMode BOOT_ON_FLASH_UPDATE = 0x12;
inline constexpr BootMode BOOT_IN_RECOVERY_MODE = 0x20;

}  // namespace pi
