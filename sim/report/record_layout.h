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

// A field as decoded: "root_ports[3].field_14", "extension->value0".
struct RecordField {
  std::string name;
  uint32_t offset = 0;  // in the record, or in the buffer for a buffer's field
  uint32_t width = 0;
  FieldKind kind = FieldKind::kNumber;
  bool in_buffer = false;  // a field of a buffer the record points at
  uint64_t value = 0;      // numbers and pointers
  std::string text;        // GUIDs; bytes and reserved ranges as hex
  bool zero = true;        // every byte 0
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
std::vector<RecordField> DecodePpiRecord(const pi::Guid& guid, const MemoryBlock& record,
                                         const std::vector<MemoryBlock>& buffers,
                                         const RegionNames& regions);
std::vector<RecordField> DecodeGuidHobData(const pi::Guid& guid, const uint8_t* data, size_t size,
                                           const RegionNames& regions);

// A field's value as the report writes it: a number in hex (decimal below
// 10), a pointer as hex with its region, a GUID, bytes as hex.
std::string FieldValueText(const RecordField& f);
// The same, appended to `text`.
void AppendFieldValue(std::string* text, const RecordField& f);

}  // namespace sim
