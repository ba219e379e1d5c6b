// The build-time part of the system-agent ConfigBlockTable: the container
// with its ten block headers and every default that depends on nothing read
// at run time. The image applies it as a template computed when it is
// compiled (policy/policy_templates.h), the host build evaluates it;
// CreateSaPolicy then writes the fields the processor and the host bridge
// decide and builds block 5's buffers and service slots.
#pragma once

#include <stdint.h>

#include "foundation/registers/legacy_io.h"
#include "premem/config_block.h"
#include "premem/meminit_services.h"
#include "premem/memory_map.h"
#include "premem/sa_config_blocks.h"

namespace peim {

// The table as CreateSaPolicy lays it out: the header, the blocks in list
// order, each right behind the previous one, and 4 bytes that stay unused.
// Block 5 holds pointers, so it is seen as bytes here.
struct __attribute__((packed)) SaPolicyTable {
  premem::ConfigBlockTableHeader header;
  premem::SaMiscConfig misc;
  premem::PegConfig peg;
  premem::ConfigBlock2 block2;
  premem::ConfigBlock3 block3;
  premem::ConfigBlock4 block4;
  uint8_t services[sizeof(premem::MemoryInitServiceTable)];
  premem::ConfigBlock6 block6;
  premem::ConfigBlock7 block7;
  premem::ConfigBlock8 block8;
  premem::ConfigBlock9 block9;
  uint8_t unused[4];
};
static_assert(sizeof(SaPolicyTable) == 1305);

namespace sa_fill {

struct BlockRow {
  uint16_t id;
  uint16_t revision;
  uint16_t size;
};

inline constexpr BlockRow kSaConfigBlockList[] = {
    {premem::kSaMiscConfigId, 2, sizeof(premem::SaMiscConfig)},
    {premem::kPegConfigId, 5, sizeof(premem::PegConfig)},
    {premem::kConfigBlock2Id, 4, sizeof(premem::ConfigBlock2)},
    {premem::kConfigBlock3Id, 2, sizeof(premem::ConfigBlock3)},
    {premem::kConfigBlock4Id, 9, sizeof(premem::ConfigBlock4)},
    {premem::kMemoryInitServiceTableId, premem::kMemoryInitServiceTableRevision,
     sizeof(premem::MemoryInitServiceTable)},
    {premem::kConfigBlock6Id, 1, sizeof(premem::ConfigBlock6)},
    {premem::kConfigBlock7Id, 1, sizeof(premem::ConfigBlock7)},
    {premem::kConfigBlock8Id, 1, sizeof(premem::ConfigBlock8)},
    {premem::kConfigBlock9Id, 1, sizeof(premem::ConfigBlock9)},
};
inline constexpr uint32_t kBlockCount = sizeof(kSaConfigBlockList) / sizeof(kSaConfigBlockList[0]);
static_assert(kBlockCount <= premem::kMaxConfigBlocks);
static_assert(offsetof(SaPolicyTable, misc) == sizeof(premem::ConfigBlockTableHeader));
static_assert(offsetof(SaPolicyTable, services) == 957 && offsetof(SaPolicyTable, block9) == 1273);

constexpr void SetHeader(premem::ConfigBlockHeader& header, const BlockRow& row) {
  header.block_id = row.id;
  header.revision = row.revision;
  header.size = row.size;
}

// The container: each block added behind the last one, in list order.
constexpr void WriteContainer(SaPolicyTable& t) {
  t.header.marker = premem::kConfigBlockTableMarker;
  uint32_t offset = sizeof(premem::ConfigBlockTableHeader);
  for (uint32_t i = 0; i < kBlockCount; ++i) {
    t.header.block_offset[i] = offset;
    offset += kSaConfigBlockList[i].size;
    t.header.used_size += kSaConfigBlockList[i].size;
  }
  t.header.block_count = uint8_t(kBlockCount);
  SetHeader(t.misc.header, kSaConfigBlockList[0]);
  SetHeader(t.peg.header, kSaConfigBlockList[1]);
  SetHeader(t.block2.header, kSaConfigBlockList[2]);
  SetHeader(t.block3.header, kSaConfigBlockList[3]);
  SetHeader(t.block4.header, kSaConfigBlockList[4]);
  const BlockRow& services = kSaConfigBlockList[5];
  const uint16_t words[3] = {services.id, services.revision, services.size};
  for (uint32_t k = 0; k < 3; ++k) {
    t.services[2 * k] = uint8_t(words[k]);
    t.services[2 * k + 1] = uint8_t(words[k] >> 8);
  }
  SetHeader(t.block6.header, kSaConfigBlockList[6]);
  SetHeader(t.block7.header, kSaConfigBlockList[7]);
  SetHeader(t.block8.header, kSaConfigBlockList[8]);
  SetHeader(t.block9.header, kSaConfigBlockList[9]);
}

template <typename T, size_t N>
constexpr void Fill(T (&array)[N], T value) {
  for (T& element : array) element = value;
}

// Word 56 (bits 8-9, by processor) is written at run time.
constexpr void SaMiscDefaults(premem::SaMiscConfig& b) {
  b.register_window_base = uint32_t(premem::kSaRegisterWindow.base);
  b.window_base_20 = uint32_t(premem::kSaWindow18000.base);
  b.window_base_24 = uint32_t(premem::kSaWindow19000.base);
  b.smbus_io_base = uint32_t(premem::kSmbusIoWindow.base);
  b.window_base_32 = uint32_t(premem::kChipsetWindow84000.base);
  b.word36 = 0x00400000;
  b.window_base_40 = uint32_t(premem::kChipsetWindow80000.base);
  b.word52 = 300;
  b.word54 = 100;
  b.byte60 = 1;
  b.word64 = 0x20158086;
  b.word92 = 0x80000000;
  b.word96 = 0xC0000000;
}

// Word 8 (by processor) is written at run time.
constexpr void PegDefaults(premem::PegConfig& b) {
  b.word12 = 0x09200AB8;  // bits 3, 4, 5, 7, 9, 11, 21, 24, 27
  Fill(b.bytes20, uint8_t(4));
  Fill(b.bytes24, uint8_t(7));
  Fill(b.bytes28, uint8_t(2));
  b.word32 = 2;
  Fill(b.bytes36, uint8_t(3));
  Fill(b.bytes38, uint8_t(7));
  Fill(b.bytes54, uint8_t(7));
  Fill(b.bytes70, uint8_t(2));
  b.word94 = 3000;
  b.word96 = 2;
  b.word98 = 10000;
  b.word100 = 2;
  b.word108 = 0x01050016;
  b.byte120 = 1;
  b.byte124 = 1;
  Fill(b.bytes128, uint8_t(1));
  Fill(b.bytes131, uint8_t(0xFF));
  Fill(b.bytes136, uint8_t(75));
  b.words142[0] = 1;
  b.words142[1] = 2;
  b.words142[2] = 3;
}

constexpr void Block2Defaults(premem::ConfigBlock2& b) {
  // Bits 0-3 set, bits 4-6 = 3, bits 7-8 = 2, bits 9-15 = 1, bits 16-23 = 1,
  // bits 24, 25 and 28 set.
  b.word8 = 0x1301033F;
  b.word12 = 3;
  b.word16 = 0xDF000000;
  b.word32 = 0xC0000000;
  b.byte36 = 14;
}

// Word 100 (by processor and host bridge) is written at run time.
constexpr void Block4Defaults(premem::ConfigBlock4& b) {
  b.word8 |= 0x1;
  b.word52 |= 0x1;
  b.word60 |= 0x3;
  b.byte65 = 1;
  b.byte67 = 4;
  b.byte68 = 12;
  b.word72 = 0x73FFDFFE;
  b.byte88 = 7;
  b.word90 = 0x30C8;
  b.byte92 = 2;
  b.byte93 = 3;
  b.word96 = 100000000;
  b.word104 = 0x5C;  // bits 2, 3, 4, 6
  b.byte108 = 0xFF;
  Fill(b.bytes118, uint8_t(0xFF));
  b.word154 = 0x200;
  b.byte157 = 0x30;
  b.byte158 = 0x40;
  b.pci_address_port = legacy::kPciConfigAddress.port;
  b.pci_data_port = legacy::kPciConfigData.port;
  b.byte196 = 0xAA;
  b.byte197 = 7;
  b.byte199 = 3;
  b.word200 = 800;
  b.word204 = 0x118;
  b.word208 = 26;
  b.word210 = 11;
  b.byte214 = 11;
  b.byte237 = 1;
  b.byte238 = 2;
  b.byte239 = 2;
  b.byte244 = 1;
}

}  // namespace sa_fill

// The build-time part of a zero-filled table: the container and the
// defaults every processor and board get.
constexpr void FillSaPolicyBuildTimePart(SaPolicyTable& t) {
  sa_fill::WriteContainer(t);
  sa_fill::SaMiscDefaults(t.misc);
  sa_fill::PegDefaults(t.peg);
  sa_fill::Block2Defaults(t.block2);
  sa_fill::Block4Defaults(t.block4);
  t.block6.word8 |= 0x1;
  t.block7.word8 |= 0x1;
  t.block8.window_base_12 = uint32_t(premem::kSaWindow90000.base);
  t.block8.window_base_16 = uint32_t(premem::kSaWindow91000.base);
}

}  // namespace peim
