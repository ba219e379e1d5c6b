// The boards' own I/O ports: the super I/O's index and data ports, the
// embedded controller's paged window at 0x900, two board control ports.
#pragma once

#include "foundation/register_access.h"

namespace peim::board_io {

inline constexpr reg::IoReg<uint8_t> kSioIndex = {0x2E};
inline constexpr reg::IoReg<uint8_t> kSioData = {0x2F};
// The super I/O's configuration registers, by the index written to kSioIndex:
// the logical device select and two registers of logical device 7.
namespace sio {
inline constexpr uint8_t kLogicalDevice = 0x07;
inline constexpr uint8_t kRegF0 = 0xF0;
inline constexpr uint8_t kRegF1 = 0xF1;
}  // namespace sio

// The window: the page selected at 0x9FF, the status on page 0 at 0x904,
// the platform type on page 0x0C at 0x982, the page to return to in 0xA03.
inline constexpr reg::IoReg<uint8_t> kWindowPageSelect = {0x9FF};
inline constexpr uint8_t kStatusPage = 0x00;
inline constexpr reg::IoReg<uint8_t> kWindowStatus = {0x904};
inline constexpr reg::Bit<uint8_t, 2> kWindowReady{};
inline constexpr uint8_t kPlatformTypePage = 0x0C;
inline constexpr reg::IoReg<uint8_t> kWindowPlatformType = {0x982};
inline constexpr reg::Field<uint8_t, 5, 0> kPlatformType{};
inline constexpr reg::IoReg<uint8_t> kWindowHomePage = {0xA03};
inline constexpr reg::Field<uint8_t, 3, 0> kHomePage{};

inline constexpr reg::IoReg<uint8_t> kPortA22 = {0xA22};
inline constexpr reg::Bit<uint8_t, 2> kPortA22Bit2{};
inline constexpr reg::IoReg<uint8_t> kPortA2E = {0xA2E};

}  // namespace peim::board_io
