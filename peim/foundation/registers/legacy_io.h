// Fixed legacy I/O ports: NMI status and control, the interval timer, reset
// control, POST codes, the RTC and CMOS banks, the delay port.
#pragma once

#include "foundation/register_access.h"

namespace peim::legacy {

inline constexpr reg::IoReg<uint8_t> kNmiStatusControl = {0x61};
inline constexpr reg::Field<uint8_t, 3, 2> kNmiDisable{};

inline constexpr reg::IoReg<uint8_t> kPitCounter1 = {0x41};
inline constexpr reg::IoReg<uint8_t> kPitControl = {0x43};
inline constexpr uint8_t kPitCounter1Mode2LowByte = 0x54;

// The PCI configuration mechanism's address and data ports (handed on in a
// policy record; the module itself uses the enhanced configuration window).
inline constexpr reg::IoReg<uint32_t> kPciConfigAddress = {0xCF8};
inline constexpr reg::IoReg<uint32_t> kPciConfigData = {0xCFC};

inline constexpr reg::IoReg<uint8_t> kResetControl = {0xCF9};
inline constexpr uint8_t kFullReset = 0x0E;

// POST codes: a 16-bit write to 0x80, or the high byte to 0x81 and the low
// byte to 0x80.
inline constexpr reg::IoReg<uint16_t> kPostCode16 = {0x80};
inline constexpr reg::IoReg<uint8_t> kPostCodeLow = reg::Part<uint8_t>(kPostCode16, 0);
inline constexpr reg::IoReg<uint8_t> kPostCodeHigh = reg::Part<uint8_t>(kPostCode16, 1);

inline constexpr reg::IoReg<uint8_t> kRtcIndex = {0x70};
inline constexpr reg::IoReg<uint8_t> kRtcData = {0x71};
// The RTC's registers, by the index written to kRtcIndex: the time in BCD
// and the status registers A to D (reading C and D clears what they latched).
namespace rtc {
inline constexpr uint8_t kSeconds = 0x00;
inline constexpr uint8_t kMinutes = 0x02;
inline constexpr uint8_t kHours = 0x04;
inline constexpr uint8_t kDay = 0x07;
inline constexpr uint8_t kMonth = 0x08;
inline constexpr uint8_t kYear = 0x09;
inline constexpr uint8_t kRegisterA = 0x0A;
inline constexpr reg::Bit<uint8_t, 7> kUpdateInProgress{};
inline constexpr reg::Field<uint8_t, 6, 4> kDivider{};
inline constexpr uint8_t kDivider32768Hz = 2;  // the 32.768 kHz time base
inline constexpr reg::Field<uint8_t, 3, 0> kRate{};
inline constexpr uint8_t kRate1024Hz = 6;
inline constexpr uint8_t kRegisterB = 0x0B;
inline constexpr reg::Bit<uint8_t, 7> kHoldUpdates{};
inline constexpr reg::Bit<uint8_t, 1> k24HourMode{};
inline constexpr uint8_t kRegisterC = 0x0C;
inline constexpr uint8_t kRegisterD = 0x0D;
}  // namespace rtc
inline constexpr reg::IoReg<uint8_t> kCmosLowerIndex = {0x74};
inline constexpr reg::IoReg<uint8_t> kCmosLowerData = {0x75};
inline constexpr reg::IoReg<uint8_t> kCmosUpperIndex = {0x76};
inline constexpr reg::IoReg<uint8_t> kCmosUpperData = {0x77};
// CMOS indexes from this one up are in the upper bank, at index - 0x80.
inline constexpr uint8_t kCmosUpperBank = 0x80;

// A read of this port takes about a microsecond and has no effect.
inline constexpr reg::IoReg<uint8_t> kDelayPort = {0x99};

}  // namespace peim::legacy
