// The default variable store: the firmware file that carries it, the store
// image formats (authenticated and plain variable records) and the layout of
// the file's sections. The store HOBs built from it are read by the variable
// services of later boot phases.
#pragma once

#include "pi/pi_types.h"

namespace premem {

// Freeform file holding the base store section and the board delta sections.
inline constexpr pi::Guid kDefaultStoreFileGuid = {
    0x003E7B41, 0x98A2, 0x4BE2, {0xB2, 0x7A, 0x6C, 0x30, 0xC7, 0x65, 0x52, 0x25}};

// Store signatures; a store HOB is named with its store's signature.
inline constexpr pi::Guid kAuthStoreSignatureGuid = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};
inline constexpr pi::Guid kPlainStoreSignatureGuid = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};

struct __attribute__((packed)) StoreHeader {
  pi::Guid signature;
  uint32_t size;  // whole store, this header included
  uint8_t format;
  uint8_t state;
  uint8_t reserved[6];
};
static_assert(sizeof(StoreHeader) == 28);
static_assert(offsetof(StoreHeader, size) == 16);
static_assert(offsetof(StoreHeader, format) == 20);
static_assert(offsetof(StoreHeader, state) == 21);
static_assert(offsetof(StoreHeader, reserved) == 22);

inline constexpr uint16_t kVariableStartId = 0x55AA;
inline constexpr uint8_t kVariableAdded = 0x3F;
// A record is followed by its name (UTF-16, name_size bytes) and then its data;
// the next record starts at the next 4-byte boundary.
inline constexpr uint32_t kVariableAlignment = 4;

struct __attribute__((packed)) AuthVarRecord {
  uint16_t start_id;
  uint8_t state;
  uint8_t reserved;
  uint32_t attributes;
  uint64_t monotonic_count;
  uint8_t time_stamp[16];
  uint32_t public_key_index;
  uint32_t name_size;
  uint32_t data_size;
  pi::Guid vendor;
};
static_assert(sizeof(AuthVarRecord) == 60);
static_assert(offsetof(AuthVarRecord, state) == 2);
static_assert(offsetof(AuthVarRecord, attributes) == 4);
static_assert(offsetof(AuthVarRecord, monotonic_count) == 8);
static_assert(offsetof(AuthVarRecord, time_stamp) == 16);
static_assert(offsetof(AuthVarRecord, public_key_index) == 32);
static_assert(offsetof(AuthVarRecord, name_size) == 36);
static_assert(offsetof(AuthVarRecord, data_size) == 40);
static_assert(offsetof(AuthVarRecord, vendor) == 44);

struct __attribute__((packed)) PlainVarRecord {
  uint16_t start_id;
  uint8_t state;
  uint8_t reserved;
  uint32_t attributes;
  uint32_t name_size;
  uint32_t data_size;
  pi::Guid vendor;
};
static_assert(sizeof(PlainVarRecord) == 32);
static_assert(offsetof(PlainVarRecord, state) == 2);
static_assert(offsetof(PlainVarRecord, attributes) == 4);
static_assert(offsetof(PlainVarRecord, name_size) == 8);
static_assert(offsetof(PlainVarRecord, data_size) == 12);
static_assert(offsetof(PlainVarRecord, vendor) == 16);

// Section data of the default store file: a u16 payload offset, the ids the
// section serves (from byte 2 up to the payload), then the payload: the store
// image in the first section, delta entries in every later one.
inline constexpr uint32_t kStoreSectionIdListOffset = 2;
struct __attribute__((packed)) StoreSectionId {
  uint16_t selector;  // the entry counts only when 0
  uint16_t id;
};
static_assert(sizeof(StoreSectionId) == 4);
static_assert(offsetof(StoreSectionId, id) == 2);

// A delta entry: the byte at `offset` from the store header becomes `value`.
struct __attribute__((packed)) StoreDelta {
  uint16_t offset;
  uint8_t value;
};
static_assert(sizeof(StoreDelta) == 3);
static_assert(offsetof(StoreDelta, value) == 2);

}  // namespace premem
