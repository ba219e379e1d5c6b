// CreateSaPolicy: the ConfigBlockTable with its ten blocks, each created in
// list order right behind the previous one and given its defaults.
#include "policy/sa/sa_policy.h"

#include "foundation/cpu.h"
#include "foundation/pei_services.h"
#include "policy/policy_steps.h"
#include "premem/config_block.h"
#include "premem/meminit_services.h"
#include "premem/sa_config_blocks.h"

namespace peim {

namespace {

struct BlockRow {
  uint16_t id;
  uint16_t revision;
  uint16_t size;
};

constexpr BlockRow kSaConfigBlockList[] = {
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

constexpr uint32_t BlocksSize() {
  uint32_t total = 0;
  for (const BlockRow& row : kSaConfigBlockList) total += row.size;
  return total;
}

// The table header, the blocks, and 4 bytes that stay unused.
constexpr uint32_t kTableSize = sizeof(premem::ConfigBlockTableHeader) + BlocksSize() + 4;
static_assert(BlocksSize() == 1021);
static_assert(kTableSize == 1305);

constexpr uint32_t kCpuidSignatureLeaf = 1;
constexpr uint32_t kSignatureMask = 0x0FFF0FF0;
constexpr uint32_t kSteppingMask = 0xF;

uint32_t CpuidLeaf1Eax() {
  uint32_t eax = 0;
  Cpuid(kCpuidSignatureLeaf, &eax, nullptr, nullptr, nullptr);
  return eax;
}

// Appends a block described by `row` behind the last one; false when the
// table already holds the most blocks it can describe.
bool AddBlock(premem::ConfigBlockTableHeader* table, const BlockRow& row, void** block) {
  uint8_t* base = reinterpret_cast<uint8_t*>(table);
  const uint32_t count = table->block_count;
  uint32_t offset = sizeof(premem::ConfigBlockTableHeader);
  if (count >= premem::kMaxConfigBlocks) return false;
  if (count > 0) {
    const uint32_t last = table->block_offset[count - 1];
    offset = last + reinterpret_cast<const premem::ConfigBlockHeader*>(base + last)->size;
  }
  table->block_offset[count] = offset;
  auto* header = reinterpret_cast<premem::ConfigBlockHeader*>(base + offset);
  header->block_id = row.id;
  header->revision = row.revision;
  header->size = row.size;
  table->block_count = uint8_t(count + 1);
  table->used_size += row.size;
  *block = header;
  return true;
}

}  // namespace

uint32_t GetCpuSignature() { return CpuidLeaf1Eax() & kSignatureMask; }
uint32_t GetCpuStepping() { return CpuidLeaf1Eax() & kSteppingMask; }

pi::Status CreateSaPolicy(void** handle) {
  void* buffer = PoolAllocateZeroed(kTableSize);
  if (buffer == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  auto* table = static_cast<premem::ConfigBlockTableHeader*>(buffer);
  table->marker = premem::kConfigBlockTableMarker;
  for (const BlockRow& row : kSaConfigBlockList) {
    void* block = nullptr;
    if (!AddBlock(table, row, &block)) continue;
    // A service table with empty slots would be called through null
    // pointers: without its buffers there is no table to publish.
    if (LoadConfigBlockDefaults(block, row.id) == pi::EFI_OUT_OF_RESOURCES) {
      return pi::EFI_OUT_OF_RESOURCES;
    }
  }
  *handle = table;
  return pi::EFI_SUCCESS;
}

}  // namespace peim
