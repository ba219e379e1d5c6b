// The run-time part of the system-agent defaults: the fields the processor
// and the host bridge decide. Everything else the table starts with is its
// build-time part (sa_policy_fill.h).
#include "foundation/register_access.h"
#include "foundation/registers/host_bridge.h"
#include "policy/sa/sa_policy.h"
#include "premem/sa_config_blocks.h"

namespace peim {

namespace {

// `last` is inclusive: with last = 2, steppings 0, 1 and 2 match.
bool Is406E0UpTo(uint32_t signature, uint32_t stepping, uint32_t last) {
  return signature == kCpuSignature406E0 && stepping <= last;
}
bool Is506E0UpTo(uint32_t signature, uint32_t stepping, uint32_t last) {
  return signature == kCpuSignature506E0 && stepping <= last;
}

// Bits 8-9 of block 0's word 56 = 2, except on the 0x406E0 processor at
// stepping 2.
uint32_t MiscWord56() {
  const bool a_step2 = GetCpuSignature() == kCpuSignature406E0 && GetCpuStepping() == 2;
  return a_step2 ? 0 : 0x200;
}

uint32_t PegWord8() {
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
  return word8;
}

// Host bridge device ids whose block 4 gets bit 26 of the word at 100.
constexpr uint16_t kBit26HostBridges[] = {0x1904, 0x190C, 0x1924, 0x5904, 0x590C};

bool IsBit26HostBridge(uint16_t device_id) {
  for (uint16_t id : kBit26HostBridges) {
    if (id == device_id) return true;
  }
  return false;
}

uint32_t Block4Word100() {
  const uint16_t device_id = Read(pci::DeviceId(host_bridge::kFunction));
  const uint32_t signature = GetCpuSignature();
  const uint32_t stepping = GetCpuStepping();
  uint32_t word = 0xA3606230;  // bits 4, 5, 9, 13, 14, 21, 22, 24, 25, 29, 31
  if (signature == kCpuSignature406E0) word |= 1u << 30;
  const bool early_stepping = (signature == kCpuSignature406E0 && stepping < 2) ||
                              (signature == kCpuSignature506E0 && stepping < 1);
  if (!early_stepping) word |= 1u << 2;
  if (IsBit26HostBridge(device_id)) word |= 1u << 26;
  return word;
}

}  // namespace

void WriteProcessorDefaults(SaPolicyTable* table) {
  table->misc.word56 = MiscWord56();
  table->peg.word8 = PegWord8();
  table->block4.word100 = Block4Word100();
}

}  // namespace peim
