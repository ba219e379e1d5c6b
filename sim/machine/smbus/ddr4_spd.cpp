#include "sim/machine/smbus/ddr4_spd.h"

#include <stddef.h>

#include <iterator>

namespace sim {

namespace {

constexpr uint32_t kSpdSize = 512;
constexpr uint32_t kBusWidth = 64;

// Byte 4 bits 3:0: the die density, in Mbit.
struct DensityCode {
  uint64_t mbit;
  uint8_t code;
};
constexpr DensityCode kDensities[] = {
    {256, 0}, {512, 1}, {1024, 2}, {2048, 3}, {4096, 4}, {8192, 5}, {16384, 6}, {32768, 7},
};

// Rows of a die of `mbit` with 1024 columns, its banks and width: the row
// address bits, 12 to 18.
int RowBits(uint64_t mbit, uint32_t banks, uint32_t width) {
  const uint64_t rows = (mbit << 20) / (1024ull * banks * width);
  for (int bits = 12; bits <= 18; ++bits) {
    if (rows == (1ull << bits)) return bits;
  }
  return -1;
}

void Put(std::vector<uint8_t>& spd, uint32_t at, const char* text, uint32_t field) {
  for (uint32_t i = 0; i < field; ++i) spd[at + i] = *text != 0 ? uint8_t(*text++) : ' ';
}

// The CRC of each value of the top byte after its eight shifts, built once
// by the compiler: the check is a table step per byte instead of eight.
struct CrcTable {
  uint16_t step[256];
  constexpr CrcTable() : step() {
    for (unsigned top = 0; top < 256; ++top) {
      uint16_t crc = uint16_t(top << 8);
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x8000) != 0 ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
      }
      step[top] = crc;
    }
  }
};
constexpr CrcTable kCrcTable;

}  // namespace

// CRC-16 with polynomial 0x1021, initial value 0, bits most significant first.
uint16_t SpdCrc16(const uint8_t* bytes, uint32_t count) {
  uint16_t crc = 0;
  for (uint32_t i = 0; i < count; ++i) {
    crc = uint16_t(crc << 8 ^ kCrcTable.step[(crc >> 8 ^ bytes[i]) & 0xFF]);
  }
  return crc;
}

namespace {

// A byte every generated module holds.
struct SpdByte {
  uint16_t at;
  uint8_t value;
};
// The base section's fixed bytes: a DDR4-2400 SO-DIMM, 1.2 V, monolithic
// dies, its timings in 125 ps units with the fine corrections in 1 ps.
constexpr SpdByte kBaseBytes[] = {
    {0, 0x23},                // 384 bytes used of 512
    {1, 0x11},                // revision 1.1
    {2, 0x0C},                // DDR4 SDRAM
    {3, 0x03},                // SO-DIMM
    {6, 0x00},                // monolithic single-die package
    {7, 0x08},                // unlimited activate count
    {9, 0x60},                // post-package repair
    {11, 0x03},               // 1.2 V operable and endurant
    {13, 0x03},               // 64-bit primary bus, no ECC
    {14, 0x80},               // thermal sensor
    {17, 0x00},               // timebases: 125 ps and 1 ps
    {18, 0x07},               // DDR4-2400: tCK 0.833 ns = 7 x 0.125 ns ...
    {125, 0xD6},              // ... - 42 ps
    {19, 0x0C},               // tCKmax 1.5 ns
    {20, 0xFC},               // CAS latencies 9 to 18
    {21, 0x0F},  {24, 0x6E},  // tAA 13.75 ns
    {25, 0x6E},               // tRCD
    {26, 0x6E},               // tRP
    {27, 0x11},               // upper nibbles of tRAS and tRC
    {28, 0x00},               // tRAS 32 ns
    {29, 0x6E},               // tRC 45.75 ns
    {36, 0x00},               // tFAW 21 ns
    {37, 0xA8},  {38, 0x1B},  // tRRD_S 3.375 ns
    {39, 0x28},               // tRRD_L 5 ns
    {40, 0x28},               // tCCD_L 5 ns
    {42, 0x78},               // tWR 15 ns
    {44, 0x14},               // tWTR_S 2.5 ns
    {45, 0x3C},               // tWTR_L 7.5 ns
};
// The module section: its raw card.
constexpr SpdByte kModuleBytes[] = {
    {128, 0x0F},  // nominal height 30 mm
    {129, 0x11},  // thickness 1 mm front and back
    {130, 0x00},  // reference raw card A
};

void PutBytes(std::vector<uint8_t>& spd, const SpdByte* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) spd[bytes[i].at] = bytes[i].value;
}

void Put16(std::vector<uint8_t>& spd, uint32_t at, uint16_t value) {
  spd[at] = uint8_t(value);
  spd[at + 1] = uint8_t(value >> 8);
}

// The die density that gives the asked module size on a 64-bit bus; null when none.
const DensityCode* FindDensity(const Ddr4SpdSpec& spec) {
  // size = die bits / 8 * (bus width / device width) * ranks
  const uint64_t devices = uint64_t{kBusWidth / spec.width} * spec.ranks;
  const uint64_t die_bytes = spec.size / devices;
  const DensityCode* density = nullptr;
  for (const DensityCode& d : kDensities) {
    if (die_bytes * devices == spec.size && d.mbit << 17 == die_bytes) density = &d;
  }
  return density;
}

// Geometry (bytes 4, 5, 12) and the refresh recovery times the density
// sets (bytes 30-35), then the section's CRC.
void PutBaseSection(std::vector<uint8_t>& spd, const Ddr4SpdSpec& spec, const DensityCode& density,
                    uint32_t bank_groups, int rows) {
  PutBytes(spd, kBaseBytes, std::size(kBaseBytes));
  spd[4] = uint8_t((bank_groups == 4 ? 2 : 1) << 6 | 0 << 4 | density.code);  // 4 banks per group
  spd[5] = uint8_t((rows - 12) << 3 | 1);  // 10 column address bits
  spd[12] = uint8_t((spec.ranks - 1) << 3 | (spec.width == 4 ? 0 : spec.width == 8 ? 1 : 2));
  const uint16_t trfc1 = density.mbit >= 16384 ? 4400 : density.mbit >= 8192 ? 2800 : 2080;
  Put16(spd, 30, trfc1);
  Put16(spd, 32, uint16_t(trfc1 * 3 / 4));
  Put16(spd, 34, uint16_t(trfc1 / 2));
  Put16(spd, 126, SpdCrc16(spd.data(), 126));
}

// Manufacturing information: no registered maker (code 0), week 1 of 2024,
// the serial number and a part number naming the geometry.
void PutManufacturing(std::vector<uint8_t>& spd, const Ddr4SpdSpec& spec) {
  spd[323] = 0x24;
  spd[324] = 0x01;
  spd[325] = uint8_t(spec.serial >> 24);
  spd[326] = uint8_t(spec.serial >> 16);
  spd[327] = uint8_t(spec.serial >> 8);
  spd[328] = uint8_t(spec.serial);
  const bool whole_gib = spec.size % (1ull << 30) == 0;
  const std::string part = "SIM-DDR4-" +
                           (whole_gib ? std::to_string(spec.size >> 30) + "G-"
                                      : std::to_string(spec.size >> 20) + "M-") +
                           std::to_string(spec.ranks) + "Rx" + std::to_string(spec.width);
  Put(spd, 329, part.c_str(), 20);
}

}  // namespace

std::vector<uint8_t> Ddr4Spd(const Ddr4SpdSpec& spec, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return std::vector<uint8_t>();
  };
  if (spec.width != 4 && spec.width != 8 && spec.width != 16) {
    return fail("device width must be 4, 8 or 16");
  }
  if (spec.ranks < 1 || spec.ranks > 8) return fail("ranks must be 1 to 8");
  const DensityCode* density = FindDensity(spec);
  if (density == nullptr) {
    return fail("no DDR4 die density (256 Mbit to 32 Gbit) gives " + std::to_string(spec.size) +
                " bytes with " + std::to_string(spec.ranks) + " rank(s) of x" +
                std::to_string(spec.width) + " devices on a 64-bit bus");
  }
  // x4 and x8 dies have four bank groups of four banks, x16 dies two.
  const uint32_t bank_groups = spec.width == 16 ? 2 : 4;
  const int rows = RowBits(density->mbit, bank_groups * 4, spec.width);
  if (rows < 0) return fail("the die density needs a row count outside 12 to 18 address bits");

  std::vector<uint8_t> spd(kSpdSize, 0);
  PutBaseSection(spd, spec, *density, bank_groups, rows);
  PutBytes(spd, kModuleBytes, std::size(kModuleBytes));
  Put16(spd, 254, SpdCrc16(spd.data() + 128, 126));
  PutManufacturing(spd, spec);
  return spd;
}

}  // namespace sim
