// UEFI variable store images: a store header followed by variable records,
// either bare or inside a firmware volume (the volume header comes first and
// the store starts right after it). Both record formats are understood: the
// plain one (32-byte record header) and the authenticated one (60-byte
// record header with monotonic count, time stamp and key index). Every length
// read from the image is checked against the store before it is used.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pi/pi_types.h"

namespace sim {

struct Variable {
  std::u16string name;  // without the terminating NUL
  pi::Guid guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
};

enum class VariableStoreFormat { kPlain, kAuthenticated };

struct VariableStoreImage {
  VariableStoreFormat format;
  uint32_t store_offset;  // of the store header within the image
  uint32_t store_size;    // from the store header
  std::vector<Variable> variables;  // the live ones, in store order
};

class VariableStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws VariableStoreError naming what is wrong: no store header, an
// unknown store GUID, a store that is not formatted or healthy, a size that
// runs past the image, or a record that runs past the store.
VariableStoreImage ParseVariableStore(const uint8_t* bytes, size_t size);
VariableStoreImage ReadVariableStoreFile(const std::string& path);

// "BootState" from UTF-8 (ASCII names only: the UEFI names used here are).
std::u16string ToUtf16(const std::string& text);
std::string ToUtf8(const std::u16string& text);

}  // namespace sim
