// CpuPolicy: the interface record of CpuPolicyPpi, the processor settings the
// CPU initialization code needs before memory exists (chiefly whether SGX is
// enabled and the size of the PRMRR region that will hold the enclave page
// cache). Also the variables that decide SGX and the outside PPI told about
// an SGX state that differs from the locked feature-control register.
#pragma once

#include "pi/pi_types.h"

namespace premem {

// Holds, at offset 4, the address of a 20-byte zero-filled record. Both are
// allocated by the update and carry no values.
struct __attribute__((packed)) CpuPolicyAuxRecord {
  uint32_t reserved0;
  uint8_t* detail;  // kCpuPolicyAuxDetailSize bytes
};
static_assert(sizeof(CpuPolicyAuxRecord) == 8);
static_assert(offsetof(CpuPolicyAuxRecord, detail) == 4);
inline constexpr uint32_t kCpuPolicyAuxDetailSize = 20;

// Present only on processors with safer-mode extensions whose GETSEC
// capabilities report bit 0.
struct __attribute__((packed)) CpuPolicyExtension {
  uint32_t value0;   // kCpuExtensionValue0
  uint32_t value4;   // 0
  uint32_t value8;   // kCpuExtensionValue8
  uint32_t value12;  // 0
  uint8_t reserved16[40];
  uint32_t words56[6];  // 0, written explicitly
  uint32_t flags80;     // bit 0 cleared by the update
};
static_assert(sizeof(CpuPolicyExtension) == 84);
static_assert(offsetof(CpuPolicyExtension, value4) == 4);
static_assert(offsetof(CpuPolicyExtension, value8) == 8);
static_assert(offsetof(CpuPolicyExtension, value12) == 12);
static_assert(offsetof(CpuPolicyExtension, reserved16) == 16);
static_assert(offsetof(CpuPolicyExtension, words56) == 56);
static_assert(offsetof(CpuPolicyExtension, flags80) == 80);
inline constexpr uint32_t kCpuExtensionValue0 = 0x00050000;
inline constexpr uint32_t kCpuExtensionValue8 = 0x000E0000;
inline constexpr uint32_t kCpuExtensionFlags80Bit0 = 1u << 0;

struct __attribute__((packed)) CpuPolicy {
  uint8_t revision;  // kCpuPolicyRevision
  uint8_t reserved1[3];
  uint32_t flags;                 // kCpuFlag*
  uint32_t prmrr_size;            // bytes; 0 when no supported size was found
  CpuPolicyExtension* extension;  // null without the extension
  uint16_t value16;               // kCpuPolicyValue16
  uint16_t value18;               // kCpuPolicyValue18
  uint8_t reserved20[8];
  CpuPolicyAuxRecord* aux;  // set by the update
  uint32_t reserved32;
};
static_assert(sizeof(CpuPolicy) == 36);
static_assert(offsetof(CpuPolicy, reserved1) == 1);
static_assert(offsetof(CpuPolicy, flags) == 4);
static_assert(offsetof(CpuPolicy, prmrr_size) == 8);
static_assert(offsetof(CpuPolicy, extension) == 12);
static_assert(offsetof(CpuPolicy, value16) == 16);
static_assert(offsetof(CpuPolicy, value18) == 18);
static_assert(offsetof(CpuPolicy, reserved20) == 20);
static_assert(offsetof(CpuPolicy, aux) == 28);
static_assert(offsetof(CpuPolicy, reserved32) == 32);

inline constexpr uint8_t kCpuPolicyRevision = 12;
inline constexpr uint16_t kCpuPolicyValue16 = 0x4000;
inline constexpr uint16_t kCpuPolicyValue18 = 0x1800;

// Flag bits. Bits 0, 2, 3 and 6 are cleared by the update; bits 3 and 6 are
// the creation defaults.
inline constexpr uint32_t kCpuFlagBit0 = 1u << 0;
inline constexpr uint32_t kCpuFlagBit2 = 1u << 2;
inline constexpr uint32_t kCpuFlagBit3 = 1u << 3;
inline constexpr uint32_t kCpuFlagNotSignature906E9 = 1u << 4;  // clear on that processor
inline constexpr uint32_t kCpuFlagSgxEnable = 1u << 5;
inline constexpr uint32_t kCpuFlagBit6 = 1u << 6;
inline constexpr uint32_t kCpuSignature906E9 = 0x000906E9;

// "SoftwareGuardTech" (5 bytes, byte 1 the SGX mode) and "SgxSwPrmrr" (the
// requested PRMRR size, 32 bits) under PlatformVariableGuid; "EPCSW" (the
// requested EPC size, 32 bits) under EpcVariableGuid.
inline constexpr char16_t kSgxSetupVariableName[] = u"SoftwareGuardTech";
inline constexpr uint32_t kSgxSetupVariableSize = 5;
inline constexpr uint32_t kSgxSetupModeByte = 1;
inline constexpr uint8_t kSgxModeOff = 0;
inline constexpr uint8_t kSgxModeSizedByEpc = 2;  // any other value: on, 128 MiB
inline constexpr char16_t kSgxPrmrrVariableName[] = u"SgxSwPrmrr";
inline constexpr char16_t kEpcVariableName[] = u"EPCSW";
inline constexpr pi::Guid kEpcVariableGuid = {
    0xD69A279B, 0x58EB, 0x45D1, {0xA1, 0x48, 0x77, 0x1B, 0xB9, 0xEB, 0x52, 0x51}};

// The PPI of another module that hears of an SGX state differing from the
// locked feature-control register. Only its first member is called here,
// with kSgxMismatchCode.
struct SgxMismatchPpi {
  pi::Status (*Report)(const SgxMismatchPpi* self, uint32_t code);
};
static_assert(sizeof(SgxMismatchPpi) == 4);
inline constexpr uint32_t kSgxMismatchCode = 4;
inline constexpr pi::Guid kSgxMismatchPpiGuid = {
    0x433E0F9F, 0x05AE, 0x410A, {0xA0, 0xC3, 0xBF, 0x29, 0x8E, 0xCB, 0x25, 0xAC}};

}  // namespace premem
