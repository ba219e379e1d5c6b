// A small IA-32 PE32 image for the image-tool tests: headers, a .text
// section holding 32-bit words and a .reloc section with the given entries,
// laid out like the module image (file layout = memory layout, 0x20).
#pragma once

#include <stdint.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fwimage::testing {

struct TestPe {
  uint32_t image_base = 0x10000;
  uint16_t machine = 0x014C;
  uint16_t characteristics = 0x0102;
  // Entries of one relocation block for page 0: type << 12 | offset.
  std::vector<uint16_t> relocations = {0x3000 | 0x1A0, 0x3000 | 0x1A8, 0x3000 | 0x1C0, 0x0000};
  bool reloc_directory = true;
  uint32_t block_size = 0;  // 0: the real size
  uint32_t block_page = 0;  // the block's page RVA
  uint32_t section_alignment = 0x20;
  uint32_t text_raw_offset = 0x1A0;
  uint32_t text_virtual_size = 0x60;
};

inline constexpr uint32_t kTextRva = 0x1A0;
inline constexpr uint32_t kRelocRva = 0x200;
inline constexpr uint32_t kOptionalHeader = 0x40 + 4 + 20;

inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, uint16_t(v)), Put16(b, at + 2, uint16_t(v >> 16));
}
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

inline std::vector<uint8_t> MakeTestPe(const TestPe& p) {
  uint32_t reloc_size = 8 + 2 * uint32_t(p.relocations.size());
  uint32_t reloc_span = (reloc_size + 0x1F) & ~0x1Fu;
  std::vector<uint8_t> b(kRelocRva + reloc_span, 0);
  b[0] = 'M', b[1] = 'Z';
  Put32(b, 0x3C, 0x40);
  Put32(b, 0x40, 0x00004550);
  Put16(b, 0x44, p.machine);
  Put16(b, 0x46, 2);    // sections
  Put16(b, 0x54, 224);  // optional header size
  Put16(b, 0x56, p.characteristics);
  uint32_t o = kOptionalHeader;
  Put16(b, o, 0x010B);
  Put32(b, o + 16, kTextRva);  // entry
  Put32(b, o + 28, p.image_base);
  Put32(b, o + 32, p.section_alignment);
  Put32(b, o + 36, 0x20);
  Put32(b, o + 56, uint32_t(b.size()));  // SizeOfImage
  Put32(b, o + 60, kTextRva);            // SizeOfHeaders
  Put32(b, o + 92, 16);
  if (p.reloc_directory) Put32(b, o + 96 + 40, kRelocRva), Put32(b, o + 96 + 44, reloc_size);
  uint32_t table = o + 224;
  const char* names[] = {".text", ".reloc"};
  uint32_t rva[] = {kTextRva, kRelocRva};
  uint32_t raw[] = {p.text_raw_offset, kRelocRva};
  uint32_t vsize[] = {p.text_virtual_size, reloc_size};
  uint32_t rsize[] = {0x60, reloc_span};
  for (int i = 0; i < 2; ++i) {
    uint32_t at = table + 40 * i;
    for (int c = 0; names[i][c]; ++c) b[at + c] = uint8_t(names[i][c]);
    Put32(b, at + 8, vsize[i]);
    Put32(b, at + 12, rva[i]);
    Put32(b, at + 16, rsize[i]);
    Put32(b, at + 20, raw[i]);
    Put32(b, at + 36, i == 0 ? 0x60000020u : 0x42000040u);
  }
  // The words: addresses inside the image, as a linker at image_base leaves them.
  for (uint32_t w = 0; w < 0x60; w += 4) Put32(b, kTextRva + w, p.image_base + 0x100 + w * 16);
  Put32(b, kRelocRva, p.block_page);
  Put32(b, kRelocRva + 4, p.block_size ? p.block_size : reloc_size);
  for (size_t i = 0; i < p.relocations.size(); ++i)
    Put16(b, kRelocRva + 8 + 2 * i, p.relocations[i]);
  return b;
}

// The target image, or empty when it has not been built.
inline std::vector<uint8_t> TargetImage() {
  std::ifstream in(PREMEM_TARGET_IMAGE, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#define SKIP_WITHOUT_TARGET_IMAGE(image) \
  if ((image).empty())                   \
  GTEST_SKIP() << "no target image at " PREMEM_TARGET_IMAGE " (build the target preset first)"

}  // namespace fwimage::testing
