// The services of the memory-init service table, as the memory
// initialization code calls them through the slots of MemoryInitServices
// (32-bit C calling convention). Each has exactly its slot's type.
#pragma once

#include "premem/meminit_services.h"

// The I/O delay keeps every register the caller had, EAX included; its body
// is built for general registers only, so no x87 or vector state is touched.
#define PREMEM_PRESERVES_ALL_REGISTERS \
  __attribute__((no_caller_saved_registers, target("general-regs-only")))

namespace peim {

// Port and register access, forwarding to the primitives.
uint8_t SvcPortIn8(uint32_t port);
uint16_t SvcPortIn16(uint32_t port);
uint32_t SvcPortIn32(uint32_t port);
uint8_t SvcPortOut8(uint32_t port, uint8_t value);
uint16_t SvcPortOut16(uint32_t port, uint16_t value);
uint32_t SvcPortOut32(uint32_t port, uint32_t value);
uint8_t SvcRegRead8(uint32_t address);
uint16_t SvcRegRead16(uint32_t address);
uint32_t SvcRegRead32(uint32_t address);
uint64_t SvcRegRead64(uint32_t address);
uint8_t SvcRegWrite8(uint32_t address, uint8_t value);
uint16_t SvcRegWrite16(uint32_t address, uint16_t value);
uint32_t SvcRegWrite32(uint32_t address, uint32_t value);
uint64_t SvcRegWrite64(uint32_t address, uint64_t value);

// SMBus and SPD.
uint16_t SvcSmbusReadByte(uint32_t address_word, pi::Status* status);
uint16_t SvcSmbusReadWord(uint32_t address_word, pi::Status* status);
uint16_t SvcSmbusWriteByte(uint32_t address_word, uint32_t value, pi::Status* status);
uint16_t SvcSmbusWriteWord(uint32_t address_word, uint32_t value, pi::Status* status);
uint32_t SvcReadSpd(uint32_t mode, uint8_t spd_address, uint8_t* buffer, const void* table_a,
                    uint32_t size_a, const void* table_b, uint32_t size_b, const void* table_c,
                    uint32_t size_c);

// PCI addresses: the configuration-mechanism address (device and function
// masked to their fields) and the offset into the enhanced window (not
// masked: a device above 31 carries into the bus field).
uint32_t SvcPciCf8Address(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg);
uint32_t SvcPciEcamOffset(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg);

// Time, clock and CMOS.
uint16_t SvcRtcTime(uint8_t* second, uint8_t* minute, uint8_t* hour, uint8_t* day, uint8_t* month,
                    uint16_t* year);
uint64_t SvcMilliseconds();
uint8_t SvcCmosRead(uint8_t index);

// Memory: copy, byte fill (nothing for length 0), 16- and 32-bit fills of
// `count` elements. Each returns the buffer.
void* SvcMemCopy(void* destination, const void* source, uint32_t length);
void* SvcMemFill(void* buffer, uint32_t length, uint8_t value);
void* SvcFill16(void* buffer, uint32_t count, uint16_t value);
void* SvcFill32(void* buffer, uint32_t count, uint32_t value);

// 64-bit arithmetic and the hardware random number.
uint64_t SvcShiftLeft64(uint64_t value, uint32_t count);
uint64_t SvcShiftRight64(uint64_t value, uint32_t count);
uint64_t SvcMul64x32(uint64_t value, uint32_t factor);
uint64_t SvcDiv64x64(uint64_t dividend, uint64_t divisor, uint64_t* remainder);
uint32_t SvcRandom32();

// Processor mailbox.
[[nodiscard]] pi::Status SvcMailboxRead(uint32_t transport, uint32_t command, uint32_t* data,
                                        uint32_t* status);
[[nodiscard]] pi::Status SvcMailboxWrite(uint32_t transport, uint32_t command, uint32_t data,
                                         uint32_t* status);

// The second or third argument, with no other effect.
uint32_t SvcEchoSecond(uint32_t first, uint32_t second);
uint32_t SvcEchoThird(uint32_t first, uint32_t second, uint32_t third);

// Progress of the memory initialization.
[[nodiscard]] pi::Status SvcStageHook(void* memory_init_data, uint32_t checkpoint);
uint32_t SvcCheckpoint(void* memory_init_data, uint16_t code);
// Reads the string and prints nothing: the module writes no text.
void SvcDebugPrint(const char* string);

// Model-specific registers.
uint64_t SvcReadMsr(uint32_t index);
uint64_t SvcWriteMsr(uint32_t index, uint64_t value);

// One read of port 0x99, value discarded.
PREMEM_PRESERVES_ALL_REGISTERS void SvcIoDelay();
void SvcPmConfigBit26(uint32_t ecam_base, uint32_t value);

}  // namespace peim
