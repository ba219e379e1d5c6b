// Test fixture of the system-agent policy update: the PCH machine (with its
// CMOS), the variable PPI, a processor signature and a ConfigBlockTable with
// the ten block headers and zero payloads, block 5 pointing at the built-in
// board values. Tests preset the defaults they depend on.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "foundation/hob.h"
#include "foundation/pei_services.h"
#include "premem/config_block.h"
#include "premem/guids.h"
#include "premem/meminit_services.h"
#include "premem/platform_info.h"
#include "premem/sa_config_blocks.h"
#include "sim/foundation/guid.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/ppis/variable_ppi.h"
#include "sim/testing/module_world.h"

namespace satest {

struct BlockRow {
  uint16_t id, revision, size;
};
inline constexpr BlockRow kBlocks[] = {{0, 2, 101}, {1, 5, 148}, {2, 4, 40}, {3, 2, 140},
                                       {4, 9, 248}, {5, 9, 272}, {6, 1, 12}, {7, 1, 12},
                                       {8, 1, 20},  {9, 1, 28}};
inline constexpr uint16_t kBuiltInBoardValues[8] = {200, 81, 162, 100, 40, 40, 23, 40};

// CPUID leaf 1 EAX of a processor that is neither special case.
inline constexpr uint32_t kOrdinaryCpu = 0x000806EA;

struct SaWorld {
  explicit SaWorld(pi::BootMode mode = pi::BOOT_WITH_FULL_CONFIGURATION)
      : world(Options(mode)), pch(sim::BuildPchMachine(world.machine)) {
    SetCpu(kOrdinaryCpu);
  }
  static sim::FoundationOptions Options(pi::BootMode mode) {
    sim::FoundationOptions options;
    options.boot_mode = mode;
    return options;
  }
  void SetCpu(uint32_t eax) { world.machine.SetCpuid(1, eax, 0, 0, 0); }
  void InstallVariables() { ASSERT_EQ(variables.Install(world.foundation), pi::EFI_SUCCESS); }
  void SetVariable(const std::u16string& name, const pi::Guid& vendor, std::vector<uint8_t> data) {
    variables.Set(name, vendor, 7, std::move(data));
  }
  void AddPlatformInfo(uint16_t board_id) {
    premem::PlatformInfoRecord record = {};
    record.board_id = board_id;
    ASSERT_NE(peim::HobAddGuidData(&premem::kPlatformInfoHobGuid, &record, sizeof record), nullptr);
  }

  // The table with block headers only; block 5 holds the built-in board
  // values buffer.
  uint8_t* MakeTable() {
    uint32_t size = 284;
    for (const BlockRow& row : kBlocks) size += row.size;
    auto* table = static_cast<uint8_t*>(peim::PoolAllocateZeroed(size));
    auto* header = reinterpret_cast<premem::ConfigBlockTableHeader*>(table);
    header->marker = premem::kConfigBlockTableMarker;
    uint32_t offset = sizeof(premem::ConfigBlockTableHeader);
    for (const BlockRow& row : kBlocks) {
      header->block_offset[header->block_count++] = offset;
      header->used_size += row.size;
      auto* block = reinterpret_cast<premem::ConfigBlockHeader*>(table + offset);
      *block = {row.id, row.revision, row.size};
      offset += row.size;
    }
    auto* values = static_cast<uint16_t*>(peim::PoolAllocateZeroed(16));
    memcpy(values, kBuiltInBoardValues, sizeof kBuiltInBoardValues);
    Services(table)->board_mem_values = values;
    return table;
  }

  static uint8_t* Block(uint8_t* table, uint16_t id) {
    const auto* header = reinterpret_cast<const premem::ConfigBlockTableHeader*>(table);
    for (uint32_t i = 0; i < header->block_count; ++i) {
      uint8_t* block = table + header->block_offset[i];
      if (reinterpret_cast<premem::ConfigBlockHeader*>(block)->block_id == id) return block;
    }
    return nullptr;
  }
  template <typename T>
  static T* As(uint8_t* table, uint16_t id) {
    return reinterpret_cast<T*>(Block(table, id));
  }
  static premem::SaMiscConfig* Misc(uint8_t* t) { return As<premem::SaMiscConfig>(t, 0); }
  static premem::PegConfig* Peg(uint8_t* t) { return As<premem::PegConfig>(t, 1); }
  static premem::ConfigBlock2* Block2(uint8_t* t) { return As<premem::ConfigBlock2>(t, 2); }
  static premem::ConfigBlock4* Block4(uint8_t* t) { return As<premem::ConfigBlock4>(t, 4); }
  static premem::MemoryInitServiceTable* Services(uint8_t* t) {
    return As<premem::MemoryInitServiceTable>(t, 5);
  }
  static premem::ConfigBlock7* Block7(uint8_t* t) { return As<premem::ConfigBlock7>(t, 7); }
  static premem::ConfigBlock8* Block8(uint8_t* t) { return As<premem::ConfigBlock8>(t, 8); }
  static premem::ConfigBlock9* Block9(uint8_t* t) { return As<premem::ConfigBlock9>(t, 9); }

  // Data of every GUID HOB named `guid`.
  std::vector<std::vector<uint8_t>> HobData(const pi::Guid& guid) const {
    std::vector<std::vector<uint8_t>> result;
    for (const pi::GuidHob* hob : world.foundation.GuidHobs(guid)) {
      const uint8_t* data = reinterpret_cast<const uint8_t*>(hob) + sizeof(pi::GuidHob);
      result.emplace_back(data, data + (hob->header.length - sizeof(pi::GuidHob)));
    }
    return result;
  }

  sim::ModuleWorld world;
  sim::PchDevices pch;
  sim::VariablePpi variables;
};

// Little-endian bytes of a value.
inline std::vector<uint8_t> Le32(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

}  // namespace satest
