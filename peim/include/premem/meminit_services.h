// MemoryInitServiceTable: config block 5 of the system-agent ConfigBlockTable,
// the calling interface of the memory initialization code. It holds 44
// service pointers and pointers to the board's memory data.
//
// Every service uses the 32-bit C calling convention: arguments on the stack,
// pushed right to left and removed by the caller; results in EAX, 64-bit
// results in EDX:EAX; a 64-bit argument is two 32-bit words, low word first.
// Addresses and ports are 32-bit values.
#pragma once

#include "pi/pi_types.h"
#include "premem/config_block.h"

namespace premem {

// The I/O delay service preserves every register, EAX included.
typedef void MemoryInitIoDelay() __attribute__((no_caller_saved_registers));

inline constexpr uint16_t kMemoryInitServiceTableRevision = 9;
inline constexpr uint32_t kMemoryInitServiceSlots = 44;

// The slots, in table order (offset 0x08 + 4 * index).
struct __attribute__((packed)) MemoryInitServices {
  uint8_t (*port_in8)(uint32_t port);
  uint16_t (*port_in16)(uint32_t port);
  uint32_t (*port_in32)(uint32_t port);
  uint8_t (*port_out8)(uint32_t port, uint8_t value);
  uint16_t (*port_out16)(uint32_t port, uint16_t value);
  uint32_t (*port_out32)(uint32_t port, uint32_t value);
  uint8_t (*reg_read8)(uint32_t address);
  uint16_t (*reg_read16)(uint32_t address);
  uint32_t (*reg_read32)(uint32_t address);
  uint64_t (*reg_read64)(uint32_t address);  // one 8-byte access
  uint8_t (*reg_write8)(uint32_t address, uint8_t value);
  uint16_t (*reg_write16)(uint32_t address, uint16_t value);
  uint32_t (*reg_write32)(uint32_t address, uint32_t value);
  uint64_t (*reg_write64)(uint32_t address, uint64_t value);  // one 8-byte access
  // SMBus transactions; each stores an EFI status through `status` when it
  // is not null. The reads return the byte or word read, the writes the
  // 16-bit content of the data registers afterwards.
  uint16_t (*smbus_read_byte)(uint32_t address_word, pi::Status* status);
  uint16_t (*smbus_read_word)(uint32_t address_word, pi::Status* status);
  uint16_t (*smbus_write_byte)(uint32_t address_word, uint32_t value, pi::Status* status);
  uint16_t (*smbus_write_word)(uint32_t address_word, uint32_t value, pi::Status* status);
  uint32_t (*pci_cf8_address)(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg);
  uint32_t (*pci_ecam_offset)(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg);
  // Returns the year.
  uint16_t (*rtc_time)(uint8_t* second, uint8_t* minute, uint8_t* hour, uint8_t* day,
                       uint8_t* month, uint16_t* year);
  uint64_t (*milliseconds)();
  void* (*mem_copy)(void* destination, const void* source, uint32_t length);
  void* (*mem_fill)(void* buffer, uint32_t length, uint8_t value);
  void* (*fill16)(void* buffer, uint32_t count, uint16_t value);
  void* (*fill32)(void* buffer, uint32_t count, uint32_t value);
  uint64_t (*shift_left64)(uint64_t value, uint32_t count);
  uint64_t (*shift_right64)(uint64_t value, uint32_t count);
  uint64_t (*mul64x32)(uint64_t value, uint32_t factor);
  uint64_t (*div64x64)(uint64_t dividend, uint64_t divisor, uint64_t* remainder);
  // 1 when the requested ranges were read, else 0. The range tables are
  // arrays of 8-byte entries; sizes are in bytes.
  uint32_t (*read_spd)(uint32_t mode, uint8_t spd_address, uint8_t* buffer, const void* table_a,
                       uint32_t size_a, const void* table_b, uint32_t size_b,
                       const void* table_c, uint32_t size_c);
  uint32_t (*random32)();
  pi::Status (*mailbox_read)(uint32_t transport, uint32_t command, uint32_t* data,
                             uint32_t* status);
  pi::Status (*mailbox_write)(uint32_t transport, uint32_t command, uint32_t data,
                              uint32_t* status);
  uint32_t (*echo_second)(uint32_t first, uint32_t second);
  uint32_t (*echo_third)(uint32_t first, uint32_t second, uint32_t third);
  pi::Status (*stage_hook)(void* memory_init_data, uint32_t checkpoint);
  // A failed lookup's EFI status, else the checkpoint.
  uint32_t (*checkpoint)(void* memory_init_data, uint16_t code);
  void (*debug_print)(const char* string);
  uint8_t (*cmos_read)(uint8_t index);
  uint64_t (*read_msr)(uint32_t index);
  uint64_t (*write_msr)(uint32_t index, uint64_t value);
  MemoryInitIoDelay* io_delay;
  void (*pm_config_bit26)(uint32_t ecam_base, uint32_t value);
};
static_assert(sizeof(MemoryInitServices) == kMemoryInitServiceSlots * 4);

// The hook that the stage-hook service calls at checkpoint 0x43.
using MemoryInitStageHook = void (*)(void* memory_init_data);

inline constexpr uint32_t kSpdImagesSize = 2048;
inline constexpr uint32_t kLaneMaskTableSize = 24;
inline constexpr uint32_t kLanePermutationTableSize = 16;
inline constexpr uint32_t kBoardMemValuesSize = 16;
inline constexpr uint64_t kDefaultReserveSize = 0x13000000;

struct __attribute__((packed)) MemoryInitServiceTable {
  ConfigBlockHeader header;            // id 5, revision 9, size 272
  uint8_t reserved6[2];
  MemoryInitServices services;         // 0x08..0xB7
  uint8_t reservedB8[0x24];            // 0xB8..0xDB
  MemoryInitStageHook stage_hook;      // 0xDC: null in this module
  uint8_t* spd_images;                 // 0xE0: 2048 bytes
  uint8_t* lane_mask_table;            // 0xE4: 24 bytes
  uint8_t* lane_permutation_table;     // 0xE8: 16 bytes
  uint16_t* board_mem_values;          // 0xEC: eight 16-bit values
  uint64_t reserve_size;               // 0xF0: low word, 0xF4: high word
  uint8_t reservedF8[0x10];            // 0xF8..0x107
  uint32_t flags;                      // 0x108: bit 0 = clear memory on this boot
  uint8_t byte10C;                     // 0x10C: 3
  uint8_t reserved10D[3];
};
static_assert(sizeof(MemoryInitServiceTable) == 272);
static_assert(offsetof(MemoryInitServiceTable, services) == 0x08);
static_assert(offsetof(MemoryInitServiceTable, services.port_in8) == 0x08);
static_assert(offsetof(MemoryInitServiceTable, services.port_in16) == 0x0C);
static_assert(offsetof(MemoryInitServiceTable, services.port_in32) == 0x10);
static_assert(offsetof(MemoryInitServiceTable, services.port_out8) == 0x14);
static_assert(offsetof(MemoryInitServiceTable, services.port_out16) == 0x18);
static_assert(offsetof(MemoryInitServiceTable, services.port_out32) == 0x1C);
static_assert(offsetof(MemoryInitServiceTable, services.reg_read8) == 0x20);
static_assert(offsetof(MemoryInitServiceTable, services.reg_read16) == 0x24);
static_assert(offsetof(MemoryInitServiceTable, services.reg_read32) == 0x28);
static_assert(offsetof(MemoryInitServiceTable, services.reg_read64) == 0x2C);
static_assert(offsetof(MemoryInitServiceTable, services.reg_write8) == 0x30);
static_assert(offsetof(MemoryInitServiceTable, services.reg_write16) == 0x34);
static_assert(offsetof(MemoryInitServiceTable, services.reg_write32) == 0x38);
static_assert(offsetof(MemoryInitServiceTable, services.reg_write64) == 0x3C);
static_assert(offsetof(MemoryInitServiceTable, services.smbus_read_byte) == 0x40);
static_assert(offsetof(MemoryInitServiceTable, services.smbus_read_word) == 0x44);
static_assert(offsetof(MemoryInitServiceTable, services.smbus_write_byte) == 0x48);
static_assert(offsetof(MemoryInitServiceTable, services.smbus_write_word) == 0x4C);
static_assert(offsetof(MemoryInitServiceTable, services.pci_cf8_address) == 0x50);
static_assert(offsetof(MemoryInitServiceTable, services.pci_ecam_offset) == 0x54);
static_assert(offsetof(MemoryInitServiceTable, services.rtc_time) == 0x58);
static_assert(offsetof(MemoryInitServiceTable, services.milliseconds) == 0x5C);
static_assert(offsetof(MemoryInitServiceTable, services.mem_copy) == 0x60);
static_assert(offsetof(MemoryInitServiceTable, services.mem_fill) == 0x64);
static_assert(offsetof(MemoryInitServiceTable, services.fill16) == 0x68);
static_assert(offsetof(MemoryInitServiceTable, services.fill32) == 0x6C);
static_assert(offsetof(MemoryInitServiceTable, services.shift_left64) == 0x70);
static_assert(offsetof(MemoryInitServiceTable, services.shift_right64) == 0x74);
static_assert(offsetof(MemoryInitServiceTable, services.mul64x32) == 0x78);
static_assert(offsetof(MemoryInitServiceTable, services.div64x64) == 0x7C);
static_assert(offsetof(MemoryInitServiceTable, services.read_spd) == 0x80);
static_assert(offsetof(MemoryInitServiceTable, services.random32) == 0x84);
static_assert(offsetof(MemoryInitServiceTable, services.mailbox_read) == 0x88);
static_assert(offsetof(MemoryInitServiceTable, services.mailbox_write) == 0x8C);
static_assert(offsetof(MemoryInitServiceTable, services.echo_second) == 0x90);
static_assert(offsetof(MemoryInitServiceTable, services.echo_third) == 0x94);
static_assert(offsetof(MemoryInitServiceTable, services.stage_hook) == 0x98);
static_assert(offsetof(MemoryInitServiceTable, services.checkpoint) == 0x9C);
static_assert(offsetof(MemoryInitServiceTable, services.debug_print) == 0xA0);
static_assert(offsetof(MemoryInitServiceTable, services.cmos_read) == 0xA4);
static_assert(offsetof(MemoryInitServiceTable, services.read_msr) == 0xA8);
static_assert(offsetof(MemoryInitServiceTable, services.write_msr) == 0xAC);
static_assert(offsetof(MemoryInitServiceTable, services.io_delay) == 0xB0);
static_assert(offsetof(MemoryInitServiceTable, services.pm_config_bit26) == 0xB4);
static_assert(offsetof(MemoryInitServiceTable, stage_hook) == 0xDC);
static_assert(offsetof(MemoryInitServiceTable, spd_images) == 0xE0);
static_assert(offsetof(MemoryInitServiceTable, lane_mask_table) == 0xE4);
static_assert(offsetof(MemoryInitServiceTable, lane_permutation_table) == 0xE8);
static_assert(offsetof(MemoryInitServiceTable, board_mem_values) == 0xEC);
static_assert(offsetof(MemoryInitServiceTable, reserve_size) == 0xF0);
static_assert(offsetof(MemoryInitServiceTable, flags) == 0x108);
static_assert(offsetof(MemoryInitServiceTable, byte10C) == 0x10C);

inline constexpr uint32_t kMemoryClearRequested = 0x1;  // flags bit 0

}  // namespace premem
