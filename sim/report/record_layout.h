// The records the module publishes, field by field: one table per record
// type of the public headers (name, offset, width, array count), written
// with offsetof and sizeof on those types and checked at compile time to
// cover every byte of the type exactly once. The report, --json, --record
// and the comparison of two boots are all written from the fields decoded
// here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "pi/pi_types.h"
#include "sim/text/digits.h"

namespace sim {

enum class FieldKind : uint8_t {
  kNumber,    // a little-endian number of 1, 2, 4 or 8 bytes
  kPointer,   // a 32-bit address, named by region where it leads
  kGuid,      // 16 bytes, written as a GUID
  kBytes,     // bytes written as hex (a row of an SPD image)
  kReserved,  // bytes no field names
  kStruct,    // a nested record of `element`'s layout
};

// Bytes at a 32-bit address of the (i386) process: module pointers are 32-bit.
struct MemoryBlock {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
};

struct RecordLayout;

// One row of a layout: `count` elements of `width` bytes from `offset`.
struct LayoutField {
  const char* name;
  uint32_t offset;
  uint32_t width;
  uint32_t count;
  FieldKind kind;
  // kStruct: the element's layout; kPointer: the layout of the buffer it
  // points at, or null when that is not known.
  const RecordLayout* element;
};

struct RecordLayout {
  const char* name;
  uint32_t size;
  const LayoutField* fields;
  size_t field_count;
};

// Whether the rows follow each other without gap or overlap from offset 0 to
// the end of the record, each nested record of its own layout's size.
constexpr bool TilesRecord(const RecordLayout& layout) {
  uint32_t next = 0;
  for (size_t i = 0; i < layout.field_count; ++i) {
    const LayoutField& f = layout.fields[i];
    if (f.offset != next || f.count == 0 || f.width == 0) return false;
    if (f.kind == FieldKind::kStruct && (f.element == nullptr || f.element->size != f.width))
      return false;
    if (f.kind == FieldKind::kNumber && f.width != 1 && f.width != 2 && f.width != 4 &&
        f.width != 8)
      return false;
    if ((f.kind == FieldKind::kPointer && f.width != 4) ||
        (f.kind == FieldKind::kGuid && f.width != 16))
      return false;
    next += f.width * f.count;
  }
  return next == layout.size;
}

// A field as decoded: "root_ports[3].field_14", "extension->value0". Its
// name and text are in the RecordFields it came from and live as long as it.
struct RecordField {
  std::string_view name;
  uint32_t offset = 0;  // in the record, or in the buffer for a buffer's field
  uint32_t width = 0;
  FieldKind kind = FieldKind::kNumber;
  bool in_buffer = false;  // a field of a buffer the record points at
  uint64_t value = 0;      // numbers and pointers
  std::string_view text;   // GUIDs; pointers by region; bytes and reserved ranges as hex
  bool zero = true;        // every byte 0
};

// A record's fields in order. The names and texts of all of them are kept in
// one buffer, so that a record of a thousand fields is two allocations, not
// one or two a field; the fields are read as RecordField values.
class RecordFields {
 public:
  // A field as kept: where its name and text are in the buffer.
  struct Kept {
    uint32_t name_at = 0;
    uint32_t name_size = 0;
    uint32_t text_at = 0;
    uint32_t text_size = 0;
    uint32_t offset = 0;
    uint32_t width = 0;
    uint64_t value = 0;
    FieldKind kind = FieldKind::kNumber;
    bool in_buffer = false;
    bool zero = true;
  };

  class Iterator {
   public:
    Iterator(const RecordFields* list, size_t at) : list_(list), at_(at) {}
    RecordField operator*() const { return (*list_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    const RecordFields* list_;
    size_t at_;
  };

  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  RecordField operator[](size_t i) const {
    const Kept& k = fields_[i];
    return {std::string_view(chars_.data() + k.name_at, k.name_size),
            k.offset,
            k.width,
            k.kind,
            k.in_buffer,
            k.value,
            std::string_view(chars_.data() + k.text_at, k.text_size),
            k.zero};
  }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, fields_.size()); }

  // For the decoder: the kept fields, and the buffer their names and texts
  // are appended to.
  std::vector<Kept>& kept() { return fields_; }
  std::string& chars() { return chars_; }

 private:
  std::string chars_;
  std::vector<Kept> fields_;
};

// The HOB region (the pre-memory pool is in it), which names pointers.
struct RegionNames {
  uint32_t car_begin = 0;
  uint32_t car_end = 0;
};

// A pointer by region: "null", "car+0x1a8" in the HOB region, else
// "elsewhere" (the module's code and the harness's objects: addresses that
// differ between builds and runs).
std::string PointerName(uint32_t value, const RegionNames& regions);

// The fields of a PPI's record or of a GUID HOB's data, in offset order;
// empty when the record's layout is not known here or its bytes are too
// few. The buffers the record points at are decoded after its own fields.
RecordFields DecodePpiRecord(const pi::Guid& guid, const MemoryBlock& record,
                             const std::vector<MemoryBlock>& buffers, const RegionNames& regions);
RecordFields DecodeGuidHobData(const pi::Guid& guid, const uint8_t* data, size_t size,
                               const RegionNames& regions);

// A field's value as the report writes it: a number in hex (decimal below
// 10), a pointer as hex with its region, a GUID, bytes as hex.
std::string FieldValueText(const RecordField& f);
// The same, appended to `text` (a std::string or a TextBuffer).
template <typename Out>
void AppendFieldValue(Out* text, const RecordField& f) {
  switch (f.kind) {
    case FieldKind::kNumber:
      if (f.value < 10) {
        AppendDecimal(text, f.value);
      } else {
        AppendHex(text, f.value);
      }
      return;
    case FieldKind::kPointer:
      if (f.value == 0) {
        text->append("null", 4);
        return;
      }
      AppendHex(text, f.value, 8);
      if (f.text != "elsewhere") {
        text->append(" (", 2);
        text->append(f.text.data(), f.text.size());
        text->push_back(')');
      }
      return;
    default:
      text->append(f.text.data(), f.text.size());
      return;
  }
}

}  // namespace sim
