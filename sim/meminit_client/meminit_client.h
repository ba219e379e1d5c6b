/* A memory-initialization client: the code of the later module that reads
 * the system-agent policy, calls the memory-init services of block 5 and
 * publishes the memory map. Plain C; it reaches the pre-memory module only
 * through SaPolicyPpi (located with the PEI services) and
 * premem/meminit_services.h, and the PEI Foundation only through its
 * services table.
 *
 * Everything it did is left in a caller-provided result, numbers only (no
 * text is formatted here): the service calls in order, the SPD contents and
 * decoding of each slot, the resource HOBs published, and the memory given
 * to the Foundation. */
#pragma once

#include <stdint.h>

#include "premem/meminit_services.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEMINIT_CLIENT_MAX_CALLS 160u
#define MEMINIT_CLIENT_SLOTS 4u
#define MEMINIT_CLIENT_MAX_RANGES 8u
#define MEMINIT_CLIENT_MAX_SPD_RANGES 6u
/* The memory-init data the checkpoint service writes into (offset 0x24C4). */
#define MEMINIT_CLIENT_DATA_SIZE 0x2500u
#define MEMINIT_CLIENT_PEI_MEMORY_SIZE 0x4000000ull /* 64 MiB for the PEI phase */

/* What a call's check found. */
#define MEMINIT_CHECK_NONE 0u
#define MEMINIT_CHECK_PASSED 1u
#define MEMINIT_CHECK_FAILED 2u

typedef struct MemInitClientCall {
  uint32_t slot;      /* offset of the slot in block 5 (0x08 to 0xB4) */
  uint32_t arg_count; /* of args[] recorded; the meaning is the slot's */
  uint64_t args[4];
  uint64_t result;
  uint32_t status; /* stored through the status pointer, when has_status */
  uint8_t has_status;
  uint8_t check;  /* MEMINIT_CHECK_* */
  uint8_t module; /* slot index + 1 when the call was for a memory slot */
  uint8_t reserved;
} MemInitClientCall;

/* The state of one memory slot. */
#define MEMINIT_MODULE_NONE 0u         /* no SPD address in the policy */
#define MEMINIT_MODULE_ABSENT 1u       /* nothing answers, or it describes no memory */
#define MEMINIT_MODULE_OK 2u           /* decoded and used */
#define MEMINIT_MODULE_SMBUS_ERRORS 3u /* the device answers, its reads fail */
#define MEMINIT_MODULE_DAMAGED 4u      /* read, but its CRC or re-read disagrees */
#define MEMINIT_MODULE_UNSUPPORTED 5u  /* a DRAM type or geometry not decoded */

#define MEMINIT_SOURCE_SMBUS 1u
#define MEMINIT_SOURCE_MEMORY_DOWN 2u

typedef struct MemInitClientSpdRange {
  uint16_t first, last;
} MemInitClientSpdRange;

typedef struct MemInitClientModule {
  uint8_t spd_address;        /* address byte from block 0 (7-bit address << 1) */
  uint8_t source;             /* MEMINIT_SOURCE_* */
  uint8_t state;              /* MEMINIT_MODULE_* */
  uint8_t dram_type;          /* SPD byte 2 */
  uint32_t read_result;       /* SvcReadSpd's result */
  MemInitStatus smbus_status; /* the failing status for SMBUS_ERRORS */
  uint16_t crc_stored, crc_computed;
  uint32_t density_mbit, bank_groups, banks_per_group, ranks, device_width, bus_width;
  uint64_t size;        /* bytes */
  uint32_t range_count; /* SPD ranges the read asked for in mode 0 */
  MemInitClientSpdRange ranges[MEMINIT_CLIENT_MAX_SPD_RANGES];
  uint8_t spd[MEMINIT_SPD_SIZE];
} MemInitClientModule;

typedef struct MemInitClientRange {
  uint64_t base, length;
  uint32_t type, attributes; /* PI resource type and attributes */
  MemInitStatus status;      /* of CreateHob */
} MemInitClientRange;

/* Whether the client may read the `size` bytes at `address` that the
 * policy's publisher left it (the ConfigBlockTable, block 0's fields, an SPD
 * image); `what` names them. 0 stops the run: the checker keeps its own
 * account of what it refused. */
typedef int MemInitReadableFn(void* context, const void* address, uint64_t size, const char* what);

typedef struct MemInitClientConfig {
  /* 1: the board's memory is soldered down; its SPD data are the images in
   * SpdImages (at 0 and 1024), no EEPROM is read. */
  uint32_t memory_down;
  /* The processor's physical address width (CPUID 0x80000008, EAX 7:0): the
   * memory map ends below 2^address_bits. 0: not known, no limit. */
  uint32_t address_bits;
  /* Asked before each read of the policy's memory; null: all of it is
   * readable (a module that is host code). */
  MemInitReadableFn* readable;
  void* readable_context;
  /* The services to call in place of block 5's slots (each empty where the
   * slot is); null: the slots themselves. */
  const MemoryInitServices* services;
} MemInitClientConfig;

typedef struct MemInitClientResult {
  MemInitStatus status;
  const char* error;     /* a constant sentence when status is an error */
  uint32_t block_offset; /* of block 5 in the ConfigBlockTable */
  uint32_t boot_mode;
  uint32_t call_count, calls_dropped;
  MemInitClientCall calls[MEMINIT_CLIENT_MAX_CALLS];
  MemInitClientModule modules[MEMINIT_CLIENT_SLOTS];
  uint64_t total_size, top_of_low, reserve_size, high_size;
  /* Of total_size, what lies past the processor's address width: not
   * published (total = top_of_low + high_size + unmapped_size). */
  uint64_t unmapped_size;
  uint32_t range_count;
  MemInitClientRange ranges[MEMINIT_CLIENT_MAX_RANGES];
  uint64_t pei_memory_base, pei_memory_length;
  MemInitStatus pei_memory_status;
  uint32_t io_delay_clobbered; /* bit per register the I/O delay changed */
  uint8_t memory_init_data[MEMINIT_CLIENT_DATA_SIZE];
} MemInitClientResult;

/* Runs the memory initialization on the PEI services pointer. Returns
 * MEMINIT_SUCCESS once the memory map is published and the memory is given
 * to the Foundation (InstallPeiMemory); MEMINIT_NOT_FOUND without the policy,
 * block 5 or any usable module; MEMINIT_DEVICE_ERROR when a HOB cannot be
 * created or the Foundation refuses the memory; MEMINIT_INVALID_PARAMETER
 * when the configuration's checker refused a read of the policy's memory.
 * The result says why. */
MemInitStatus MemInitClientRun(const void* const* pei_services, const MemInitClientConfig* config,
                               MemInitClientResult* result);

/* Calls `fn` with known values in EAX, EBX, ECX, EDX, ESI, EDI and EBP and
 * returns a bit per register (in that order, bit 0 = EAX) whose value
 * differs afterwards. */
uint32_t MemInitCallPreservingAll(MemInitIoDelayFn* fn);

#ifdef __cplusplus
}
#endif
