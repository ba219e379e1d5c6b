// Defaults of the system-agent config blocks. Every field not written here
// stays zero.
#include "foundation/memory_ops.h"
#include "foundation/register_access.h"
#include "foundation/registers/host_bridge.h"
#include "foundation/registers/legacy_io.h"
#include "meminit_services/service_table.h"
#include "policy/sa/sa_policy.h"
#include "premem/memory_map.h"
#include "premem/sa_config_blocks.h"

namespace peim {

namespace {

using premem::ConfigBlock2;
using premem::ConfigBlock3;
using premem::ConfigBlock4;
using premem::ConfigBlock6;
using premem::ConfigBlock7;
using premem::ConfigBlock8;
using premem::PegConfig;
using premem::SaMiscConfig;

bool Is406E0UpTo(uint32_t signature, uint32_t stepping, uint32_t last) {
  return signature == kCpuSignature406E0 && stepping <= last;
}
bool Is506E0UpTo(uint32_t signature, uint32_t stepping, uint32_t last) {
  return signature == kCpuSignature506E0 && stepping <= last;
}

void SaMiscDefaults(SaMiscConfig* b) {
  b->register_window_base = uint32_t(premem::kSaRegisterWindow.base);
  b->window_base_20 = uint32_t(premem::kSaWindow18000.base);
  b->window_base_24 = uint32_t(premem::kSaWindow19000.base);
  b->smbus_io_base = uint32_t(premem::kSmbusIoWindow.base);
  b->window_base_32 = uint32_t(premem::kChipsetWindow84000.base);
  b->word36 = 0x00400000;
  b->window_base_40 = uint32_t(premem::kChipsetWindow80000.base);
  b->word52 = 300;
  b->word54 = 100;
  // Bits 8-9 = 2, except on the 0x406E0 processor at stepping 2.
  const bool a_step2 = GetCpuSignature() == kCpuSignature406E0 && GetCpuStepping() == 2;
  b->word56 = a_step2 ? 0 : 0x200;
  b->byte60 = 1;
  b->word64 = 0x20158086;
  b->word92 = 0x80000000;
  b->word96 = 0xC0000000;
}

void PegDefaults(PegConfig* b) {
  const uint32_t signature = GetCpuSignature();
  const uint32_t stepping = GetCpuStepping();
  uint32_t word8 = 0x0002A882;  // bits 1, 7, 11, 13, 15, 17
  if (Is406E0UpTo(signature, stepping, 2) || Is506E0UpTo(signature, stepping, 2)) {
    word8 = (word8 & ~0x4u) | 0x8u;
  }
  if (Is506E0UpTo(signature, stepping, 2)) {
    // Each 2-bit field at bits 18-19, 20-21 and 22-23 still 0 becomes 2.
    for (uint32_t shift = 18; shift <= 22; shift += 2) {
      if (((word8 >> shift) & 0x3) == 0) word8 |= 2u << shift;
    }
  }
  b->word8 = word8;
  b->word12 = 0x09200AB8;  // bits 3, 4, 5, 7, 9, 11, 21, 24, 27
  MemFill(b->bytes20, sizeof(b->bytes20), 4);
  MemFill(b->bytes24, sizeof(b->bytes24), 7);
  MemFill(b->bytes28, sizeof(b->bytes28), 2);
  b->word32 = 2;
  MemFill(b->bytes36, sizeof(b->bytes36), 3);
  MemFill(b->bytes38, sizeof(b->bytes38), 7);
  MemFill(b->bytes54, sizeof(b->bytes54), 7);
  MemFill(b->bytes70, sizeof(b->bytes70), 2);
  b->word94 = 3000;
  b->word96 = 2;
  b->word98 = 10000;
  b->word100 = 2;
  b->word108 = 0x01050016;
  b->byte120 = 1;
  b->byte124 = 1;
  MemFill(b->bytes128, sizeof(b->bytes128), 1);
  MemFill(b->bytes131, sizeof(b->bytes131), 0xFF);
  MemFill(b->bytes136, sizeof(b->bytes136), 75);
  b->words142[0] = 1;
  b->words142[1] = 2;
  b->words142[2] = 3;
}

void Block2Defaults(ConfigBlock2* b) {
  // Bits 0-3 set, bits 4-6 = 3, bits 7-8 = 2, bits 9-15 = 1, bits 16-23 = 1,
  // bits 24, 25 and 28 set.
  b->word8 = 0x1301033F;
  b->word12 = 3;
  b->word16 = 0xDF000000;
  b->word32 = 0xC0000000;
  b->byte36 = 14;
}

void Block3Defaults(ConfigBlock3* b) {
  b->word68 = 0;
  b->word92 = 0;
  b->word116 = 0;
}

// Host bridge device ids whose block 4 gets bit 26 of the word at 100.
constexpr uint16_t kBit26HostBridges[] = {0x1904, 0x190C, 0x1924, 0x5904, 0x590C};

bool IsBit26HostBridge(uint16_t device_id) {
  for (uint16_t id : kBit26HostBridges) {
    if (id == device_id) return true;
  }
  return false;
}

uint32_t Block4Word100(uint16_t device_id, uint32_t signature, uint32_t stepping) {
  uint32_t word = 0xA3606230;  // bits 4, 5, 9, 13, 14, 21, 22, 24, 25, 29, 31
  if (signature == kCpuSignature406E0) word |= 1u << 30;
  const bool early_stepping = (signature == kCpuSignature406E0 && stepping < 2) ||
                              (signature == kCpuSignature506E0 && stepping < 1);
  if (!early_stepping) word |= 1u << 2;
  if (IsBit26HostBridge(device_id)) word |= 1u << 26;
  return word;
}

void Block4Defaults(ConfigBlock4* b) {
  const uint16_t device_id = Read(pci::DeviceId(host_bridge::kFunction));
  const uint32_t signature = GetCpuSignature();
  const uint32_t stepping = GetCpuStepping();
  b->word8 |= 0x1;
  b->word52 |= 0x1;
  b->word60 |= 0x3;
  b->byte65 = 1;
  b->byte67 = 4;
  b->byte68 = 12;
  b->word72 = 0x73FFDFFE;
  b->byte88 = 7;
  b->word90 = 0x30C8;
  b->byte92 = 2;
  b->byte93 = 3;
  b->word96 = 100000000;
  b->word100 = Block4Word100(device_id, signature, stepping);
  b->word104 = 0x5C;  // bits 2, 3, 4, 6
  b->byte108 = 0xFF;
  MemFill(b->bytes118, sizeof(b->bytes118), 0xFF);
  b->word154 = 0x200;
  b->byte157 = 0x30;
  b->byte158 = 0x40;
  b->pci_address_port = legacy::kPciConfigAddress.port;
  b->pci_data_port = legacy::kPciConfigData.port;
  b->byte196 = 0xAA;
  b->byte197 = 7;
  b->byte199 = 3;
  b->word200 = 800;
  b->word204 = 0x118;
  b->word208 = 26;
  b->word210 = 11;
  b->byte214 = 11;
  b->byte237 = 1;
  b->byte238 = 2;
  b->byte239 = 2;
  b->byte244 = 1;
}

void Block8Defaults(ConfigBlock8* b) {
  b->window_base_12 = uint32_t(premem::kSaWindow90000.base);
  b->window_base_16 = uint32_t(premem::kSaWindow91000.base);
}

}  // namespace

pi::Status LoadConfigBlockDefaults(void* block, uint16_t id) {
  switch (id) {
    case premem::kSaMiscConfigId:
      SaMiscDefaults(static_cast<SaMiscConfig*>(block));
      break;
    case premem::kPegConfigId:
      PegDefaults(static_cast<PegConfig*>(block));
      break;
    case premem::kConfigBlock2Id:
      Block2Defaults(static_cast<ConfigBlock2*>(block));
      break;
    case premem::kConfigBlock3Id:
      Block3Defaults(static_cast<ConfigBlock3*>(block));
      break;
    case premem::kConfigBlock4Id:
      Block4Defaults(static_cast<ConfigBlock4*>(block));
      break;
    case premem::kMemoryInitServiceTableId:
      return BuildMemoryInitServiceTable(block);
    case premem::kConfigBlock6Id:
      static_cast<ConfigBlock6*>(block)->word8 |= 0x1;
      break;
    case premem::kConfigBlock7Id:
      static_cast<ConfigBlock7*>(block)->word8 |= 0x1;
      break;
    case premem::kConfigBlock8Id:
      Block8Defaults(static_cast<ConfigBlock8*>(block));
      break;
    default:
      return pi::EFI_NOT_FOUND;
  }
  return pi::EFI_SUCCESS;
}

}  // namespace peim
