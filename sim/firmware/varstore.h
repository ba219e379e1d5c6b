// UEFI variable store images in both record formats (authenticated records of
// 60 bytes, plain records of 32), built and parsed; and the sections of the
// default store file (a base store, then delta sections, each with the list
// of board ids it serves).
//
// A store image: the 28-byte store header (signature, size, format, state),
// then records at 4-byte boundaries from the store start, each a header, the
// UTF-16 name with its terminating 0, and the data; free space is 0xFF up to
// the store size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pi/pi_types.h"

namespace sim {

enum class StoreFormat : uint8_t { kAuthenticated, kPlain };

struct Variable {
  std::u16string name;  // without the terminating 0
  pi::Guid vendor = {};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
  uint8_t state = 0x3F;  // added
  // Authenticated records only.
  uint64_t monotonic_count = 0;
  uint32_t public_key_index = 0;
};

// Variable attributes.
inline constexpr uint32_t kVariableNonVolatile = 0x1;
inline constexpr uint32_t kVariableBootService = 0x2;
inline constexpr uint32_t kVariableRuntime = 0x4;
inline constexpr uint32_t kVariableNvBsRt =
    kVariableNonVolatile | kVariableBootService | kVariableRuntime;

// The store header's format and state of a usable store.
inline constexpr uint8_t kStoreFormatted = 0x5A;
inline constexpr uint8_t kStoreHealthy = 0xFE;

struct StoreImageOptions {
  uint8_t format = kStoreFormatted;
  uint8_t state = kStoreHealthy;
  // Store size; 0 makes it just large enough. Smaller than the records need:
  // std::invalid_argument.
  uint32_t size = 0;
  // The image's address modulo 4 where it will lie: records are aligned to
  // 4-byte boundaries of the address, not of the image.
  uint32_t placement = 0;
};

std::vector<uint8_t> BuildVariableStore(StoreFormat format, const std::vector<Variable>& variables,
                                        StoreImageOptions options = StoreImageOptions());
// Offset of each record in an image BuildVariableStore made from `variables`.
std::vector<uint32_t> VariableRecordOffsets(StoreFormat format,
                                            const std::vector<Variable>& variables,
                                            uint32_t placement = 0);
uint32_t VariableRecordHeaderSize(StoreFormat format);

struct ParsedStore {
  StoreFormat format = StoreFormat::kAuthenticated;
  uint8_t header_format = 0;
  uint8_t header_state = 0;
  uint32_t size = 0;
  std::vector<Variable> variables;  // every record, in store order, whatever its state
};

// Walks a store image. False, with a one-line reason in *error, for an
// unknown signature, a size beyond the bytes given or below the header, or a
// record that runs past the store. The walk ends at the first position
// without a record start id (free space).
[[nodiscard]] bool ParseVariableStore(const uint8_t* bytes, size_t size, ParsedStore* store,
                                      std::string* error);

// The live variables of a store: records in the added state, and records in
// transition to deletion that no added record of the same name replaces.
std::vector<Variable> LiveVariables(const ParsedStore& store);

// Reads the variables of a store file: a bare store image, or a firmware
// volume whose header is followed by a store (how flash keeps it).
[[nodiscard]] bool LoadVariableStoreFile(const std::vector<uint8_t>& bytes,
                                         std::vector<Variable>* variables, std::string* error);

// --- The default store file.

struct StoreSectionId {
  uint16_t selector = 0;  // only 0 counts
  uint16_t id = 0;
};
struct StoreDeltaEntry {
  uint16_t offset;  // from the store header
  uint8_t value;
};

struct StoreSection {
  std::vector<StoreSectionId> ids;
  // The payload: a store image (first section) or the packed delta entries.
  std::vector<uint8_t> payload;
  // Bytes between the id list and the payload; with 2 the payload offset is a
  // multiple of 4, so a store image in it lies 4-aligned (section data is).
  uint32_t gap = 2;
};

std::vector<uint8_t> DeltaPayload(const std::vector<StoreDeltaEntry>& deltas);
// Section data: payload offset, id list, gap, payload.
std::vector<uint8_t> StoreSectionData(const StoreSection& section);
// The section with its 4-byte common header (type raw).
std::vector<uint8_t> StoreSectionBytes(const StoreSection& section, uint8_t type = 0x19);
// Every section in order, each starting at a 4-byte boundary of the file
// body (the file body itself starts 8-aligned in a volume).
std::vector<uint8_t> DefaultStoreFileBody(const std::vector<StoreSection>& sections);
// The freeform FFS file named DefaultStoreFile around those sections.
std::vector<uint8_t> DefaultStoreFile(const std::vector<StoreSection>& sections);

}  // namespace sim
