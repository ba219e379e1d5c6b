// DDR4 SPD contents for simulated memory modules: a 512-byte image in the
// JEDEC DDR4 layout (base configuration with its CRC in bytes 126-127, the
// SO-DIMM module section with its CRC in 254-255, the manufacturing block at
// 320-351), built from the module's size, ranks and device width.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim {

struct Ddr4SpdSpec {
  uint64_t size = 8ull << 30;  // module capacity in bytes
  uint32_t ranks = 1;          // package ranks, 1 to 8
  uint32_t width = 8;          // SDRAM device width: 4, 8 or 16
  uint32_t serial = 0x00C0FFEE;
};

// The image, or an empty vector with the reason in *error when no DDR4 die
// density gives that size with a 64-bit bus, those ranks and that width.
std::vector<uint8_t> Ddr4Spd(const Ddr4SpdSpec& spec, std::string* error = nullptr);

// The CRC the DDR4 SPD uses over its sections (polynomial 0x1021, start 0,
// no reflection).
uint16_t SpdCrc16(const uint8_t* bytes, uint32_t count);

}  // namespace sim
