// The memory-init service table's slots and constant data (config block 5).
#include "meminit_services/service_table.h"

#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "meminit_services/services.h"
#include "premem/meminit_services.h"

namespace peim {

namespace {

constexpr premem::MemoryInitServices kServices = {
    &SvcPortIn8,       &SvcPortIn16,       &SvcPortIn32,       &SvcPortOut8,      &SvcPortOut16,
    &SvcPortOut32,     &SvcRegRead8,       &SvcRegRead16,      &SvcRegRead32,     &SvcRegRead64,
    &SvcRegWrite8,     &SvcRegWrite16,     &SvcRegWrite32,     &SvcRegWrite64,    &SvcSmbusReadByte,
    &SvcSmbusReadWord, &SvcSmbusWriteByte, &SvcSmbusWriteWord, &SvcPciCf8Address, &SvcPciEcamOffset,
    &SvcRtcTime,       &SvcMilliseconds,   &SvcMemCopy,        &SvcMemFill,       &SvcFill16,
    &SvcFill32,        &SvcShiftLeft64,    &SvcShiftRight64,   &SvcMul64x32,      &SvcDiv64x64,
    &SvcReadSpd,       &SvcRandom32,       &SvcMailboxRead,    &SvcMailboxWrite,  &SvcEchoSecond,
    &SvcEchoThird,     &SvcStageHook,      &SvcCheckpoint,     &SvcDebugPrint,    &SvcCmosRead,
    &SvcReadMsr,       &SvcWriteMsr,       &SvcIoDelay,        &SvcPmConfigBit26,
};

// The board's SPD image (serial presence detect, 128 bytes; byte 2, the DRAM
// device type, is 0xF1), stored twice in the SPD area. The area is zeroed, so
// only what is not zero is kept: bytes 0 to 39, and byte 122.
constexpr uint32_t kSecondSpdImage = MEMINIT_SPD_IMAGE_STRIDE;
constexpr uint8_t kSpdImageHead[40] = {
    0x91, 0x20, 0xF1, 0x03, 0x04, 0x11, 0x05, 0x0B, 0x03, 0x11, 0x01, 0x08, 0x0A, 0x00,
    0x50, 0x01, 0x78, 0x78, 0x90, 0x50, 0x90, 0x11, 0x50, 0xE0, 0x10, 0x04, 0x3C, 0x3C,
    0x01, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA8,
};
constexpr uint32_t kSpdImageByte122 = 122;
constexpr uint8_t kSpdImageByte122Value = 0x55;

// The bound comes from a premem constant: too many values fail to compile, and fewer would leave
// zeros at the end.
constexpr uint8_t kLaneMaskTable[premem::kLaneMaskTableSize] = {
    0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00,
    0x33, 0xCC, 0x00, 0xCC, 0x33, 0xCC, 0x33, 0x00, 0xFF, 0x00, 0xFF, 0x00,
};

// Two permutations of the lanes 0 to 7.
constexpr uint8_t kLanePermutationTable[premem::kLanePermutationTableSize] = {
    0, 1, 3, 2, 4, 5, 6, 7, 1, 0, 4, 5, 2, 3, 6, 7,
};

// Board memory values: three in bytes 0-5, five in bytes 6-15.
constexpr uint16_t kBoardMemFirst[3] = {200, 81, 162};
// Five values of 2 bytes; with the three before them this makes 6 + 10 = 16 bytes.
constexpr uint16_t kBoardMemSecond[5] = {100, 40, 40, 23, 40};

constexpr uint8_t kByte10C = 3;

}  // namespace

pi::Status BuildMemoryInitServiceTable(void* block) {
  auto* table = static_cast<premem::MemoryInitServiceTable*>(block);
  // Each buffer's address is stored as soon as it exists.
  void* spd = PoolAllocateZeroed(premem::kSpdImagesSize);
  if (spd == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  table->spd_images = static_cast<uint8_t*>(spd);
  void* mask = PoolAllocateZeroed(premem::kLaneMaskTableSize);
  if (mask == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  table->lane_mask_table = static_cast<uint8_t*>(mask);
  void* permutation = PoolAllocateZeroed(premem::kLanePermutationTableSize);
  if (permutation == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  table->lane_permutation_table = static_cast<uint8_t*>(permutation);
  void* values = PoolAllocateZeroed(premem::kBoardMemValuesSize);
  if (values == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  table->board_mem_values = static_cast<uint16_t*>(values);

  MemCopy(&table->services, &kServices, sizeof(kServices));
  table->reserve_size = premem::kDefaultReserveSize;
  table->byte10C = kByte10C;

  MemCopy(table->board_mem_values, kBoardMemFirst, sizeof(kBoardMemFirst));
  MemCopy(table->board_mem_values + 3, kBoardMemSecond, sizeof(kBoardMemSecond));
  MemCopy(table->spd_images, kSpdImageHead, sizeof(kSpdImageHead));
  table->spd_images[kSpdImageByte122] = kSpdImageByte122Value;
  MemCopy(table->spd_images + kSecondSpdImage, kSpdImageHead, sizeof(kSpdImageHead));
  table->spd_images[kSecondSpdImage + kSpdImageByte122] = kSpdImageByte122Value;
  MemCopy(table->lane_mask_table, kLaneMaskTable, sizeof(kLaneMaskTable));
  MemCopy(table->lane_permutation_table, kLanePermutationTable, sizeof(kLanePermutationTable));
  return pi::EFI_SUCCESS;
}

}  // namespace peim
