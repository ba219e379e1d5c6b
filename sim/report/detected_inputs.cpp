#include "sim/report/detected_inputs.h"

#include <iterator>

namespace sim {
namespace {

// The two series the module supports, by the LPC bridge's device id, and
// their steppings by revision id.
struct DeviceRange {
  uint16_t first, last;
};
struct Stepping {
  uint8_t revision;
  uint8_t code;
};
struct SeriesRow {
  const char* name;
  DeviceRange devices[6];  // {0, 0} ends the list
  Stepping steppings[4];
};

const SeriesRow kSeries[] = {
    {"H", {{0xA140, 0xA14B}, {0xA14D, 0xA151}}, {{0x10, 1}, {0x20, 2}, {0x30, 3}, {0x31, 4}}},
    {"LP",
     {{0x9D40, 0x9D43}, {0x9D46, 0x9D46}, {0x9D48, 0x9D48}},
     {{0x10, 35}, {0x11, 36}, {0x20, 37}, {0x21, 38}}},
};

bool HasDevice(const SeriesRow& row, uint16_t device_id) {
  for (const DeviceRange& r : row.devices) {
    if (r.first != 0 && device_id >= r.first && device_id <= r.last) return true;
  }
  return false;
}

}  // namespace

PchIdentity IdentifyPch(uint16_t device_id, uint8_t revision) {
  PchIdentity id;
  for (const SeriesRow& row : kSeries) {
    if (!HasDevice(row, device_id)) continue;
    id.series = row.name;
    id.device_known = true;
    for (const Stepping& s : row.steppings) {
      if (s.revision != revision) continue;
      id.revision_known = true;
      id.stepping_code = s.code;
    }
  }
  return id;
}

}  // namespace sim
