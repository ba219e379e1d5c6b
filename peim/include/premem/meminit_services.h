/* MemoryInitServiceTable: config block 5 of the system-agent
 * ConfigBlockTable, the calling interface of the memory initialization code.
 * It holds 44 service pointers and pointers to the board's memory data.
 *
 * Plain C (C11) as well as C++: the memory initialization code, which is not
 * part of this module, includes this header; the module builds its table
 * from the same definitions.
 *
 * Every service uses the 32-bit C calling convention: arguments on the stack,
 * pushed right to left and removed by the caller; results in EAX, 64-bit
 * results in EDX:EAX; a 64-bit argument is two 32-bit words, low word first.
 * Addresses and ports are 32-bit values.
 *
 * The block sits at whatever offset the ConfigBlockTable gives it, an odd one
 * included, so its slots and words are often unaligned. Every record here is
 * packed (alignment 1): reading a slot through a pointer to these types is a
 * well-defined unaligned read. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "premem/config_block.h"

/* EFI status codes as the services return them (UINTN on IA-32). */
typedef uint32_t MemInitStatus;
#define MEMINIT_SUCCESS 0x00000000u
#define MEMINIT_INVALID_PARAMETER 0x80000002u
#define MEMINIT_DEVICE_ERROR 0x80000007u
#define MEMINIT_NOT_FOUND 0x8000000Eu
#define MEMINIT_TIMEOUT 0x80000012u
#define MEMINIT_CRC_ERROR 0x8000001Bu

#define MEMORY_INIT_SERVICE_TABLE_ID 5u
#define MEMORY_INIT_SERVICE_TABLE_REVISION 9u
#define MEMORY_INIT_SERVICE_TABLE_SIZE 272u
#define MEMORY_INIT_SERVICE_SLOTS 44u

/* The system-agent policy PPI whose interface is the ConfigBlockTable:
 * {F5621AF5-F70B-4360-84F3-C2CF5143CDB8}. */
#define MEMINIT_SA_POLICY_PPI_GUID                                                 \
  {                                                                                \
    0xF5621AF5, 0xF70B, 0x4360, { 0x84, 0xF3, 0xC2, 0xCF, 0x51, 0x43, 0xCD, 0xB8 } \
  }

/* --- The slot types. */
typedef uint8_t MemInitPortIn8Fn(uint32_t port);
typedef uint16_t MemInitPortIn16Fn(uint32_t port);
typedef uint32_t MemInitPortIn32Fn(uint32_t port);
typedef uint8_t MemInitPortOut8Fn(uint32_t port, uint8_t value);
typedef uint16_t MemInitPortOut16Fn(uint32_t port, uint16_t value);
typedef uint32_t MemInitPortOut32Fn(uint32_t port, uint32_t value);
typedef uint8_t MemInitRegRead8Fn(uint32_t address);
typedef uint16_t MemInitRegRead16Fn(uint32_t address);
typedef uint32_t MemInitRegRead32Fn(uint32_t address);
typedef uint64_t MemInitRegRead64Fn(uint32_t address); /* one 8-byte access */
typedef uint8_t MemInitRegWrite8Fn(uint32_t address, uint8_t value);
typedef uint16_t MemInitRegWrite16Fn(uint32_t address, uint16_t value);
typedef uint32_t MemInitRegWrite32Fn(uint32_t address, uint32_t value);
typedef uint64_t MemInitRegWrite64Fn(uint32_t address, uint64_t value); /* one 8-byte access */
/* SMBus transactions; each stores an EFI status through `status` when it is
 * not null. The address word holds the address byte in bits 7:0 (7-bit
 * address in 7:1), the command byte in 15:8 and the PEC request in bit 22.
 * The reads return the byte or word read, the writes the 16-bit content of
 * the data registers afterwards. */
typedef uint16_t MemInitSmbusReadFn(uint32_t address_word, MemInitStatus* status);
typedef uint16_t MemInitSmbusWriteFn(uint32_t address_word, uint32_t value, MemInitStatus* status);
typedef uint32_t MemInitPciAddressFn(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg);
/* Returns the year. */
typedef uint16_t MemInitRtcTimeFn(uint8_t* second, uint8_t* minute, uint8_t* hour, uint8_t* day,
                                  uint8_t* month, uint16_t* year);
typedef uint64_t MemInitMillisecondsFn(void);
typedef void* MemInitMemCopyFn(void* destination, const void* source, uint32_t length);
typedef void* MemInitMemFillFn(void* buffer, uint32_t length, uint8_t value);
typedef void* MemInitFill16Fn(void* buffer, uint32_t count, uint16_t value);
typedef void* MemInitFill32Fn(void* buffer, uint32_t count, uint32_t value);
typedef uint64_t MemInitShift64Fn(uint64_t value, uint32_t count);
typedef uint64_t MemInitMul64x32Fn(uint64_t value, uint32_t factor);
typedef uint64_t MemInitDiv64x64Fn(uint64_t dividend, uint64_t divisor, uint64_t* remainder);
/* 1 when the requested ranges were read, else 0. The range tables are arrays
 * of SpdRangeEntry; sizes are in bytes. Table B serves DRAM type 0x0C, table
 * C type 0x0F, table A every other type. */
typedef uint32_t MemInitReadSpdFn(uint32_t mode, uint8_t spd_address, uint8_t* buffer,
                                  const void* table_a, uint32_t size_a, const void* table_b,
                                  uint32_t size_b, const void* table_c, uint32_t size_c);
typedef uint32_t MemInitRandom32Fn(void);
typedef MemInitStatus MemInitMailboxReadFn(uint32_t transport, uint32_t command, uint32_t* data,
                                           uint32_t* status);
typedef MemInitStatus MemInitMailboxWriteFn(uint32_t transport, uint32_t command, uint32_t data,
                                            uint32_t* status);
typedef uint32_t MemInitEchoSecondFn(uint32_t first, uint32_t second);
typedef uint32_t MemInitEchoThirdFn(uint32_t first, uint32_t second, uint32_t third);
typedef MemInitStatus MemInitStageHookFn(void* memory_init_data, uint32_t checkpoint);
/* A failed lookup's EFI status, else the checkpoint. */
typedef uint32_t MemInitCheckpointFn(void* memory_init_data, uint16_t code);
typedef void MemInitDebugPrintFn(const char* string);
typedef uint8_t MemInitCmosReadFn(uint8_t index);
typedef uint64_t MemInitReadMsrFn(uint32_t index);
typedef uint64_t MemInitWriteMsrFn(uint32_t index, uint64_t value);
/* The I/O delay preserves every register, EAX included. */
typedef void MemInitIoDelayFn(void) __attribute__((no_caller_saved_registers));
typedef void MemInitPmConfigBit26Fn(uint32_t ecam_base, uint32_t value);

/* The hook that the stage-hook service calls at checkpoint 0x43. */
typedef void MemInitHookFn(void* memory_init_data);

/* The slots, in table order (offset 0x08 + 4 * index). */
typedef struct __attribute__((packed)) MemoryInitServices {
  MemInitPortIn8Fn* port_in8;
  MemInitPortIn16Fn* port_in16;
  MemInitPortIn32Fn* port_in32;
  MemInitPortOut8Fn* port_out8;
  MemInitPortOut16Fn* port_out16;
  MemInitPortOut32Fn* port_out32;
  MemInitRegRead8Fn* reg_read8;
  MemInitRegRead16Fn* reg_read16;
  MemInitRegRead32Fn* reg_read32;
  MemInitRegRead64Fn* reg_read64;
  MemInitRegWrite8Fn* reg_write8;
  MemInitRegWrite16Fn* reg_write16;
  MemInitRegWrite32Fn* reg_write32;
  MemInitRegWrite64Fn* reg_write64;
  MemInitSmbusReadFn* smbus_read_byte;
  MemInitSmbusReadFn* smbus_read_word;
  MemInitSmbusWriteFn* smbus_write_byte;
  MemInitSmbusWriteFn* smbus_write_word;
  MemInitPciAddressFn* pci_cf8_address;
  MemInitPciAddressFn* pci_ecam_offset;
  MemInitRtcTimeFn* rtc_time;
  MemInitMillisecondsFn* milliseconds;
  MemInitMemCopyFn* mem_copy;
  MemInitMemFillFn* mem_fill;
  MemInitFill16Fn* fill16;
  MemInitFill32Fn* fill32;
  MemInitShift64Fn* shift_left64;
  MemInitShift64Fn* shift_right64;
  MemInitMul64x32Fn* mul64x32;
  MemInitDiv64x64Fn* div64x64;
  MemInitReadSpdFn* read_spd;
  MemInitRandom32Fn* random32;
  MemInitMailboxReadFn* mailbox_read;
  MemInitMailboxWriteFn* mailbox_write;
  MemInitEchoSecondFn* echo_second;
  MemInitEchoThirdFn* echo_third;
  MemInitStageHookFn* stage_hook;
  MemInitCheckpointFn* checkpoint;
  MemInitDebugPrintFn* debug_print;
  MemInitCmosReadFn* cmos_read;
  MemInitReadMsrFn* read_msr;
  MemInitWriteMsrFn* write_msr;
  MemInitIoDelayFn* io_delay;
  MemInitPmConfigBit26Fn* pm_config_bit26;
} MemoryInitServices;
PREMEM_LAYOUT_ASSERT(sizeof(MemoryInitServices) == MEMORY_INIT_SERVICE_SLOTS * 4);

/* --- The board's memory data the table points at. */
#define MEMINIT_SPD_IMAGES_SIZE 2048u  /* SPD images of memory-down boards */
#define MEMINIT_SPD_IMAGE_STRIDE 1024u /* the second image starts here */
#define MEMINIT_LANE_MASK_TABLE_SIZE 24u
#define MEMINIT_LANE_PERMUTATION_TABLE_SIZE 16u
#define MEMINIT_BOARD_MEM_VALUES_SIZE 16u /* eight 16-bit values */
#define MEMINIT_DEFAULT_RESERVE_SIZE 0x13000000ull
#define MEMINIT_FLAG_CLEAR_MEMORY 0x1u /* flags bit 0: clear memory on this boot */

typedef struct __attribute__((packed)) MemoryInitServiceTable {
  ConfigBlockHeader header; /* id 5, revision 9, size 272 */
  uint8_t reserved6[2];
  MemoryInitServices services;     /* 0x08..0xB7 */
  uint8_t reservedB8[0x24];        /* 0xB8..0xDB */
  MemInitHookFn* stage_hook;       /* 0xDC: null in this module */
  uint8_t* spd_images;             /* 0xE0: MEMINIT_SPD_IMAGES_SIZE bytes */
  uint8_t* lane_mask_table;        /* 0xE4: 24 bytes */
  uint8_t* lane_permutation_table; /* 0xE8: 16 bytes */
  uint16_t* board_mem_values;      /* 0xEC: eight 16-bit values */
  uint64_t reserve_size;           /* 0xF0: low word, 0xF4: high word */
  uint8_t reservedF8[0x10];        /* 0xF8..0x107 */
  uint32_t flags;                  /* 0x108: MEMINIT_FLAG_CLEAR_MEMORY */
  uint8_t byte10C;                 /* 0x10C: 3 */
  uint8_t reserved10D[3];
} MemoryInitServiceTable;
PREMEM_LAYOUT_ASSERT(sizeof(MemoryInitServiceTable) == MEMORY_INIT_SERVICE_TABLE_SIZE);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services) == 0x08);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.port_in8) == 0x08);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.port_in16) == 0x0C);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.port_in32) == 0x10);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.port_out8) == 0x14);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.port_out16) == 0x18);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.port_out32) == 0x1C);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.reg_read8) == 0x20);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.reg_read16) == 0x24);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.reg_read32) == 0x28);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.reg_read64) == 0x2C);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.reg_write8) == 0x30);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.reg_write16) == 0x34);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.reg_write32) == 0x38);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.reg_write64) == 0x3C);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.smbus_read_byte) == 0x40);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.smbus_read_word) == 0x44);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.smbus_write_byte) == 0x48);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.smbus_write_word) == 0x4C);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.pci_cf8_address) == 0x50);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.pci_ecam_offset) == 0x54);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.rtc_time) == 0x58);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.milliseconds) == 0x5C);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.mem_copy) == 0x60);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.mem_fill) == 0x64);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.fill16) == 0x68);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.fill32) == 0x6C);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.shift_left64) == 0x70);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.shift_right64) == 0x74);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.mul64x32) == 0x78);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.div64x64) == 0x7C);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.read_spd) == 0x80);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.random32) == 0x84);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.mailbox_read) == 0x88);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.mailbox_write) == 0x8C);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.echo_second) == 0x90);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.echo_third) == 0x94);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.stage_hook) == 0x98);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.checkpoint) == 0x9C);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.debug_print) == 0xA0);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.cmos_read) == 0xA4);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.read_msr) == 0xA8);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.write_msr) == 0xAC);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.io_delay) == 0xB0);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, services.pm_config_bit26) == 0xB4);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, stage_hook) == 0xDC);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, spd_images) == 0xE0);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, lane_mask_table) == 0xE4);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, lane_permutation_table) == 0xE8);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, board_mem_values) == 0xEC);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, reserve_size) == 0xF0);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, flags) == 0x108);
PREMEM_LAYOUT_ASSERT(offsetof(MemoryInitServiceTable, byte10C) == 0x10C);

/* --- The SPD reader's range tables: which SPD bytes to read in which mode. */
#define MEMINIT_SPD_SIZE 512u /* two pages of 256 bytes */

typedef struct __attribute__((packed)) SpdRangeEntry {
  uint16_t first;    /* first SPD offset */
  uint16_t last;     /* last SPD offset, inclusive (510 at most) */
  uint8_t mode_mask; /* bit m set: read this range in read mode m */
  uint8_t reserved[3];
} SpdRangeEntry;
PREMEM_LAYOUT_ASSERT(sizeof(SpdRangeEntry) == 8);
PREMEM_LAYOUT_ASSERT(offsetof(SpdRangeEntry, first) == 0);
PREMEM_LAYOUT_ASSERT(offsetof(SpdRangeEntry, last) == 2);
PREMEM_LAYOUT_ASSERT(offsetof(SpdRangeEntry, mode_mask) == 4);

/* SPD byte 2, the DRAM device type. */
#define MEMINIT_SPD_TYPE_DDR3 0x0Bu
#define MEMINIT_SPD_TYPE_DDR4 0x0Cu
#define MEMINIT_SPD_TYPE_0F 0x0Fu
#define MEMINIT_SPD_TYPE_F1 0xF1u

/* SPD page selection: a byte-data write to address byte 0x6C selects page 0
 * of every SPD device on the bus, to 0x6E page 1. */
#define MEMINIT_SPD_PAGE0_ADDRESS 0x6Cu
#define MEMINIT_SPD_PAGE1_ADDRESS 0x6Eu

#ifdef __cplusplus
#include "pi/pi_types.h"

namespace premem {

static_assert(sizeof(MemInitStatus) == sizeof(pi::Status));

using ::MemoryInitServices;
using ::MemoryInitServiceTable;
using MemoryInitIoDelay = ::MemInitIoDelayFn;
using MemoryInitStageHook = ::MemInitHookFn*;

inline constexpr uint16_t kMemoryInitServiceTableRevision = MEMORY_INIT_SERVICE_TABLE_REVISION;
inline constexpr uint32_t kMemoryInitServiceSlots = MEMORY_INIT_SERVICE_SLOTS;
inline constexpr uint32_t kSpdImagesSize = MEMINIT_SPD_IMAGES_SIZE;
inline constexpr uint32_t kLaneMaskTableSize = MEMINIT_LANE_MASK_TABLE_SIZE;
inline constexpr uint32_t kLanePermutationTableSize = MEMINIT_LANE_PERMUTATION_TABLE_SIZE;
inline constexpr uint32_t kBoardMemValuesSize = MEMINIT_BOARD_MEM_VALUES_SIZE;
inline constexpr uint64_t kDefaultReserveSize = MEMINIT_DEFAULT_RESERVE_SIZE;
inline constexpr uint32_t kMemoryClearRequested = MEMINIT_FLAG_CLEAR_MEMORY;

}  // namespace premem
#endif
