/* The memory-initialization client. See meminit_client.h. */
#include "sim/meminit_client/meminit_client.h"

#include <stddef.h>
#include <stdint.h>

/* --- The PEI services this client uses, at their places in the PI services
 * table (a 24-byte table header, then one pointer per service). */
typedef struct PiGuid {
  uint32_t data1;
  uint16_t data2, data3;
  uint8_t data4[8];
} PiGuid;

typedef const void* const* PeiServices;
typedef MemInitStatus LocatePpiFn(PeiServices services, const PiGuid* guid, uint32_t instance,
                                  void** descriptor, void** ppi);
typedef MemInitStatus GetBootModeFn(PeiServices services, uint32_t* mode);
typedef MemInitStatus CreateHobFn(PeiServices services, uint16_t type, uint16_t length, void** hob);
typedef MemInitStatus InstallPeiMemoryFn(PeiServices services, uint64_t base, uint64_t length);

#define PEI_LOCATE_PPI 32u
#define PEI_GET_BOOT_MODE 40u
#define PEI_CREATE_HOB 52u
#define PEI_INSTALL_PEI_MEMORY 68u

static void CopyBytes(void* destination, const void* source, uint32_t count) {
  uint8_t* d = (uint8_t*)destination;
  const uint8_t* s = (const uint8_t*)source;
  while (count-- != 0) *d++ = *s++;
}

static void ClearBytes(void* destination, uint32_t count) {
  uint8_t* d = (uint8_t*)destination;
  while (count-- != 0) *d++ = 0;
}

static const void* PeiService(PeiServices services, uint32_t offset) {
  const void* fn = NULL;
  CopyBytes(&fn, (const uint8_t*)*services + offset, sizeof fn);
  return fn;
}

/* --- PI HOB layouts. */
#define HOB_TYPE_RESOURCE_DESCRIPTOR 3u
#define RESOURCE_SYSTEM_MEMORY 0u
#define RESOURCE_MEMORY_RESERVED 5u
#define RESOURCE_PRESENT 0x1u
#define RESOURCE_INITIALIZED 0x2u
#define RESOURCE_TESTED 0x4u
#define RESOURCE_CACHE_CAPABLE 0x3C00u /* uncacheable, WC, WT and WB capable */
#define BOOT_ON_S3_RESUME 0x11u

typedef struct __attribute__((packed)) ResourceHob {
  uint16_t type, length;
  uint32_t reserved;
  PiGuid owner;
  uint32_t resource_type, attributes;
  uint64_t start, size;
} ResourceHob;
PREMEM_LAYOUT_ASSERT(sizeof(ResourceHob) == 48);
PREMEM_LAYOUT_ASSERT(offsetof(ResourceHob, resource_type) == 24);
PREMEM_LAYOUT_ASSERT(offsetof(ResourceHob, start) == 32);

/* --- The memory map. */
#define ONE_MIB 0x100000ull
#define LEGACY_TOP 0xA0000ull       /* conventional memory below the legacy windows */
#define CONFIG_WINDOW 0xE0000000ull /* low memory ends below the ECAM window */
#define FOUR_GIB 0x100000000ull

/* The first address past what the processor addresses (0: no limit). */
static uint64_t AddressLimit(uint32_t bits) { return bits == 0 || bits >= 64 ? 0 : 1ull << bits; }

/* --- The SPD range tables, per module type: what a memory initialization
 * reads to train and describe the module. Mode 0 is a full read; mode 1 (a
 * fast boot) reads only what tells whether the module was changed. */
static const SpdRangeEntry kDdr3Ranges[] = {
    {0, 127, 0x01, {0}},   /* base configuration and timings, CRC, serial */
    {128, 175, 0x01, {0}}, /* part number, module-specific */
    {176, 254, 0x01, {0}}, /* vendor profile, behind its header at 176 */
    {117, 125, 0x02, {0}}, /* manufacturer, date and serial */
};
static const SpdRangeEntry kDdr4Ranges[] = {
    {0, 127, 0x01, {0}},   /* base configuration and timings, CRC */
    {128, 255, 0x01, {0}}, /* module-specific section, CRC */
    {320, 383, 0x01, {0}}, /* manufacturing information */
    {384, 447, 0x01, {0}}, /* vendor profile, behind its header at 384 */
    {320, 328, 0x02, {0}}, /* manufacturer, date and serial */
};
static const SpdRangeEntry kType0FRanges[] = {
    {0, 127, 0x01, {0}},
    {128, 255, 0x01, {0}},
};
#define COUNT(array) ((uint32_t)(sizeof(array) / sizeof((array)[0])))

static const PiGuid kSaPolicyPpiGuid = MEMINIT_SA_POLICY_PPI_GUID;

/* --- Recording calls. */
typedef struct Client {
  PeiServices pei;
  const MemoryInitServices* svc;      /* packed: every slot read is unaligned-safe */
  const MemoryInitServices* services; /* the configuration's, in place of the slots */
  const MemoryInitServiceTable* table;
  MemInitClientResult* out;
  uint8_t module;          /* slot index + 1 while a slot is being read */
  MemInitClientCall* last; /* the call recorded last */
  uint32_t smbus_base;     /* from block 0 */
  uint32_t address_bits;   /* the processor's, from the configuration */
  MemInitReadableFn* readable;
  void* readable_context;
  uint8_t refused;         /* the checker refused a read: the run stops */
  MemInitClientCall spare; /* where calls beyond the result's room go */
} Client;

#define SLOT(member) ((uint32_t)offsetof(MemoryInitServiceTable, services.member))

static MemInitClientCall* Record(Client* c, uint32_t slot, uint64_t result) {
  MemInitClientResult* out = c->out;
  MemInitClientCall* call = &c->spare;
  if (out->call_count < MEMINIT_CLIENT_MAX_CALLS) {
    call = &out->calls[out->call_count++];
  } else {
    ++out->calls_dropped;
  }
  ClearBytes(call, sizeof *call);
  call->slot = slot;
  call->result = result;
  call->module = c->module;
  c->last = call;
  return call;
}

static MemInitClientCall* Args(MemInitClientCall* call, uint32_t count, uint64_t a, uint64_t b,
                               uint64_t d, uint64_t e) {
  call->arg_count = count;
  call->args[0] = a;
  call->args[1] = b;
  call->args[2] = d;
  call->args[3] = e;
  return call;
}

static int Check(MemInitClientCall* call, int passed) {
  call->check = passed ? MEMINIT_CHECK_PASSED : MEMINIT_CHECK_FAILED;
  return passed;
}

static MemInitStatus Fail(Client* c, MemInitStatus status, const char* why) {
  c->out->status = status;
  c->out->error = why;
  return status;
}

/* Whether the `size` bytes at `address` of the policy's memory may be read:
 * the configuration's checker says, if it has one. */
static int Readable(Client* c, const void* address, uint64_t size, const char* what) {
  if (c->readable == NULL || c->readable(c->readable_context, address, size, what)) return 1;
  c->refused = 1;
  return 0;
}

static MemInitStatus Refused(Client* c) {
  return Fail(c, MEMINIT_INVALID_PARAMETER,
              "the policy points the client at memory it may not read");
}

/* --- SMBus with the plain services. */
static uint16_t SmbusReadByte(Client* c, uint8_t address, uint8_t command, MemInitStatus* status) {
  const uint32_t word = (uint32_t)command << 8 | address;
  *status = MEMINIT_DEVICE_ERROR;
  const uint16_t value = c->svc->smbus_read_byte(word, status);
  MemInitClientCall* call = Record(c, SLOT(smbus_read_byte), value);
  Args(call, 1, word, 0, 0, 0);
  call->has_status = 1;
  call->status = *status;
  return value;
}

static uint16_t SmbusReadWord(Client* c, uint8_t address, uint8_t command, MemInitStatus* status) {
  const uint32_t word = (uint32_t)command << 8 | address;
  *status = MEMINIT_DEVICE_ERROR;
  const uint16_t value = c->svc->smbus_read_word(word, status);
  MemInitClientCall* call = Record(c, SLOT(smbus_read_word), value);
  Args(call, 1, word, 0, 0, 0);
  call->has_status = 1;
  call->status = *status;
  return value;
}

static MemInitStatus SelectSpdPage(Client* c, uint32_t page) {
  const uint32_t word = page == 0 ? MEMINIT_SPD_PAGE0_ADDRESS : MEMINIT_SPD_PAGE1_ADDRESS;
  MemInitStatus status = MEMINIT_DEVICE_ERROR;
  const uint16_t value = c->svc->smbus_write_byte(word, 0, &status);
  MemInitClientCall* call = Record(c, SLOT(smbus_write_byte), value);
  Args(call, 2, word, 0, 0, 0);
  call->has_status = 1;
  call->status = status;
  return status;
}

/* The SMBus controller at the I/O base the policy names (block 0 offset 28):
 * base register 0x20, I/O decode in the command register, the host enable
 * in host configuration 0x40 (bits 2:1 cleared). It stays open for the later
 * phases. `function` is the controller's configuration space in the window. */
static void OpenSmbus(Client* c, uint32_t function) {
  const MemoryInitServices* s = c->svc;
  MemInitClientCall* call;
  uint32_t base = c->smbus_base & ~0x1Fu;
  uint16_t w16 = s->reg_write16(function + 0x20, (uint16_t)base);
  Args(Record(c, SLOT(reg_write16), w16), 2, function + 0x20, base, 0, 0);
  const uint8_t command = s->reg_read8(function + 0x04);
  Args(Record(c, SLOT(reg_read8), command), 1, function + 0x04, 0, 0, 0);
  uint8_t w8 = s->reg_write8(function + 0x04, (uint8_t)(command | 0x01));
  Args(Record(c, SLOT(reg_write8), w8), 2, function + 0x04, command | 0x01, 0, 0);
  const uint8_t config = s->reg_read8(function + 0x40);
  Args(Record(c, SLOT(reg_read8), config), 1, function + 0x40, 0, 0, 0);
  w8 = s->reg_write8(function + 0x40, (uint8_t)((config | 0x01) & ~0x06));
  Args(Record(c, SLOT(reg_write8), w8), 2, function + 0x40, (config | 0x01) & ~0x06, 0, 0);
  const uint32_t bar = s->reg_read32(function + 0x20);
  call = Args(Record(c, SLOT(reg_read32), bar), 1, function + 0x20, 0, 0, 0);
  Check(call, (bar & ~0x1Fu) == base);
  const uint8_t host_status = s->port_in8(base);
  call = Args(Record(c, SLOT(port_in8), host_status), 1, base, 0, 0, 0);
  Check(call, (host_status & 0x01u) == 0);
}

/* --- The services a memory initialization uses around its training. */

/* The argument-passing checks: each returns the argument it is named for. */
static void UseEchoServices(Client* c) {
  const MemoryInitServices* s = c->svc;
  MemInitClientCall* call;
  uint32_t r32 = s->echo_second(0x11, 0x5A5A);
  Check(call = Record(c, SLOT(echo_second), r32), r32 == 0x5A5A);
  Args(call, 2, 0x11, 0x5A5A, 0, 0);
  r32 = s->echo_third(0x11, 0x22, 0xA5A5);
  Check(call = Record(c, SLOT(echo_third), r32), r32 == 0xA5A5);
  Args(call, 3, 0x11, 0x22, 0xA5A5, 0);
}

/* The SMBus controller's I/O base (0:31.4 register 0x20) and the host
 * bridge's identity, through both address services; then the controller is
 * opened. */
static void UsePciServices(Client* c) {
  const MemoryInitServices* s = c->svc;
  MemInitClientCall* call;
  const uint32_t r32 = s->pci_cf8_address(0, 31, 4, 0x20);
  Check(call = Record(c, SLOT(pci_cf8_address), r32), r32 == 0x8000FC20u);
  Args(call, 4, 0, 31, 4, 0x20);
  const uint32_t smbus_offset = s->pci_ecam_offset(0, 31, 4, 0x20);
  Check(call = Record(c, SLOT(pci_ecam_offset), smbus_offset), smbus_offset == 0x000FC020u);
  Args(call, 4, 0, 31, 4, 0x20);
  const uint32_t bridge_offset = s->pci_ecam_offset(0, 0, 0, 0);
  Check(call = Record(c, SLOT(pci_ecam_offset), bridge_offset), bridge_offset == 0);
  Args(call, 4, 0, 0, 0, 0);
  const uint32_t id = s->reg_read32((uint32_t)CONFIG_WINDOW + bridge_offset);
  Check(call = Record(c, SLOT(reg_read32), id), id != 0xFFFFFFFFu && id != 0);
  Args(call, 1, (uint32_t)CONFIG_WINDOW + bridge_offset, 0, 0, 0);
  const uint16_t vendor = s->reg_read16((uint32_t)CONFIG_WINDOW + bridge_offset);
  Check(call = Record(c, SLOT(reg_read16), vendor), vendor == (uint16_t)id);
  Args(call, 1, (uint32_t)CONFIG_WINDOW + bridge_offset, 0, 0, 0);
  OpenSmbus(c, (uint32_t)CONFIG_WINDOW + smbus_offset - 0x20);
}

/* Time: the ratio behind the millisecond count, two readings that do not
 * go back, the clock and the CMOS byte of each bank the clock sits beside. */
static void UseTimeServices(Client* c) {
  const MemoryInitServices* s = c->svc;
  MemInitClientCall* call;
  const uint64_t platform_info = s->read_msr(0xCE);
  Args(Record(c, SLOT(read_msr), platform_info), 1, 0xCE, 0, 0, 0);
  const uint64_t mtrr_cap = s->read_msr(0xFE);
  Args(Record(c, SLOT(read_msr), mtrr_cap), 1, 0xFE, 0, 0, 0);
  const uint64_t first_ms = s->milliseconds();
  Check(Record(c, SLOT(milliseconds), first_ms),
        ((platform_info >> 8) & 0xFF) != 0 || first_ms == 0);
  s->io_delay();
  Record(c, SLOT(io_delay), 0);
  const uint64_t second_ms = s->milliseconds();
  Check(Record(c, SLOT(milliseconds), second_ms), second_ms >= first_ms);
  uint8_t second = 0xFF, minute = 0xFF, hour = 0xFF, day = 0xFF, month = 0xFF;
  uint16_t year = 0;
  const uint16_t returned = s->rtc_time(&second, &minute, &hour, &day, &month, &year);
  call = Record(c, SLOT(rtc_time), returned);
  Args(call, 4, (uint64_t)hour << 16 | (uint64_t)minute << 8 | second, (uint64_t)month << 8 | day,
       year, 0);
  Check(call, returned == year && year >= 2000 && year <= 2099 && second < 60 && minute < 60 &&
                  hour < 24 && month <= 12 && day <= 31);
  for (uint32_t i = 0; i < 2; ++i) {
    const uint8_t index = i == 0 ? 0x0E : 0x8E;
    const uint8_t cmos = s->cmos_read(index);
    Args(Record(c, SLOT(cmos_read), cmos), 1, index, 0, 0, 0);
  }
}

/* Fills and copies on a work buffer. */
static void UseBufferServices(Client* c) {
  const MemoryInitServices* s = c->svc;
  MemInitClientCall* call;
  uint8_t buffer[32], copy[32];
  ClearBytes(buffer, sizeof buffer);
  void* p = s->mem_fill(buffer, 16, 0xA5);
  int ok = p == buffer && buffer[0] == 0xA5 && buffer[15] == 0xA5 && buffer[16] == 0;
  call = Args(Record(c, SLOT(mem_fill), (uintptr_t)p == (uintptr_t)buffer), 2, 16, 0xA5, 0, 0);
  Check(call, ok);
  p = s->fill16(buffer, 3, 0x1234);
  ok = p == buffer && buffer[0] == 0x34 && buffer[1] == 0x12 && buffer[4] == 0x34 &&
       buffer[5] == 0x12 && buffer[6] == 0xA5;
  call = Record(c, SLOT(fill16), (uintptr_t)p == (uintptr_t)buffer);
  Check(call, ok);
  Args(call, 2, 3, 0x1234, 0, 0);
  p = s->fill32(buffer + 16, 2, 0xDEADBEEFu);
  ok = p == buffer + 16 && buffer[16] == 0xEF && buffer[19] == 0xDE && buffer[23] == 0xDE &&
       buffer[24] == 0;
  call = Record(c, SLOT(fill32), (uintptr_t)p == (uintptr_t)(buffer + 16));
  Check(call, ok);
  Args(call, 2, 2, 0xDEADBEEFu, 0, 0);
  p = s->mem_copy(copy, buffer, sizeof buffer);
  ok = p == copy;
  for (uint32_t i = 0; i < sizeof buffer; ++i) ok = ok && copy[i] == buffer[i];
  call = Record(c, SLOT(mem_copy), (uintptr_t)p == (uintptr_t)copy);
  Check(call, ok);
  Args(call, 1, sizeof buffer, 0, 0, 0);
}

static void UseBasicServices(Client* c) {
  const MemoryInitServices* s = c->svc;
  UseEchoServices(c);
  UsePciServices(c);
  UseTimeServices(c);

  /* The I/O delay from a caller that keeps values in every register. */
  c->out->io_delay_clobbered = MemInitCallPreservingAll(s->io_delay);
  Check(Record(c, SLOT(io_delay), c->out->io_delay_clobbered), c->out->io_delay_clobbered == 0);

  UseBufferServices(c);
  s->debug_print("memory init: reading the memory modules");
  Record(c, SLOT(debug_print), 0);

  const uint64_t r64 = s->shift_right64(0xFEDCBA9876543210ull, 36);
  MemInitClientCall* call =
      Args(Record(c, SLOT(shift_right64), r64), 2, 0xFEDCBA9876543210ull, 36, 0, 0);
  Check(call, r64 == 0xFEDCBA9ull);
}

/* Checkpoints around the SPD reads, and the stage hook at each stage. */
static void Progress(Client* c, uint16_t code) {
  uint8_t* data = c->out->memory_init_data;
  const uint32_t r = c->svc->checkpoint(data, code);
  const uint16_t stored = (uint16_t)(data[0x24C4] | data[0x24C5] << 8);
  MemInitClientCall* call = Record(c, SLOT(checkpoint), r);
  Args(call, 1, code, 0, 0, 0);
  Check(call, r == code && stored == code);
  const uint32_t stage = code == 0xDD20 ? 0x43 : 0x42;
  const MemInitStatus hook = c->svc->stage_hook(data, stage);
  call = Record(c, SLOT(stage_hook), hook);
  Args(call, 1, stage, 0, 0, 0);
  Check(call, hook == MEMINIT_SUCCESS);
}

/* --- SPD decoding. */
static uint16_t Crc16(const uint8_t* bytes, uint32_t count) {
  uint16_t crc = 0;
  for (uint32_t i = 0; i < count; ++i) {
    crc = (uint16_t)(crc ^ (uint16_t)bytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000u) != 0 ? (uint16_t)(crc << 1 ^ 0x1021u) : (uint16_t)(crc << 1);
    }
  }
  return crc;
}

/* The module's size with the 64-bit services, checked against the plain
 * product: die bytes times the dies on the bus, times the ranks. A module of
 * no size (devices wider than its bus: no die fills it) holds no memory: it
 * counts as an empty slot. */
static uint8_t SizeModule(Client* c, MemInitClientModule* m) {
  const uint32_t dies = m->bus_width / m->device_width * m->ranks;
  const uint64_t die_bytes = c->svc->shift_left64(m->density_mbit, 17);
  MemInitClientCall* call = Record(c, SLOT(shift_left64), die_bytes);
  Args(call, 2, m->density_mbit, 17, 0, 0);
  Check(call, die_bytes == (uint64_t)m->density_mbit << 17);
  m->size = c->svc->mul64x32(die_bytes, dies);
  call = Record(c, SLOT(mul64x32), m->size);
  Args(call, 2, die_bytes, dies, 0, 0);
  Check(call, m->size == die_bytes * dies);
  return m->size == 0 ? MEMINIT_MODULE_ABSENT : MEMINIT_MODULE_OK;
}

/* DDR4: byte 4 density (3:0), bank address bits (5:4), bank group bits
 * (7:6); byte 12 device width (2:0) and package ranks (5:3); byte 13 the
 * primary bus width (2:0). Base CRC over 0-125 in 126-127. */
static uint8_t DecodeDdr4(Client* c, MemInitClientModule* m) {
  static const uint32_t kDensityMbit[16] = {256,   512,   1024, 2048, 4096, 8192, 16384, 32768,
                                            12288, 24576, 0,    0,    0,    0,    0,     0};
  const uint8_t* spd = m->spd;
  m->crc_stored = (uint16_t)(spd[126] | spd[127] << 8);
  m->crc_computed = Crc16(spd, 126);
  if (m->crc_stored != m->crc_computed) return MEMINIT_MODULE_DAMAGED;
  m->density_mbit = kDensityMbit[spd[4] & 0x0F];
  m->banks_per_group = 4u << ((spd[4] >> 4) & 0x3);
  m->bank_groups = (spd[4] >> 6) == 0 ? 1 : 2u << ((spd[4] >> 6) - 1);
  m->device_width = 4u << (spd[12] & 0x7);
  m->ranks = ((spd[12] >> 3) & 0x7) + 1;
  m->bus_width = 8u << (spd[13] & 0x7);
  if (m->density_mbit == 0 || m->device_width > 32 || m->bus_width > 64) {
    return MEMINIT_MODULE_UNSUPPORTED;
  }
  return SizeModule(c, m);
}

/* DDR3 and the DDR3-layout types (0x0F, the memory-down 0xF1): byte 4
 * density (3:0) and bank bits (6:4); byte 7 device width (2:0) and ranks
 * (5:3); byte 8 bus width (2:0). Byte 0 bit 7 says whether the CRC in 126-127
 * covers 0-116 or 0-125. */
static uint8_t DecodeDdr3(Client* c, MemInitClientModule* m) {
  static const uint32_t kDensityMbit[16] = {256,   512,   1024, 2048, 4096, 8192, 16384, 32768,
                                            12288, 24576, 0,    0,    0,    0,    0,     0};
  const uint8_t* spd = m->spd;
  const uint32_t covered = (spd[0] & 0x80u) != 0 ? 117 : 126;
  m->crc_stored = (uint16_t)(spd[126] | spd[127] << 8);
  m->crc_computed = Crc16(spd, covered);
  /* Memory-down images carry no CRC: the board's own data are trusted. */
  if (m->source == MEMINIT_SOURCE_SMBUS && m->crc_stored != m->crc_computed) {
    return MEMINIT_MODULE_DAMAGED;
  }
  m->density_mbit = kDensityMbit[spd[4] & 0x0F];
  m->bank_groups = 1;
  m->banks_per_group = 8u << ((spd[4] >> 4) & 0x7);
  m->device_width = 4u << (spd[7] & 0x7);
  m->ranks = ((spd[7] >> 3) & 0x7) + 1;
  m->bus_width = 8u << (spd[8] & 0x7);
  if (m->density_mbit == 0 || m->device_width > 32 || m->bus_width > 64) {
    return MEMINIT_MODULE_UNSUPPORTED;
  }
  return SizeModule(c, m);
}

static uint8_t Decode(Client* c, MemInitClientModule* m) {
  switch (m->dram_type) {
    case MEMINIT_SPD_TYPE_DDR4:
      return DecodeDdr4(c, m);
    case MEMINIT_SPD_TYPE_DDR3:
    case MEMINIT_SPD_TYPE_0F:
    case MEMINIT_SPD_TYPE_F1:
      return DecodeDdr3(c, m);
    default:
      return MEMINIT_MODULE_UNSUPPORTED;
  }
}

static void NoteRanges(MemInitClientModule* m, const SpdRangeEntry* table, uint32_t count) {
  for (uint32_t i = 0; i < count && m->range_count < MEMINIT_CLIENT_MAX_SPD_RANGES; ++i) {
    if ((table[i].mode_mask & 0x01u) == 0) continue;
    m->ranges[m->range_count].first = table[i].first;
    m->ranges[m->range_count].last = table[i].last;
    ++m->range_count;
  }
}

/* Re-reads through the plain services what tells a module change (the
 * serial number on page 1 for DDR4, the CRC on page 0): a disagreement with
 * the SPD read is a damaged module, a failed read one that answers with
 * errors. */
static uint8_t Verify(Client* c, MemInitClientModule* m) {
  MemInitStatus status = MEMINIT_SUCCESS;
  if (m->dram_type == MEMINIT_SPD_TYPE_DDR4) {
    (void)SelectSpdPage(c, 1);
    for (uint32_t at = 325; at < 329; at += 2) {
      const uint16_t word = SmbusReadWord(c, m->spd_address, (uint8_t)(at & 0xFF), &status);
      MemInitClientCall* call = c->last;
      if (status != MEMINIT_SUCCESS) break;
      if (!Check(call, word == (uint16_t)(m->spd[at] | m->spd[at + 1] << 8))) {
        (void)SelectSpdPage(c, 0);
        return MEMINIT_MODULE_DAMAGED;
      }
    }
    (void)SelectSpdPage(c, 0);
  }
  if (status == MEMINIT_SUCCESS) {
    const uint16_t crc = SmbusReadWord(c, m->spd_address, 126, &status);
    MemInitClientCall* call = c->last;
    if (status == MEMINIT_SUCCESS &&
        !Check(call, crc == (uint16_t)(m->spd[126] | m->spd[127] << 8))) {
      return MEMINIT_MODULE_DAMAGED;
    }
  }
  if (status != MEMINIT_SUCCESS) {
    m->smbus_status = status;
    return MEMINIT_MODULE_SMBUS_ERRORS;
  }
  return MEMINIT_MODULE_OK;
}

static void ReadSlotOverSmbus(Client* c, MemInitClientModule* m) {
  m->source = MEMINIT_SOURCE_SMBUS;
  (void)SelectSpdPage(c, 0);
  MemInitStatus status = MEMINIT_SUCCESS;
  const uint8_t type = (uint8_t)SmbusReadByte(c, m->spd_address, 2, &status);
  if (status == MEMINIT_DEVICE_ERROR) {
    m->state = MEMINIT_MODULE_ABSENT;
    return;
  }
  if (status != MEMINIT_SUCCESS) {
    m->smbus_status = status;
    m->state = MEMINIT_MODULE_SMBUS_ERRORS;
    return;
  }
  m->read_result =
      c->svc->read_spd(0, m->spd_address, m->spd, kDdr3Ranges, sizeof kDdr3Ranges, kDdr4Ranges,
                       sizeof kDdr4Ranges, kType0FRanges, sizeof kType0FRanges);
  MemInitClientCall* call = Record(c, SLOT(read_spd), m->read_result);
  Args(call, 2, 0, m->spd_address, 0, 0);
  m->dram_type = m->spd[2];
  if (!Check(call, m->read_result == 1 && m->dram_type == type)) {
    m->state = MEMINIT_MODULE_DAMAGED;
    return;
  }
  switch (m->dram_type) {
    case MEMINIT_SPD_TYPE_DDR4:
      NoteRanges(m, kDdr4Ranges, COUNT(kDdr4Ranges));
      break;
    case MEMINIT_SPD_TYPE_0F:
      NoteRanges(m, kType0FRanges, COUNT(kType0FRanges));
      break;
    default:
      NoteRanges(m, kDdr3Ranges, COUNT(kDdr3Ranges));
      break;
  }
  m->state = Verify(c, m);
  if (m->state == MEMINIT_MODULE_OK) m->state = Decode(c, m);
}

/* Memory-down: the board's images in SpdImages, copied with the copy
 * service; an image whose type byte is 0 is no memory. */
static void ReadSlotFromImages(Client* c, MemInitClientModule* m, uint32_t index) {
  static const char* const kImageNames[] = {"the SPD image of memory slot 0 (block 5's SpdImages)",
                                            "the SPD image of memory slot 1 (block 5's SpdImages "
                                            "+ 1024)"};
  m->source = MEMINIT_SOURCE_MEMORY_DOWN;
  const uint8_t* images = c->table->spd_images;
  if (index >= MEMINIT_SPD_IMAGES_SIZE / MEMINIT_SPD_IMAGE_STRIDE || images == NULL) {
    m->state = MEMINIT_MODULE_ABSENT;
    return;
  }
  const uint8_t* image = images + index * MEMINIT_SPD_IMAGE_STRIDE;
  if (!Readable(c, image, 256, kImageNames[index])) return;
  void* p = c->svc->mem_copy(m->spd, image, 256);
  MemInitClientCall* call = Record(c, SLOT(mem_copy), (uintptr_t)p == (uintptr_t)m->spd);
  Args(call, 1, 256, 0, 0, 0);
  Check(call, p == m->spd && m->spd[2] == image[2]);
  m->range_count = 1;
  m->ranges[0].first = 0;
  m->ranges[0].last = 255;
  m->dram_type = m->spd[2];
  m->state = m->dram_type == 0 ? MEMINIT_MODULE_ABSENT : Decode(c, m);
}

/* --- Publishing the memory. */
static MemInitStatus AddResource(Client* c, uint32_t type, uint32_t attributes, uint64_t base,
                                 uint64_t length) {
  MemInitClientResult* out = c->out;
  if (out->range_count >= MEMINIT_CLIENT_MAX_RANGES) return MEMINIT_DEVICE_ERROR;
  MemInitClientRange* range = &out->ranges[out->range_count++];
  range->base = base;
  range->length = length;
  range->type = type;
  range->attributes = attributes;
  void* hob = NULL;
  CreateHobFn* create = (CreateHobFn*)PeiService(c->pei, PEI_CREATE_HOB);
  range->status = create(c->pei, HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(ResourceHob), &hob);
  if (range->status != MEMINIT_SUCCESS || hob == NULL) return MEMINIT_DEVICE_ERROR;
  ResourceHob* r = (ResourceHob*)hob;
  ClearBytes(&r->owner, sizeof r->owner);
  r->resource_type = type;
  r->attributes = attributes;
  r->start = base;
  r->size = length;
  return MEMINIT_SUCCESS;
}

static MemInitStatus PublishMemory(Client* c) {
  MemInitClientResult* out = c->out;
  const uint32_t state = out->boot_mode == BOOT_ON_S3_RESUME ? 0 : RESOURCE_TESTED;
  const uint32_t attributes =
      RESOURCE_PRESENT | RESOURCE_INITIALIZED | state | RESOURCE_CACHE_CAPABLE;
  out->reserve_size = c->table->reserve_size;
  out->top_of_low = out->total_size < CONFIG_WINDOW ? out->total_size : CONFIG_WINDOW;
  out->high_size = out->total_size - out->top_of_low;
  /* The map stops where the processor's addresses do; the rest is kept in
   * the result as not mapped. */
  const uint64_t limit = AddressLimit(c->address_bits);
  if (limit != 0) {
    const uint64_t high_room = limit > FOUR_GIB ? limit - FOUR_GIB : 0;
    if (out->top_of_low > limit) out->top_of_low = limit;
    if (out->high_size > high_room) out->high_size = high_room;
  }
  out->unmapped_size = out->total_size - out->top_of_low - out->high_size;
  const uint64_t usable_top = out->top_of_low - out->reserve_size;
  if (out->reserve_size >= out->top_of_low ||
      usable_top < ONE_MIB + MEMINIT_CLIENT_PEI_MEMORY_SIZE) {
    return Fail(
        c, MEMINIT_NOT_FOUND,
        "ReserveSize leaves less than the PEI memory above 1 MiB below the top of low memory");
  }
  uint64_t remainder = 1;
  const uint64_t mib = c->svc->div64x64(out->total_size, ONE_MIB, &remainder);
  MemInitClientCall* call = Record(c, SLOT(div64x64), mib);
  Args(call, 3, out->total_size, ONE_MIB, remainder, 0);
  Check(call, mib == out->total_size >> 20 && remainder == (out->total_size & (ONE_MIB - 1)));

  if (AddResource(c, RESOURCE_SYSTEM_MEMORY, attributes, 0, LEGACY_TOP) != MEMINIT_SUCCESS ||
      AddResource(c, RESOURCE_SYSTEM_MEMORY, attributes, ONE_MIB, usable_top - ONE_MIB) !=
          MEMINIT_SUCCESS ||
      AddResource(c, RESOURCE_MEMORY_RESERVED, attributes, usable_top, out->reserve_size) !=
          MEMINIT_SUCCESS ||
      (out->high_size != 0 && AddResource(c, RESOURCE_SYSTEM_MEMORY, attributes, FOUR_GIB,
                                          out->high_size) != MEMINIT_SUCCESS)) {
    return Fail(c, MEMINIT_DEVICE_ERROR, "a resource HOB of the memory map could not be created");
  }
  out->pei_memory_base = usable_top - MEMINIT_CLIENT_PEI_MEMORY_SIZE;
  out->pei_memory_length = MEMINIT_CLIENT_PEI_MEMORY_SIZE;
  InstallPeiMemoryFn* install = (InstallPeiMemoryFn*)PeiService(c->pei, PEI_INSTALL_PEI_MEMORY);
  out->pei_memory_status = install(c->pei, out->pei_memory_base, out->pei_memory_length);
  if (out->pei_memory_status != MEMINIT_SUCCESS) {
    return Fail(c, MEMINIT_DEVICE_ERROR, "the Foundation refused the PEI memory");
  }
  return MEMINIT_SUCCESS;
}

/* --- Finding block 5 (and the SPD addresses of block 0) in the table. */
static const uint8_t* FindBlock(const uint8_t* table, uint16_t id, uint32_t* offset) {
  const ConfigBlockTableHeader* header = (const ConfigBlockTableHeader*)table;
  if (header->marker != PREMEM_CONFIG_BLOCK_TABLE_MARKER) return NULL;
  const uint32_t end = sizeof(ConfigBlockTableHeader) + header->used_size;
  for (uint32_t i = 0; i < header->block_count && i < PREMEM_MAX_CONFIG_BLOCKS; ++i) {
    const uint32_t at = header->block_offset[i];
    if (at < sizeof(ConfigBlockTableHeader) || at > end - sizeof(ConfigBlockHeader)) continue;
    const ConfigBlockHeader* block = (const ConfigBlockHeader*)(table + at);
    if (block->block_id != id || block->size > end - at) continue;
    *offset = at;
    return table + at;
  }
  return NULL;
}

/* The table's header, then the table to its used size (which holds every
 * block the client reads: block 5 and block 0), for the checker. */
static int TableReadable(Client* c, const uint8_t* table) {
  const ConfigBlockTableHeader* header = (const ConfigBlockTableHeader*)table;
  if (!Readable(c, table, sizeof *header, "the ConfigBlockTable's header")) return 0;
  if (header->marker != PREMEM_CONFIG_BLOCK_TABLE_MARKER) return 1; /* FindBlock finds none */
  return Readable(c, table, sizeof *header + (uint64_t)header->used_size,
                  "the ConfigBlockTable to its used size");
}

#define SA_MISC_CONFIG_ID 0u
#define SA_MISC_SPD_ADDRESSES 6u  /* four address bytes */
#define SA_MISC_SMBUS_IO_BASE 28u /* 32-bit */

/* The service table (block 5, every slot filled) and block 0 of the
 * SaPolicyPpi's ConfigBlockTable; MEMINIT_SUCCESS, or the failure with its
 * reason in the result. */
static MemInitStatus FindServices(Client* c, const uint8_t** misc) {
  void* ppi = NULL;
  LocatePpiFn* locate = (LocatePpiFn*)PeiService(c->pei, PEI_LOCATE_PPI);
  if (locate(c->pei, &kSaPolicyPpiGuid, 0, NULL, &ppi) != MEMINIT_SUCCESS || ppi == NULL) {
    return Fail(c, MEMINIT_NOT_FOUND, "SaPolicyPpi is not installed");
  }
  if (!TableReadable(c, (const uint8_t*)ppi)) return Refused(c);
  uint32_t misc_offset = 0;
  const uint8_t* block =
      FindBlock((const uint8_t*)ppi, MEMORY_INIT_SERVICE_TABLE_ID, &c->out->block_offset);
  *misc = FindBlock((const uint8_t*)ppi, SA_MISC_CONFIG_ID, &misc_offset);
  if (block == NULL || *misc == NULL) {
    return Fail(c, MEMINIT_NOT_FOUND, "the ConfigBlockTable has no block 0 or no block 5");
  }
  /* The fields of block 0 the client reads reach past the SMBus base. */
  if (!Readable(c, *misc, SA_MISC_SMBUS_IO_BASE + 4,
                "block 0 of the ConfigBlockTable (its SPD addresses and SMBus base)")) {
    return Refused(c);
  }
  c->table = (const MemoryInitServiceTable*)block;
  if (c->table->header.revision != MEMORY_INIT_SERVICE_TABLE_REVISION ||
      c->table->header.size != MEMORY_INIT_SERVICE_TABLE_SIZE) {
    return Fail(c, MEMINIT_NOT_FOUND, "block 5 is not the revision-9 memory-init service table");
  }
  c->svc = c->services != NULL ? c->services : &c->table->services;
  CopyBytes(&c->smbus_base, *misc + SA_MISC_SMBUS_IO_BASE, sizeof c->smbus_base);
  for (uint32_t i = 0; i < MEMORY_INIT_SERVICE_SLOTS; ++i) {
    const void* slot = NULL;
    CopyBytes(&slot, (const uint8_t*)c->svc + 4 * i, sizeof slot);
    if (slot == NULL) return Fail(c, MEMINIT_NOT_FOUND, "a memory-init service slot is empty");
  }
  return MEMINIT_SUCCESS;
}

/* Each slot from its SPD address in block 0 (or the board's images), the
 * used modules' sizes summed. */
static void ReadSlots(Client* c, const MemInitClientConfig* config, const uint8_t* misc) {
  MemInitClientResult* result = c->out;
  for (uint32_t i = 0; i < MEMINIT_CLIENT_SLOTS; ++i) {
    MemInitClientModule* m = &result->modules[i];
    m->spd_address = misc[SA_MISC_SPD_ADDRESSES + i];
    c->module = (uint8_t)(i + 1);
    if (config->memory_down) {
      ReadSlotFromImages(c, m, i);
    } else if (m->spd_address != 0) {
      ReadSlotOverSmbus(c, m);
    }
    c->module = 0;
    if (c->refused) return;
    if (m->state == MEMINIT_MODULE_OK) result->total_size += m->size;
  }
}

MemInitStatus MemInitClientRun(const void* const* pei_services, const MemInitClientConfig* config,
                               MemInitClientResult* result) {
  ClearBytes(result, sizeof *result);
  Client client;
  ClearBytes(&client, sizeof client);
  client.pei = pei_services;
  client.out = result;
  client.address_bits = config->address_bits;
  client.readable = config->readable;
  client.readable_context = config->readable_context;
  client.services = config->services;
  Client* c = &client;

  GetBootModeFn* get_mode = (GetBootModeFn*)PeiService(c->pei, PEI_GET_BOOT_MODE);
  if (get_mode(c->pei, &result->boot_mode) != MEMINIT_SUCCESS) result->boot_mode = 0;
  const uint8_t* misc = NULL;
  const MemInitStatus found = FindServices(c, &misc);
  if (found != MEMINIT_SUCCESS) return found;

  Progress(c, 0xDD10);
  UseBasicServices(c);
  ReadSlots(c, config, misc);
  if (c->refused) return Refused(c);
  Progress(c, 0xDD20);
  uint32_t addresses = 0;
  for (uint32_t i = 0; i < MEMINIT_CLIENT_SLOTS; ++i) addresses |= misc[SA_MISC_SPD_ADDRESSES + i];
  if (!config->memory_down && addresses == 0) {
    return Fail(c, MEMINIT_NOT_FOUND,
                "the system-agent policy names no SPD address: nothing to read");
  }
  if (result->total_size == 0) {
    return Fail(c, MEMINIT_NOT_FOUND, "no memory module could be used: nothing to install");
  }
  const MemInitStatus status = PublishMemory(c);
  if (status != MEMINIT_SUCCESS) return status;
  Progress(c, 0xDD30);
  result->status = MEMINIT_SUCCESS;
  return MEMINIT_SUCCESS;
}
