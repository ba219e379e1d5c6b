// Generated DDR4 SPD images: the geometry bytes and CRCs from the JEDEC
// layout, and the reading of an outside decoder when one is installed.
#include "sim/machine/smbus/ddr4_spd.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

using sim::Ddr4Spd;
using sim::Ddr4SpdSpec;

constexpr uint64_t kGiB = 1ull << 30;

struct Geometry {
  uint64_t size;
  uint32_t ranks, width;
  uint8_t byte4, byte5, byte12;  // density and banks, addressing, organization
};
const Geometry kGeometries[] = {
    {8 * kGiB, 1, 8, 0x85, 0x21, 0x01},   // 8 Gbit x8: 16 rows, 4 bank groups
    {16 * kGiB, 2, 8, 0x85, 0x21, 0x09},  // two ranks of the same
    {4 * kGiB, 1, 16, 0x45, 0x21, 0x02},  // 8 Gbit x16: 2 bank groups, 16 rows
    {4 * kGiB, 1, 8, 0x84, 0x19, 0x01},   // 4 Gbit x8: 15 rows
    {32 * kGiB, 2, 8, 0x86, 0x29, 0x09},  // 16 Gbit x8: 17 rows
    {2 * kGiB, 1, 16, 0x44, 0x19, 0x02},  // 4 Gbit x16: 15 rows
};

TEST(Ddr4Spd, GeometryBytesAndCrcsFollowTheJedecLayout) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(std::to_string(g.size >> 30) + " GiB " + std::to_string(g.ranks) + "R x" +
                 std::to_string(g.width));
    Ddr4SpdSpec spec;
    spec.size = g.size;
    spec.ranks = g.ranks;
    spec.width = g.width;
    std::string error;
    const std::vector<uint8_t> spd = Ddr4Spd(spec, &error);
    ASSERT_EQ(spd.size(), 512u) << error;
    EXPECT_EQ(spd[2], 0x0C);
    EXPECT_EQ(spd[4], g.byte4);
    EXPECT_EQ(spd[5], g.byte5);
    EXPECT_EQ(spd[12], g.byte12);
    EXPECT_EQ(spd[13], 0x03);
    EXPECT_EQ(spd[126] | spd[127] << 8, sim::SpdCrc16(spd.data(), 126));
    EXPECT_EQ(spd[254] | spd[255] << 8, sim::SpdCrc16(spd.data() + 128, 126));
  }
}

TEST(Ddr4Spd, ImpossibleGeometriesAreRefusedWithTheReason) {
  const Ddr4SpdSpec bad[] = {
      {3 * kGiB, 1, 8, 0},   // no 3 GiB die
      {8 * kGiB, 1, 32, 0},  // no x32 DDR4 device
      {8 * kGiB, 0, 8, 0},   // no rank
      {64 * kGiB, 1, 4, 0},  // 32 Gbit x4 would need 19 row bits
  };
  for (const Ddr4SpdSpec& spec : bad) {
    std::string error;
    EXPECT_TRUE(Ddr4Spd(spec, &error).empty());
    EXPECT_FALSE(error.empty());
  }
}

// The CRC check value of the polynomial over "123456789".
TEST(SpdCrc16, CheckValue) {
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(sim::SpdCrc16(text, 9), 0x31C3);
}

// Debian's decode-dimms (i2c-tools) reads hex dumps in the `hexdump -C`
// layout: it must find the CRC good and the size, ranks and width we built.
std::string Decode(const std::vector<uint8_t>& spd) {
  char path[] = "/tmp/premem-spd-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  FILE* out = fdopen(fd, "w");
  for (size_t row = 0; row < spd.size(); row += 16) {
    fprintf(out, "%08zx ", row);
    for (size_t i = 0; i < 16; ++i) fprintf(out, " %02x", spd[row + i]);
    fprintf(out, "\n");
  }
  fclose(out);
  std::string text;
  const std::string command = std::string("/usr/bin/decode-dimms -x ") + path + " 2>&1";
  if (FILE* in = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, in) != nullptr) text += line;
    pclose(in);
  }
  unlink(path);
  return text;
}

// The value decode-dimms prints after `label` on its line, trimmed.
std::string Field(const std::string& text, const std::string& label) {
  const size_t at = text.find("\n" + label + " ");
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at + 1);
  std::string value = text.substr(at + 1 + label.size(), end - at - 1 - label.size());
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

TEST(Ddr4Spd, DecodeDimmsReadsTheGeneratedImages) {
  if (access("/usr/bin/decode-dimms", X_OK) != 0)
    GTEST_SKIP() << "decode-dimms (i2c-tools) is not installed";
  for (const Geometry& g : kGeometries) {
    Ddr4SpdSpec spec;
    spec.size = g.size;
    spec.ranks = g.ranks;
    spec.width = g.width;
    const std::string text = Decode(Ddr4Spd(spec));
    SCOPED_TRACE(text);
    if (getenv("PREMEM_SHOW_DECODE") != nullptr) printf("%s", text.c_str());
    EXPECT_EQ(Field(text, "EEPROM CRC of bytes 0-125").substr(0, 2), "OK");
    EXPECT_EQ(Field(text, "EEPROM CRC of bytes 128-253").substr(0, 2), "OK");
    EXPECT_EQ(Field(text, "Fundamental Memory type"), "DDR4 SDRAM");
    EXPECT_EQ(Field(text, "Size"), std::to_string(g.size >> 20) + " MB");
    EXPECT_EQ(Field(text, "Ranks"), std::to_string(g.ranks));
    EXPECT_EQ(Field(text, "SDRAM Device Width"), std::to_string(g.width) + " bits");
  }
}

}  // namespace
