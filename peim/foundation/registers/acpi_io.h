// The ACPI power-management block in I/O space, at the base 0:31.2 register
// 0x40 holds (programmed to premem::kAcpiIoBlock).
#pragma once

#include "foundation/register_access.h"

namespace peim::acpi {

inline constexpr uint16_t kBase = uint16_t(premem::kAcpiIoBlock.base);

// Offsets from the block's base.
inline constexpr uint16_t kPm1StatusOffset = 0x00;   // 16-bit
inline constexpr uint16_t kPm1EnableOffset = 0x02;   // 16-bit
inline constexpr uint16_t kPm1ControlOffset = 0x04;  // 32-bit
inline constexpr uint16_t kPmTimerOffset = 0x08;     // 32-bit, 24 bits count

inline constexpr reg::IoReg<uint16_t> kPm1Status = {kBase + kPm1StatusOffset};
inline constexpr uint16_t kPm1WakeStatus = 1u << 15;  // write 1 to clear
inline constexpr reg::IoReg<uint16_t> kPm1Enable = {kBase + kPm1EnableOffset};
inline constexpr reg::IoReg<uint32_t> kPm1Control = {kBase + kPm1ControlOffset};
// Sleep type, bits 12:10.
inline constexpr uint32_t kSleepTypeField = 0x1C00;
inline constexpr uint32_t kSleepTypeS3 = 0x1400;  // type 5
inline constexpr uint32_t kSleepTypeS4 = 0x1800;  // type 6
inline constexpr uint32_t kSleepTypeS5 = 0x1C00;  // type 7
inline constexpr reg::IoReg<uint32_t> kPmTimer = {kBase + kPmTimerOffset};
inline constexpr reg::IoReg<uint32_t> kReg34 = {kBase + 0x34};
inline constexpr uint32_t kReg34Bit13 = 1u << 13;
inline constexpr reg::IoReg<uint32_t> kReg9C = {kBase + 0x9C};

}  // namespace peim::acpi
