// The ACPI power-management block in I/O space, at the base 0:31.2 register
// 0x40 holds (programmed to premem::kAcpiIoBlock).
#pragma once

#include "foundation/register_access.h"

namespace peim::acpi {

inline constexpr uint16_t kBase = uint16_t(premem::kAcpiIoBlock.base);

// The block's registers by offset, for a block wherever its base register
// puts it.
namespace block {
inline constexpr reg::IoWindowReg<uint16_t> kPm1Status = {0x00};
inline constexpr reg::IoWindowReg<uint16_t> kPm1Enable = {0x02};
inline constexpr reg::IoWindowReg<uint32_t> kPm1Control = {0x04};
inline constexpr reg::IoWindowReg<uint32_t> kPmTimer = {0x08};
inline constexpr reg::IoWindowReg<uint32_t> kReg34 = {0x34};
inline constexpr reg::IoWindowReg<uint32_t> kReg9C = {0x9C};
}  // namespace block

// The same registers in the block at kBase.
inline constexpr reg::IoReg<uint16_t> kPm1Status = block::kPm1Status.At(kBase);
inline constexpr reg::Bit<uint16_t, 15> kWakeStatus{};  // write 1 to clear
inline constexpr reg::IoReg<uint16_t> kPm1Enable = block::kPm1Enable.At(kBase);
inline constexpr reg::IoReg<uint32_t> kPm1Control = block::kPm1Control.At(kBase);
inline constexpr reg::Field<uint32_t, 12, 10> kSleepType{};
inline constexpr uint32_t kSleepTypeS3 = kSleepType.Of(5);
inline constexpr uint32_t kSleepTypeS4 = kSleepType.Of(6);
inline constexpr uint32_t kSleepTypeS5 = kSleepType.Of(7);
// 3.579545 MHz; the count is 24 bits wide.
inline constexpr reg::IoReg<uint32_t> kPmTimer = block::kPmTimer.At(kBase);
inline constexpr reg::Field<uint32_t, 23, 0> kPmTimerCount{};
inline constexpr reg::Bit<uint32_t, 23> kPmTimerCountTop{};
inline constexpr reg::IoReg<uint32_t> kReg34 = block::kReg34.At(kBase);
inline constexpr reg::Bit<uint32_t, 13> kReg34Bit13{};
inline constexpr reg::IoReg<uint32_t> kReg9C = block::kReg9C.At(kBase);

}  // namespace peim::acpi
