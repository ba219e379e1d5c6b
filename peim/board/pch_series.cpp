// The PCH series, stepping and port counts from the LPC bridge's ids.
#include "board/pch_series.h"

#include "foundation/register_access.h"
#include "foundation/registers/lpc.h"

namespace peim {

namespace {

// The series and stepping come from the LPC bridge's device and revision ids.
// 0xA14C is not an H-series part.
constexpr uint16_t kLpDeviceIds[] = {0x9D40, 0x9D41, 0x9D42, 0x9D43, 0x9D46, 0x9D48};

// Pairs a revision id read from the bridge with the stepping code that callers receive.
struct Stepping {
  uint8_t revision;
  uint8_t code;
};
// Revisions 0x10 and 0x20 appear in both tables with different codes, so the series has to be
// settled before a revision is looked up.
constexpr Stepping kHSteppings[] = {{0x10, 1}, {0x20, 2}, {0x30, 3}, {0x31, 4}};
constexpr Stepping kLpSteppings[] = {{0x10, 35}, {0x11, 36}, {0x20, 37}, {0x21, 38}};

struct PortCounts {
  uint8_t pcie;
  uint8_t sata;
  uint8_t usb3;
};
constexpr PortCounts kHCounts = {20, 8, 10};
constexpr PortCounts kLpCounts = {12, 3, 6};
constexpr PortCounts kNoCounts = {0, 0, 0};

uint8_t SeriesOf(uint16_t device_id) {
  // 0xA14C falls between the two ranges, matches no LP id either and ends as unknown.
  if ((device_id >= 0xA140 && device_id <= 0xA14B) ||
      (device_id >= 0xA14D && device_id <= 0xA151)) {
    return PchSeriesH;
  }
  for (uint16_t id : kLpDeviceIds) {
    if (id == device_id) return PchSeriesLp;
  }
  return PchSeriesUnknown;
}

uint16_t LpcDeviceId() { return Read(pci::DeviceId(lpc::kFunction)); }

// N comes from the array, so a row added to a table is searched without further changes. A
// revision not listed, such as 0x11 on H, gives PchSteppingUnknown.
template <size_t N>
uint8_t SteppingOf(const Stepping (&table)[N], uint8_t revision) {
  for (const Stepping& s : table) {
    if (s.revision == revision) return s.code;
  }
  return PchSteppingUnknown;
}

// An unknown series gets zero ports, so loops over a count simply do nothing. The references point
// at constants and stay valid.
const PortCounts& Counts() {
  switch (GetPchSeries()) {
    case PchSeriesH:
      return kHCounts;
    case PchSeriesLp:
      return kLpCounts;
    default:
      return kNoCounts;
  }
}

}  // namespace

uint8_t GetPchSeries() { return SeriesOf(LpcDeviceId()); }

uint8_t IsPchSupported() { return GetPchSeries() == PchSeriesUnknown ? 2 : 1; }

// The revision alone is not enough: an unknown device id gives PchSteppingUnknown even with a
// listed revision.
uint8_t GetPchStepping() {
  uint8_t revision = Read(pci::RevisionId(lpc::kFunction));
  switch (SeriesOf(LpcDeviceId())) {
    case PchSeriesH:
      return SteppingOf(kHSteppings, revision);
    case PchSeriesLp:
      return SteppingOf(kLpSteppings, revision);
    default:
      return PchSteppingUnknown;
  }
}

uint8_t GetPchPciePortCount() { return Counts().pcie; }
uint8_t GetPchSataPortCount() { return Counts().sata; }
uint8_t GetPchUsb3PortCount() { return Counts().usb3; }

}  // namespace peim
