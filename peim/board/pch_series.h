// PCH series, stepping and per-series port counts, read from the LPC bridge's
// identification registers on every call.
#pragma once

#include <stdint.h>

namespace peim {

inline constexpr uint8_t PchSeriesH = 1;
inline constexpr uint8_t PchSeriesLp = 2;
inline constexpr uint8_t PchSeriesUnknown = 3;
inline constexpr uint8_t PchSteppingUnknown = 39;

uint8_t GetPchSeries();
// 1 when the series is H or LP, 2 otherwise.
uint8_t IsPchSupported();
uint8_t GetPchStepping();
uint8_t GetPchPciePortCount();
uint8_t GetPchSataPortCount();
uint8_t GetPchUsb3PortCount();

}  // namespace peim
