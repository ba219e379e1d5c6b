/*
 * Turns a finished boot run into one BootFacts value that holds copies of what the boot left
 * behind. CollectFacts passes the same record through the kFactCollectors table, and later
 * collectors read what earlier ones stored: the region bounds serve the PPI and HOB readers, the
 * board and the variable reads serve the detected inputs. PPIs and HOBs take the same path: the
 * raw bytes are copied first, then a decoder is picked by GUID or HOB type and run when enough
 * bytes are there. What no decoder takes keeps its bytes and stays without decoded fields. The
 * name functions translate numbers and GUIDs for these decoders.
 */
#include "sim/report/boot_facts.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "pi/pi_hob.h"
#include "premem/board_settings.h"
#include "premem/boot_mode.h"
#include "premem/cache_ppi.h"
#include "premem/config_block.h"
#include "premem/cpu_policy.h"
#include "premem/guids.h"
#include "premem/me_policy.h"
#include "premem/meminit_services.h"
#include "premem/memory_type_info.h"
#include "premem/pch_policy.h"
#include "premem/platform_info.h"
#include "premem/policy_ppis.h"
#include "premem/sa_config_blocks.h"
#include "premem/sa_inputs.h"
#include "premem/variable_ppi.h"
#include "premem/variable_store.h"
#include "sim/firmware/varstore.h"
#include "sim/foundation/guid.h"
#include "sim/foundation/pcd_ppi.h"
#include "sim/report/published_memory.h"
#include "sim/report/text.h"
#include "sim/scenario/scenario.h"

namespace sim {
namespace {

// Keeps the low 32 bits of a pointer. At() widens such a number back to a pointer, so the round
// trip holds for memory below 4 GiB, where the pools and the HOB region must lie.
uint32_t Address32(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
const uint8_t* At(uint32_t address) { return reinterpret_cast<const uint8_t*>(uintptr_t(address)); }

// A pool buffer's bytes. The pools are the foundation's own allocations in
// the HOB region, which is the guest's memory whole in an image's boot.
MemoryBlock Block(uint32_t address, uint32_t size) {
  // The bytes are copied, so the facts do not change with the memory they came from.
  MemoryBlock b;
  b.address = address;
  // With size 0 nothing is read, but the address is still recorded, so Listed() recognises an
  // empty buffer as found.
  if (size != 0) b.bytes.assign(At(address), At(address) + size);
  return b;
}

// Reads by memcpy because the offset may be unaligned. There is no bounds check: the caller must
// know that offset + sizeof(T) lies within the bytes.
template <typename T>
T Load(const std::vector<uint8_t>& bytes, size_t offset) {
  T value;
  memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// A field of a decoded record as written in the decoders' tables: its name
// and number, or a text.
// The views are of literals and of the temporaries of the statement that
// lists the rows, which live until the fields are built.
struct FieldRow {
  // Rows that carry a text pass 0 as their number; rows without one leave the text empty.
  FieldRow(std::string_view row_name, uint64_t row_value,
           std::string_view row_text = std::string_view())
      : name(row_name), value(row_value), text(row_text) {}
  std::string_view name;  // a literal's length is known where it is written
  uint64_t value;
  std::string_view text;
};

// The rows as a record's fields, each built once in place (assigning an
// initializer list of Fields would build every name twice).
void SetFields(std::vector<Field>* fields, std::initializer_list<FieldRow> rows) {
  // Earlier fields are replaced, not added to. The reserve lets the loop append without moving the
  // fields already built.
  fields->clear();
  fields->reserve(rows.size());
  for (const FieldRow& row : rows) fields->emplace_back(row.name, row.value, row.text);
}

struct PoolBuffer {
  uint32_t address;
  uint32_t size;  // as asked
};

// The boot's pool buffers in allocation order, and the range they all lie
// in: most words of a record (zeros, flags, sizes) fall outside it and are
// no pointer into a pool, so only the few inside are looked up one by one.
struct PoolBuffers {
  std::vector<PoolBuffer> pools;
  // The starting values make an empty range: with no pools, any address is either below UINT32_MAX
  // or above 0, so PoolContaining rejects it without a scan.
  uint32_t lowest = UINT32_MAX;  // of any pool's first byte
  uint32_t highest = 0;          // of any pool's last byte

  // Rebuilds the list from the foundation's event log. Failed allocations are left out, and so is
  // address 0, which lets FollowPointers take 0 as "no own buffer".
  explicit PoolBuffers(const PeiFoundation& f) {
    for (const Event& e : f.events()) {
      if (e.kind == EventKind::kPoolAllocated && e.status == pi::EFI_SUCCESS && e.address != 0) {
        const PoolBuffer p = {uint32_t(e.address), e.value};
        pools.push_back(p);
        lowest = std::min(lowest, p.address);
        // The last byte is kept, not the one after it, so a buffer that reaches the top of the
        // address space does not wrap: 0xFFFFFFF0 with size 16 gives 0xFFFFFFFF. Size 0 counts as
        // 1, so a buffer at 0x1000 has 0x1000 as its last byte.
        highest = std::max(highest, p.address + (std::max<uint32_t>(p.size, 1) - 1));
      }
    }
  }
};

// The first pool buffer (in allocation order) holding `address`; a buffer
// asked with size 0 holds its first byte.
__attribute__((noinline)) const PoolBuffer* PoolScan(const PoolBuffers& buffers, uint32_t address) {
  for (const PoolBuffer& p : buffers.pools) {
    // The distance from the start is compared instead of computing an end address, which could
    // overflow. The first test must come first, since the subtraction would wrap for an address
    // below the buffer.
    if (address >= p.address && address - p.address < std::max<uint32_t>(p.size, 1)) return &p;
  }
  return nullptr;
}
inline const PoolBuffer* PoolContaining(const PoolBuffers& buffers, uint32_t address) {
  // Passing this test does not mean a hit: the range also covers the gaps between buffers, and
  // PoolScan returns null for those.
  if (address < buffers.lowest || address > buffers.highest) return nullptr;
  return PoolScan(buffers, address);
}

// Interfaces that are not pool records but have a fixed layout.
uint32_t KnownInterfaceSize(const pi::Guid& guid) {
  // Answers 0 for a GUID it does not list, and ReadPpiRecord then records the interface's address
  // without bytes. A PPI whose interface lies outside the pools needs an entry here as well as a
  // decoder row, or its decoder finds too few bytes to run.
  if (SameGuid(guid, kResetPpiGuid)) return sizeof(pi::ResetPpi);
  if (SameGuid(guid, kReadOnlyVariable2PpiGuid)) return sizeof(pi::ReadOnlyVariable2Ppi);
  if (SameGuid(guid, premem::kCapsulePpiGuid)) return sizeof(premem::CapsulePpi);
  // The table has one 32-bit pointer per service, hence 4 bytes for each.
  if (SameGuid(guid, premem::kPcdPpiGuid)) return 4 * PcdPpiStandIn::kServiceCount;
  if (SameGuid(guid, premem::kCachePpiGuid)) return sizeof(premem::CachePpi);
  if (SameGuid(guid, premem::kSettingsGuardPpiGuid)) return sizeof(premem::SettingsGuardPpi);
  if (SameGuid(guid, premem::kPchExtensionPpiGuid)) return sizeof(premem::PchExtensionPpi);
  return 0;
}

// Comparing start addresses is enough, because the blocks put into the list are whole pool buffers
// starting at the pool's address.
bool Listed(const std::vector<MemoryBlock>& found, uint32_t address) {
  for (const MemoryBlock& b : found) {
    if (b.address == address) return true;
  }
  return false;
}

// Follows every 32-bit word of the `size` bytes at `bytes` that points into a
// pool buffer, and the words of each buffer found, depth first. The bytes
// are read where they lie: the blocks copied into `found` hold the same.
void FollowPointers(const uint8_t* bytes, size_t size, const PoolBuffers& pools,
                    std::vector<MemoryBlock>* found, uint32_t self) {
  // Words are taken at offsets 0, 4, 8 and so on, and a tail shorter than a word is ignored: 10
  // bytes give the words at 0 and 4.
  for (size_t at = 0; at + 4 <= size; at += 4) {
    uint32_t word;
    memcpy(&word, bytes + at, sizeof word);
    const PoolBuffer* pool = PoolContaining(pools, word);
    // A pointer into the record's own buffer is passed over, as its bytes are already in the
    // record. A `self` of 0 excludes nothing.
    if (pool == nullptr || pool->address == self) continue;
    // Listed() ends cycles and keeps a buffer with several pointers to it from appearing twice.
    // The limit of 256 bounds the recursion depth as well as the list.
    if (Listed(*found, pool->address) || found->size() >= 256) continue;
    // The buffer must be listed before its own words are followed. Two buffers that point at each
    // other would otherwise recurse without end.
    found->push_back(Block(pool->address, pool->size));
    FollowPointers(At(pool->address), pool->size, pools, found, self);
  }
}

// Block 5 of the system-agent table (the memory-init service table) points at
// the board's memory data: the SPD images, the lane mask and permutation
// tables and the board's memory values. The block sits at whatever offset the
// table gives it, an odd one included, so the word scan above misses these
// pointers; they are read here by byte copy, in field order.
void FollowMemoryDataPointers(const MemoryBlock& record, const PoolBuffers& pools,
                              std::vector<MemoryBlock>* found, uint32_t self) {
  const std::vector<uint8_t>& b = record.bytes;
  // Without a whole table header there are no offsets to read, so a short record adds nothing.
  if (b.size() < sizeof(premem::ConfigBlockTableHeader)) return;
  premem::ConfigBlockTableHeader t;
  memcpy(&t, b.data(), sizeof t);
  // The count comes from the record itself, so it is capped before it is used to index the
  // offsets.
  const uint32_t count = std::min<uint32_t>(t.block_count, premem::kMaxConfigBlocks);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = t.block_offset[i];
    // The offset is compared with the size first so that the subtraction cannot wrap: for 100
    // bytes and offset 120, 100 - 120 would become a huge unsigned number and pass. A block with
    // less room than the service table is skipped whatever its id, which also covers the header
    // read and the four loads below.
    if (offset > b.size() || b.size() - offset < sizeof(premem::MemoryInitServiceTable)) continue;
    premem::ConfigBlockHeader h;
    memcpy(&h, b.data() + offset, sizeof h);
    if (h.block_id != premem::kMemoryInitServiceTableId) continue;
    // The offsets are relative to the block, not to the record; the block's own offset is added at
    // the load.
    const size_t pointers[] = {offsetof(premem::MemoryInitServiceTable, spd_images),
                               offsetof(premem::MemoryInitServiceTable, lane_mask_table),
                               offsetof(premem::MemoryInitServiceTable, lane_permutation_table),
                               offsetof(premem::MemoryInitServiceTable, board_mem_values)};
    for (size_t field : pointers) {
      const PoolBuffer* pool = PoolContaining(pools, Load<uint32_t>(b, offset + field));
      // Unlike FollowPointers, this takes just the buffers named by the four fields and does not
      // follow the words inside them. Buffers the word scan already found are not added again.
      if (pool == nullptr || pool->address == self || Listed(*found, pool->address)) continue;
      found->push_back(Block(pool->address, pool->size));
    }
    // The first block with the right id ends the search; a second one would not be looked at.
    return;
  }
}

// Phases cover half-open ranges of event indexes: with begin 10 and end 20, event 19 belongs to
// the phase and event 20 does not. An event outside the phases that ran gives an empty name.
std::string PhaseOfEvent(const BootRun& run, size_t index) {
  for (const PhaseRecord& p : run.phases()) {
    if (p.ran && index >= p.event_begin && index < p.event_end) return p.name;
  }
  return "";
}

// The caller has checked that the data holds a whole record. "BoardId" and "NotIdentified" are
// more than labels: CollectHobs and BoardText look these fields up by name, so renaming either one
// here loses the board id or the fallback remark there.
void PlatformInfoFields(const uint8_t* data, std::vector<Field>* fields) {
  premem::PlatformInfoRecord r;
  memcpy(&r, data, sizeof(r));
  SetFields(fields, {{"Valid", r.valid},
                     {"BoardClass", r.board_class},
                     {"BoardId", r.board_id},
                     {"BoardVariant", r.board_variant},
                     {"NotIdentified", r.not_identified},
                     {"SetupDone", r.setup_done},
                     {"BoardFamily", r.board_family}});
}

// The record is copied to a local because the HOB's data has no guaranteed alignment. The GUID
// goes in as text, as it does not fit a field's number.
void BoardSettingsFields(const uint8_t* data, std::vector<Field>* fields) {
  premem::BoardSettingsRecord r;
  memcpy(&r, data, sizeof(r));
  SetFields(fields, {{"Kind", r.kind},
                     {"RecordGuid", 0, FormatGuid(r.record_guid)},
                     {"PcdValue", r.pcd_value},
                     {"Fixed22", r.fixed22},
                     {"Fixed24", r.fixed24},
                     {"Reserved25", r.reserved25},
                     {"Reserved26", r.reserved26},
                     {"Fixed28", r.fixed28},
                     {"Fixed32", r.fixed32}});
}

// A store header and the variables the store holds, in store order.
std::vector<Field> VariableStoreFields(const uint8_t* data, size_t size) {
  // The caller has checked that a whole store header is there. Its fields are listed before the
  // parse, so a store that cannot be parsed still shows its size, format and state beside the
  // parse error.
  premem::StoreHeader header;
  memcpy(&header, data, sizeof(header));
  std::vector<Field> fields = {
      {"Size", header.size}, {"Format", header.format}, {"State", header.state}};
  ParsedStore store;
  std::string error;
  if (!ParseVariableStore(data, size, &store, &error)) {
    fields.push_back({"Records", 0, "not readable: " + error});
    return fields;
  }
  fields.push_back({"Records", store.variables.size()});
  for (size_t i = 0; i < store.variables.size(); ++i) {
    const Variable& v = store.variables[i];
    char line[96];
    snprintf(line, sizeof(line), " state 0x%02X attributes 0x%X, %zu data bytes:", v.state,
             v.attributes, v.data.size());
    // From here to the end of the loop body this string hides the store pointer of the same name.
    std::string data;
    // At most 16 data bytes are shown: a variable of 20 bytes gets 16 hex pairs and then " ...",
    // one of exactly 16 gets no dots. Each piece is a blank, two digits and the terminator, which
    // fills hex[4].
    for (size_t b = 0; b < v.data.size() && b < 16; ++b) {
      char hex[4];
      snprintf(hex, sizeof(hex), " %02x", v.data[b]);
      data += hex;
    }
    if (v.data.size() > 16) data += " ...";
    // The variable's number is its position in the store, so a variable added in front renumbers
    // those after it.
    fields.push_back({"Variable" + std::to_string(i), 0,
                      "\"" + ToUtf8(v.name) + "\" " + FormatGuid(v.vendor) + line + data});
  }
  return fields;
}

// The table in use: whole entries, each a UEFI memory type and a page count.
std::vector<Field> MemoryTypeInformationFields(const uint8_t* data, size_t size) {
  // The division drops a partial entry at the end, and the loop condition leaves it out in the
  // same way. The loop does not stop at the end-of-list entry; entries after it are listed too.
  std::vector<Field> fields = {{"Entries", size / sizeof(premem::MemoryTypeInformationEntry)}};
  for (size_t at = 0; at + sizeof(premem::MemoryTypeInformationEntry) <= size;
       at += sizeof(premem::MemoryTypeInformationEntry)) {
    premem::MemoryTypeInformationEntry e;
    memcpy(&e, data + at, sizeof(e));
    const std::string type =
        e.type == premem::kMemoryTypeEndOfList ? "end of list" : MemoryTypeName(e.type);
    fields.push_back(
        {"Entry" + std::to_string(at / sizeof(e)), 0,
         type + " (" + std::to_string(e.type) + "): " + std::to_string(e.pages) + " pages"});
  }
  return fields;
}

// Picks the decoder by GUID and checks that the data is long enough for the type it is read as.
// Memory type information needs no such check here, because its reader takes whole entries and
// reports 0 entries for no data. A known GUID with too little data ends in the last branch, like
// an unknown one.
void DecodeGuidHob(HobFact* h) {
  const size_t data = sizeof(pi::GuidHob);
  const size_t size = h->bytes.size() - data;
  const uint8_t* bytes = h->bytes.data() + data;
  if (SameGuid(h->guid, premem::kPlatformInfoHobGuid) &&
      size >= sizeof(premem::PlatformInfoRecord)) {
    PlatformInfoFields(bytes, &h->fields);
  } else if (SameGuid(h->guid, premem::kTscFrequencyHobGuid) && size >= 8) {
    uint64_t frequency;
    memcpy(&frequency, bytes, sizeof frequency);
    SetFields(&h->fields, {{"FrequencyHz", frequency}});
  } else if (SameGuid(h->guid, premem::kBoardSettingsHobGuid) &&
             size >= sizeof(premem::BoardSettingsRecord)) {
    BoardSettingsFields(bytes, &h->fields);
  } else if (SameGuid(h->guid, premem::kEarlyStatusHobGuid) && size >= 1) {
    // Only byte 0 is written; the bytes after it are whatever the HOB space held.
    SetFields(&h->fields, {{"Port406Bit1", bytes[0]}});
  } else if (SameGuid(h->guid, premem::kMeDataHobGuid) && size >= sizeof(premem::MeDataHobRecord)) {
    premem::MeDataHobRecord r;
    memcpy(&r, bytes, sizeof(r));
    SetFields(&h->fields, {{"Value0", r.value0}, {"Value4", r.value4}, {"Value8", r.value8}});
  } else if (SameGuid(h->guid, premem::kGraphicsPresenceHobGuid) &&
             size >= sizeof(premem::GraphicsPresenceRecord)) {
    SetFields(&h->fields, {{"Present", bytes[0]}});
  } else if (SameGuid(h->guid, premem::kMemoryTypeInformationGuid)) {
    h->fields = MemoryTypeInformationFields(bytes, size);
  } else if ((SameGuid(h->guid, premem::kAuthStoreSignatureGuid) ||
              SameGuid(h->guid, premem::kPlainStoreSignatureGuid)) &&
             size >= sizeof(premem::StoreHeader)) {
    h->fields = VariableStoreFields(bytes, size);
  } else {
    // Leaves `decoded` unset, which tells the reader of the fact that just the raw bytes are
    // there. CollectHobs relies on this flag before it takes the board from a HOB.
    return;
  }
  h->decoded = true;
}

// The system-agent policy: the table header and, for each block, its id,
// revision and size from the block's own header. Offsets outside the
// record end the list.
std::vector<Field> ConfigBlockTableFields(const std::vector<uint8_t>& b) {
  // Needs at least a table header's worth of bytes; the SaPolicy row of kPpiDecoders demands that
  // much.
  premem::ConfigBlockTableHeader t;
  memcpy(&t, b.data(), sizeof(t));
  // "Size" is the number of bytes found, "UsedSize" is what the header claims; the two need not
  // agree.
  std::vector<Field> fields = {{"Size", b.size()},
                               {"Marker", t.marker},
                               {"BlockCount", t.block_count},
                               {"UsedSize", t.used_size}};
  const uint32_t count = std::min<uint32_t>(t.block_count, premem::kMaxConfigBlocks);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = t.block_offset[i];
    std::string text;
    // A bad offset gets a row that says so and the loop goes on, so the blocks after it are still
    // listed. Testing the offset first keeps the subtraction from wrapping.
    if (offset > b.size() || b.size() - offset < sizeof(premem::ConfigBlockHeader)) {
      Append(&text, "at +", AsHex{offset}, ": outside the record");
    } else {
      premem::ConfigBlockHeader h;
      memcpy(&h, b.data() + offset, sizeof(h));
      Append(&text, "id ", uint32_t(h.block_id), " revision ", uint32_t(h.revision), " size ",
             uint32_t(h.size), " at +", AsHex{offset});
    }
    std::string name;
    // The number is the block's position in the table; the id from its header is in the text.
    Append(&name, "Block", i);
    fields.emplace_back(name, 0, text);
  }
  return fields;
}

// A record copied out of the interface's bytes; the caller has checked that
// there are at least sizeof(T) of them.
template <typename T>
T RecordOf(const std::vector<uint8_t>& bytes) {
  // Copying into a local avoids reading through a misaligned pointer. T must be a plain record
  // that can be filled by memcpy.
  T record;
  memcpy(&record, bytes.data(), sizeof(T));
  return record;
}

// A function or data pointer of a record: a 32-bit address of the process.
template <typename P>
uint64_t AddressOf(P pointer) {
  // The pointer becomes a plain number for the report; nothing is read or called through it.
  return uint32_t(reinterpret_cast<uintptr_t>(pointer));
}

using PpiBytes = std::vector<uint8_t>;

// "NotIdentified" repeats one bit of Flags as a field of its own. The masked value is kept as it
// is, so when set it equals the flag's mask and is not reduced to 1.
void DecodeEarlyResourcePolicy(const PpiBytes& b, PpiFact* p) {
  const auto r = RecordOf<premem::EarlyResourcePolicy>(b);
  SetFields(&p->fields, {{"Revision", r.revision},
                         {"Byte1", r.byte1},
                         {"Byte2", r.byte2},
                         {"MmioBase", r.mmio_base},
                         {"MmioLength", r.mmio_length},
                         {"IoBase", r.io_base},
                         {"IoLength", r.io_length},
                         {"Flags", r.flags},
                         {"NotIdentified", r.flags & premem::kEarlyResourceNotIdentified}});
}

void DecodeFlagsPolicy(const PpiBytes& b, PpiFact* p) {
  const auto r = RecordOf<premem::FlagsPolicy>(b);
  SetFields(&p->fields, {{"Revision", r.revision}, {"Flags", r.flags}});
}

void DecodeMePolicy(const PpiBytes& b, PpiFact* p) {
  const auto r = RecordOf<premem::MePolicy>(b);
  SetFields(&p->fields,
            {{"Revision", r.revision}, {"Flags", r.flags}, {"Time4", r.time4}, {"Time6", r.time6}});
}

// "SgxEnable" is a flag bit turned into 0 or 1, beside the full Flags value. The two pointers are
// listed as addresses; buffers they point at in the pools are found by FollowPointers.
void DecodeCpuPolicy(const PpiBytes& b, PpiFact* p) {
  const auto r = RecordOf<premem::CpuPolicy>(b);
  SetFields(&p->fields, {{"Revision", r.revision},
                         {"Flags", r.flags},
                         {"SgxEnable", (r.flags & premem::kCpuFlagSgxEnable) != 0},
                         {"PrmrrSize", r.prmrr_size},
                         {"Extension", AddressOf(r.extension)},
                         {"Value16", r.value16},
                         {"Value18", r.value18},
                         {"Aux", AddressOf(r.aux)}});
}

// The big records: a summary here, every byte in the JSON report.
void DecodePchPolicy(const PpiBytes& b, PpiFact* p) {
  // Reading byte 0 is safe for an empty record only because the decoder table asks for at least 1
  // byte.
  SetFields(&p->fields, {{"Size", b.size()}, {"Revision", b[0]}});
  p->note = "the PCH policy record; --json has its bytes";
}

void DecodeSaPolicy(const PpiBytes& b, PpiFact* p) {
  // The header must be complete here, which the table's minimum size ensures; offsets that lead
  // out of the record are dealt with in ConfigBlockTableFields.
  p->fields = ConfigBlockTableFields(b);
  p->note = "a ConfigBlockTable; --json has its bytes";
}

void DecodeCachePpi(const PpiBytes& b, PpiFact* p) {
  const auto r = RecordOf<premem::CachePpi>(b);
  SetFields(&p->fields, {{"SetRange", AddressOf(r.set_range)},
                         {"Reset", AddressOf(r.reset)},
                         {"Activate", AddressOf(r.activate)}});
}

void DecodeResetPpi(const PpiBytes& b, PpiFact* p) {
  const auto r = RecordOf<pi::ResetPpi>(b);
  SetFields(&p->fields, {{"ResetSystem", AddressOf(r.ResetSystem)}});
}

void DecodeVariablePpi(const PpiBytes& b, PpiFact* p) {
  const auto r = RecordOf<pi::ReadOnlyVariable2Ppi>(b);
  SetFields(&p->fields, {{"GetVariable", AddressOf(r.GetVariable)},
                         {"NextVariableName", AddressOf(r.NextVariableName)}});
}

void DecodeCapsulePpi(const PpiBytes& b, PpiFact* p) {
  const auto r = RecordOf<premem::CapsulePpi>(b);
  SetFields(&p->fields, {{"Coalesce", AddressOf(r.coalesce)},
                         {"CheckCapsuleUpdate", AddressOf(r.check_capsule_update)},
                         {"CreateState", AddressOf(r.create_state)}});
}

void DecodeSettingsGuardPpi(const PpiBytes& b, PpiFact* p) {
  const auto r = RecordOf<premem::SettingsGuardPpi>(b);
  SetFields(&p->fields,
            {{"GuardStart", AddressOf(r.GuardStart)}, {"GuardCheck", AddressOf(r.GuardCheck)}});
}

// Only the function at offset 0x20 is called.
void DecodePchExtensionPpi(const PpiBytes& b, PpiFact* p) {
  const auto r = RecordOf<premem::PchExtensionPpi>(b);
  SetFields(&p->fields, {{"Configure", AddressOf(r.configure)}});
}

// The PCD stand-in is a table of service pointers; only Set16 is called.
void DecodePcdPpi(const PpiBytes& b, PpiFact* p) {
  // One pointer is read out of the table at 4 times its index. The table row asks for 4 *
  // (kSet16Index + 1) bytes, which is just enough to include it.
  SetFields(&p->fields, {{"Set16", Load<uint32_t>(b, 4 * PcdPpiStandIn::kSet16Index)}});
}

// This note and the two after it ignore the bytes. Their rows ask for 0 bytes, so they also run
// for a PPI installed with a null interface.
void NoteBootModeFinal(const PpiBytes&, PpiFact* p) {
  p->note = "no interface: its installation says the boot mode is final";
}
void NoteNotS3Resume(const PpiBytes&, PpiFact* p) {
  p->note = "no interface: its installation says this boot is not an S3 resume";
}
void NotePermanentMemory(const PpiBytes&, PpiFact* p) {
  p->note = "no interface: its installation says permanent memory is there";
}

// One row per PPI whose interface layout is known: its GUID, the bytes the
// decoder needs, the decoder. A record shorter than that is shown as bytes.
struct PpiDecoder {
  // `min_size` is the decoders' only protection: they copy their record without looking at the
  // length again. A decoder that reads further must have its row raised with it.
  const pi::Guid* guid;
  size_t min_size;
  void (*decode)(const PpiBytes& record, PpiFact* p);
};

// The GUIDs must be distinct, since DecodePpi stops at the first match. For an interface outside
// the pools, KnownInterfaceSize has to return at least the minimum given here.
const PpiDecoder kPpiDecoders[] = {
    {&premem::kEarlyResourcePolicyPpiGuid, sizeof(premem::EarlyResourcePolicy),
     DecodeEarlyResourcePolicy},
    {&premem::kFlagsPolicyPpiGuid, sizeof(premem::FlagsPolicy), DecodeFlagsPolicy},
    {&premem::kMePolicyPpiGuid, sizeof(premem::MePolicy), DecodeMePolicy},
    {&premem::kCpuPolicyPpiGuid, sizeof(premem::CpuPolicy), DecodeCpuPolicy},
    {&premem::kPchPolicyPpiGuid, 1, DecodePchPolicy},
    {&premem::kSaPolicyPpiGuid, sizeof(premem::ConfigBlockTableHeader), DecodeSaPolicy},
    {&premem::kCachePpiGuid, sizeof(premem::CachePpi), DecodeCachePpi},
    {&kMasterBootModePpiGuid, 0, NoteBootModeFinal},
    {&premem::kNotS3ResumePpiGuid, 0, NoteNotS3Resume},
    {&kPermanentMemoryInstalledPpiGuid, 0, NotePermanentMemory},
    {&kResetPpiGuid, sizeof(pi::ResetPpi), DecodeResetPpi},
    {&kReadOnlyVariable2PpiGuid, sizeof(pi::ReadOnlyVariable2Ppi), DecodeVariablePpi},
    {&premem::kCapsulePpiGuid, sizeof(premem::CapsulePpi), DecodeCapsulePpi},
    {&premem::kPcdPpiGuid, 4 * (PcdPpiStandIn::kSet16Index + 1), DecodePcdPpi},
    {&premem::kSettingsGuardPpiGuid, sizeof(premem::SettingsGuardPpi), DecodeSettingsGuardPpi},
    {&premem::kPchExtensionPpiGuid, sizeof(premem::PchExtensionPpi), DecodePchExtensionPpi},
};

// What a PPI's interface holds, for the interfaces whose layout is known.
void DecodePpi(PpiFact* p) {
  for (const PpiDecoder& d : kPpiDecoders) {
    if (!SameGuid(p->guid, *d.guid)) continue;
    // A record that is too short leaves the fields and the note untouched, and the search ends
    // either way because its GUID has been found.
    if (p->record.bytes.size() >= d.min_size) d.decode(p->record.bytes, p);
    return;
  }
}

// The PI HOBs, read through their types. A HOB shorter than its type is
// left as bytes.
void DecodeHandoffHob(HobFact* h) {
  // Like the other HOB decoders below, this relies on DecodeHob having compared the HOB's length
  // with the type's size.
  const auto r = RecordOf<pi::HandoffHob>(h->bytes);
  SetFields(&h->fields, {{"Version", r.version},
                         {"BootMode", r.boot_mode},
                         {"MemoryTop", r.memory_top},
                         {"MemoryBottom", r.memory_bottom},
                         {"FreeMemoryTop", r.free_memory_top},
                         {"FreeMemoryBottom", r.free_memory_bottom},
                         {"EndOfHobList", r.end_of_hob_list}});
}

// The type is given twice, as a number and as a name, so a type without a name can still be told
// from another by its value.
void DecodeMemoryAllocationHob(HobFact* h) {
  const auto r = RecordOf<pi::MemoryAllocationHob>(h->bytes);
  SetFields(&h->fields, {{"MemoryBase", r.memory_base},
                         {"MemoryLength", r.memory_length},
                         {"MemoryType", r.memory_type},
                         {"MemoryTypeName", 0, MemoryTypeName(r.memory_type)}});
}

void DecodeResourceHob(HobFact* h) {
  const auto r = RecordOf<pi::ResourceHob>(h->bytes);
  SetFields(&h->fields, {{"ResourceType", r.resource_type},
                         {"ResourceAttributes", r.resource_attributes},
                         {"PhysicalStart", r.physical_start},
                         {"ResourceLength", r.resource_length},
                         {"ResourceTypeName", 0, ResourceTypeName(r.resource_type)},
                         {"Attributes", 0, ResourceAttributesText(r.resource_attributes)}});
}

void DecodeCpuHob(HobFact* h) {
  const auto r = RecordOf<pi::CpuHob>(h->bytes);
  SetFields(&h->fields,
            {{"SizeOfMemorySpace", r.memory_space_bits}, {"SizeOfIoSpace", r.io_space_bits}});
}

void DecodeFvHob(HobFact* h) {
  const auto r = RecordOf<pi::FvHob>(h->bytes);
  SetFields(&h->fields, {{"BaseAddress", r.base}, {"Length", r.length}});
}

void DecodePoolHob(HobFact* h) {
  // The size follows from the HOB's length and not from what was asked for, so any rounding of the
  // HOB is included: with an 8-byte header, a HOB of 24 bytes shows 16.
  SetFields(&h->fields, {{"BufferSize", h->bytes.size() - sizeof(pi::PoolHob)}});
}

struct HobDecoder {
  uint16_t type;
  size_t min_size;
  void (*decode)(HobFact* h);
};

// GUID extension HOBs have no row, because their layout depends on the GUID and DecodeHob sends
// them to DecodeGuidHob. Other types without a row stay as bytes.
const HobDecoder kHobDecoders[] = {
    {pi::HOB_TYPE_HANDOFF, sizeof(pi::HandoffHob), DecodeHandoffHob},
    {pi::HOB_TYPE_MEMORY_ALLOCATION, sizeof(pi::MemoryAllocationHob), DecodeMemoryAllocationHob},
    {pi::HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(pi::ResourceHob), DecodeResourceHob},
    {pi::HOB_TYPE_CPU, sizeof(pi::CpuHob), DecodeCpuHob},
    {pi::HOB_TYPE_FV, sizeof(pi::FvHob), DecodeFvHob},
    {pi::HOB_TYPE_MEMORY_POOL, sizeof(pi::PoolHob), DecodePoolHob},
};

void DecodeHob(HobFact* h) {
  // DecodeGuidHob sets `decoded` itself, since it alone knows whether the GUID and size matched;
  // for the other types it is set below.
  if (h->type == pi::HOB_TYPE_GUID_EXTENSION) {
    DecodeGuidHob(h);
    return;
  }
  for (const HobDecoder& d : kHobDecoders) {
    if (d.type != h->type) continue;
    if (h->bytes.size() < d.min_size) return;
    d.decode(h);
    h->decoded = true;
    return;
  }
}

}  // namespace

// Returns string literals, so the pointer stays valid and nothing is to be freed. A mode outside
// the list gives "unknown" without its number.
const char* BootModeName(pi::BootMode mode) {
  switch (mode) {
    case pi::BOOT_WITH_FULL_CONFIGURATION:
      return "BOOT_WITH_FULL_CONFIGURATION";
    case pi::BOOT_WITH_MINIMAL_CONFIGURATION:
      return "BOOT_WITH_MINIMAL_CONFIGURATION";
    case pi::BOOT_ASSUMING_NO_CONFIGURATION_CHANGES:
      return "BOOT_ASSUMING_NO_CONFIGURATION_CHANGES";
    case pi::BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS:
      return "BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS";
    case pi::BOOT_WITH_DEFAULT_SETTINGS:
      return "BOOT_WITH_DEFAULT_SETTINGS";
    case pi::BOOT_ON_S4_RESUME:
      return "BOOT_ON_S4_RESUME";
    case pi::BOOT_ON_S5_RESUME:
      return "BOOT_ON_S5_RESUME";
    case pi::BOOT_WITH_MFG_MODE_SETTINGS:
      return "BOOT_WITH_MFG_MODE_SETTINGS";
    case pi::BOOT_ON_S2_RESUME:
      return "BOOT_ON_S2_RESUME";
    case pi::BOOT_ON_S3_RESUME:
      return "BOOT_ON_S3_RESUME";
    case pi::BOOT_ON_FLASH_UPDATE:
      return "BOOT_ON_FLASH_UPDATE";
    case pi::BOOT_IN_RECOVERY_MODE:
      return "BOOT_IN_RECOVERY_MODE";
  }
  return "unknown";
}

// The numbers are the x86 memory type encodings used by the MTRRs, where 2 and 3 are reserved.
// Those and anything above 6 come out as a number, such as "type 2".
std::string CacheTypeName(uint32_t type) {
  switch (type) {
    case 0:
      return "uncacheable";
    case 1:
      return "write-combining";
    case 4:
      return "write-through";
    case 5:
      return "write-protected";
    case 6:
      return "write-back";
  }
  return "type " + std::to_string(type);
}

// The type is the index into the names, so their order must not change: 0 is system memory, 5 is
// reserved memory. The first number past the table gives "type 7".
std::string ResourceTypeName(uint32_t type) {
  static const char* const kNames[] = {
      "system memory",          "memory-mapped I/O", "I/O",         "firmware device",
      "memory-mapped I/O port", "reserved memory",   "reserved I/O"};
  if (type < sizeof(kNames) / sizeof(kNames[0])) return kNames[type];
  return "type " + std::to_string(type);
}

// The position of a name is its bit number, so the table's order is part of its meaning. For 0x7
// the result is "PRESENT|INITIALIZED|TESTED".
std::string ResourceAttributesText(uint32_t attributes) {
  static const char* const kBits[] = {"PRESENT",
                                      "INITIALIZED",
                                      "TESTED",
                                      "SINGLE_BIT_ECC",
                                      "MULTIPLE_BIT_ECC",
                                      "ECC_RESERVED_1",
                                      "ECC_RESERVED_2",
                                      "READ_PROTECTED",
                                      "WRITE_PROTECTED",
                                      "EXECUTION_PROTECTED",
                                      "UNCACHEABLE",
                                      "WRITE_COMBINEABLE",
                                      "WRITE_THROUGH_CACHEABLE",
                                      "WRITE_BACK_CACHEABLE",
                                      "16_BIT_IO",
                                      "32_BIT_IO",
                                      "64_BIT_IO",
                                      "UNCACHED_EXPORTED",
                                      "READ_PROTECTABLE",
                                      "WRITE_PROTECTABLE",
                                      "EXECUTION_PROTECTABLE"};
  std::string text;
  text.reserve(128);
  // Starts with all bits and loses each one that gets a name. What is left has no name in the
  // table: for 0x200001, PRESENT is named and 0x200000 remains.
  uint32_t rest = attributes;
  for (uint32_t bit = 0; bit < sizeof(kBits) / sizeof(kBits[0]); ++bit) {
    if ((attributes & (1u << bit)) == 0) continue;
    if (!text.empty()) text.push_back('|');
    text.append(kBits[bit]);
    rest &= ~(1u << bit);
  }
  // Bits without a name are shown as one hex number, so no set bit vanishes from the text.
  if (rest != 0) {
    if (!text.empty()) text.push_back('|');
    AppendHex(&text, rest);
  }
  // Reached with an empty text only when no attribute bit is set.
  if (text.empty()) text.append("none");
  return text;
}

// Indexed by the UEFI memory type, so the order is fixed: 7 is ConventionalMemory and 14 the last
// name. Types from 15 up are shown by number.
std::string MemoryTypeName(uint32_t type) {
  static const char* const kNames[] = {"ReservedMemoryType",
                                       "LoaderCode",
                                       "LoaderData",
                                       "BootServicesCode",
                                       "BootServicesData",
                                       "RuntimeServicesCode",
                                       "RuntimeServicesData",
                                       "ConventionalMemory",
                                       "UnusableMemory",
                                       "ACPIReclaimMemory",
                                       "ACPIMemoryNVS",
                                       "MemoryMappedIO",
                                       "MemoryMappedIOPortSpace",
                                       "PalCode",
                                       "PersistentMemory"};
  if (type < sizeof(kNames) / sizeof(kNames[0])) return kNames[type];
  return "type " + std::to_string(type);
}

// These words are also matched as data: the boot comparison test finds the handoff HOB by the type
// name "handoff", so changing a word changes what such readers find.
std::string HobTypeName(uint16_t type) {
  switch (type) {
    case pi::HOB_TYPE_HANDOFF:
      return "handoff";
    case pi::HOB_TYPE_MEMORY_ALLOCATION:
      return "memory allocation";
    case pi::HOB_TYPE_RESOURCE_DESCRIPTOR:
      return "resource descriptor";
    case pi::HOB_TYPE_GUID_EXTENSION:
      return "GUID extension";
    case pi::HOB_TYPE_FV:
      return "firmware volume";
    case pi::HOB_TYPE_CPU:
      return "CPU";
    case pi::HOB_TYPE_MEMORY_POOL:
      return "memory pool";
    case pi::HOB_TYPE_END_OF_HOB_LIST:
      return "end of HOB list";
  }
  return "type " + std::to_string(type);
}

namespace {

// The GUIDs of the module's records and of the PI PPIs it meets, by name.
struct GuidNameRow {
  // Points at a GUID constant instead of copying it, so the constant has to outlive the table.
  const pi::Guid* guid;
  const char* name;
};
// The names end up in the facts for PPIs and HOBs. The comparison test expects "PchPolicyPpi" as a
// section name, so a renamed row can break readers of the report.
const GuidNameRow kModuleGuidNames[] = {
    {&premem::kPlatformInfoHobGuid, "PlatformInfoHob"},
    {&premem::kTscFrequencyHobGuid, "TscFrequencyHob"},
    {&premem::kEarlyStatusHobGuid, "EarlyStatusHob"},
    {&premem::kEarlyResourcePolicyPpiGuid, "EarlyResourcePolicyPpi"},
    {&premem::kPchPolicyPpiGuid, "PchPolicyPpi"},
    {&premem::kCpuPolicyPpiGuid, "CpuPolicyPpi"},
    {&premem::kFlagsPolicyPpiGuid, "FlagsPolicyPpi"},
    {&premem::kBoardSettingsHobGuid, "BoardSettingsHob"},
    {&premem::kPcdPpiGuid, "PcdPpi"},
    {&premem::kSaPolicyPpiGuid, "SaPolicyPpi"},
    {&premem::kMePolicyPpiGuid, "MePolicyPpi"},
    {&premem::kMeDataHobGuid, "MeDataHob"},
    {&premem::kGraphicsPresenceHobGuid, "GraphicsPresenceHob"},
    {&premem::kMemoryTypeInformationGuid, "memory type information"},
    {&premem::kCachePpiGuid, "CachePpi"},
    {&premem::kSgxMismatchPpiGuid, "SgxMismatchPpi"},
    {&kReadOnlyVariable2PpiGuid, "EFI_PEI_READ_ONLY_VARIABLE2_PPI"},
    {&kPermanentMemoryInstalledPpiGuid, "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI"},
    {&kResetPpiGuid, "EFI_PEI_RESET_PPI"},
    {&kMasterBootModePpiGuid, "EFI_PEI_MASTER_BOOT_MODE_PPI"},
    {&premem::kNotS3ResumePpiGuid, "NotS3ResumePpi"},
    {&premem::kCapsulePpiGuid, "CapsulePpi"},
    {&premem::kSettingsGuardPpiGuid, "SettingsGuardPpi"},
    {&premem::kPchExtensionPpiGuid, "PchExtensionPpi"},
    {&premem::kDefaultStoreFileGuid, "DefaultStoreFile"},
    {&premem::kAuthStoreSignatureGuid, "default variable store (authenticated)"},
    {&premem::kPlainStoreSignatureGuid, "default variable store (plain)"},
};

}  // namespace

void RegisterModuleGuidNames() {
  // Passes the same rows to the general GUID registry. ModuleGuidName searches the table directly
  // and so gives these names whether or not this has been called.
  for (const GuidNameRow& row : kModuleGuidNames) RegisterGuidName(*row.guid, row.name);
}

std::string ModuleGuidName(const pi::Guid& guid) {
  for (const GuidNameRow& row : kModuleGuidNames) {
    // The first 32 bits are compared as a quick filter; SameGuid still decides, as two GUIDs may
    // share them.
    if (row.guid->data1 == guid.data1 && SameGuid(guid, *row.guid)) return row.name;
  }
  return GuidName(guid);
}

// The list decides what counts as a register write in the report. A new kind of write access has
// to be added here, or its entries are dropped as if they were reads.
bool IsWrite(AccessKind kind) {
  return kind == AccessKind::kPortWrite || kind == AccessKind::kMmioWrite ||
         kind == AccessKind::kMsrWrite || kind == AccessKind::kCr4Write;
}

// The kept accesses' writes, identical neighbours folded into one.
void CollectRegisterWrites(Machine& m, BootFacts* facts) {
  const Trace& trace = m.trace();
  // Tells "no trace was kept" from "the module wrote nothing". With a trace that holds only reads
  // this is true and the list of writes stays empty.
  facts->register_writes_kept = trace.enabled() && !trace.entries().empty();
  for (const TraceEntry& e : trace.entries()) {
    if (!IsWrite(e.kind)) continue;
    const char* device = e.device ? e.device : "?";
    if (!facts->register_writes.empty()) {
      RegisterWriteFact& last = facts->register_writes.back();
      // Just the last write is compared, so the order of the writes survives: 0x12, 0x12, 0x12,
      // 0x13, 0x12 to one port gives three facts, the first with its count raised twice. Reads
      // were skipped above, so equal writes with only reads between them are folded too.
      if (last.kind == e.kind && last.width == e.width && last.address == e.address &&
          last.value == e.value && last.device == device) {
        ++last.count;
        continue;
      }
    }
    facts->register_writes.push_back({e.kind, e.width, e.address, e.value, device});
  }
}

// "family 6, model 0x9E, stepping 9" from a CPUID leaf 1 EAX.
std::string SignatureText(uint32_t eax) {
  const uint32_t family = (eax >> 8) & 0xF;
  uint32_t model = (eax >> 4) & 0xF;
  // Families 6 and 15 put four more model bits at bits 16 to 19; shifting by 12 lands them in the
  // upper half. For 0x906E9 the base model is 0xE, the shifted part 0x90, together 0x9E, with
  // family 6 and stepping 9.
  if (family == 6 || family == 15) model |= (eax >> 12) & 0xF0;
  // The extended family is added only when the base family is 15: 0x800F11 gives 15 + 8 = 23. The
  // model test above needs the base value, so the sum has its own variable.
  const uint32_t shown_family = family == 15 ? family + ((eax >> 20) & 0xFF) : family;
  std::string text;
  Append(&text, "family ", shown_family, ", model ", AsHex{model, 2}, ", stepping ", eax & 0xF);
  return text;
}

// The board id as the PlatformInfoHob gives it, and where it came from.
std::string BoardText(const Scenario& s, const BootFacts& facts) {
  // The board facts come from the HOBs, so CollectHobs must have run before this.
  if (!facts.board_known) return "no PlatformInfoHob was published";
  uint64_t not_identified = 0;
  for (const Field& f : facts.board) {
    if (f.name == "NotIdentified") not_identified = f.value;
  }
  std::string text;
  Append(&text, "id ", facts.board_id);
  std::string source;
  // The order matters: an absent EEPROM is named even if the scenario also gives an image, and an
  // image is named before the product name.
  if (s.board.eeprom_absent) {
    source = "no FRU EEPROM answers";
  } else if (!s.board.fru_image.empty()) {
    // Only the file's name is used, so the text is the same wherever the image is stored.
    source = "the FRU image " + std::filesystem::path(s.board.fru_image).filename().string();
  } else {
    source = "the FRU product name \"" + s.board.fru_product_name + "\"";
  }
  // The flag comes from the HOB and changes the wording: the source is then given as what failed
  // to identify the board, not as where the id came from.
  if (not_identified != 0) {
    Append(&text, ", the fallback: not identified (", source, ")");
  } else {
    Append(&text, " from ", source);
  }
  return text;
}

// The inputs the boot mode is decided from: the PM1 status and control the
// wake leaves, the PMC's register 0xA4, the CMOS bytes set and the boot mode
// the Foundation started with.
std::string WakeText(const Scenario& s) {
  std::string text;
  // The sleep type is the three bits 10 to 12 of the PM1 control register: 0x1C00 gives 7 and
  // 0x1400 gives 5.
  const uint32_t sleep_type = (s.pch.pm1_control >> 10) & 7;
  // Bit 15 of the PM1 status is the wake status.
  Append(&text, "PM1 status ", AsHex{s.pch.pm1_status, 4}, " (wake status ",
         (s.pch.pm1_status & 0x8000) ? "set" : "clear", "), PM1 control ",
         AsHex{s.pch.pm1_control, 8}, " (sleep type ", sleep_type, "), PMC 0xA4 ",
         AsHex{s.pch.pmc_a4, 4});
  if (!s.cmos.empty()) Append(&text, ", ", s.cmos.size(), " CMOS bytes set");
  if (s.capsule_update_pending) text += ", a capsule update pending";
  Append(&text, "; the Foundation started with boot mode ", AsHex{s.boot_mode, 2});
  return text;
}

// What the module saw: the scenario's identification registers and wake
// inputs, the board it found, the variables it read. A device id or
// revision the module does not know is a warning (a case worth booting).
void CollectDetectedInputs(BootRun& run, BootFacts* facts) {
  const Scenario& s = run.scenario();
  DetectedInputs& d = facts->detected;
  d.chipset = s.chipset;
  d.pch_device_id = s.pch.lpc_device_id;
  d.pch_revision = s.pch.revision;
  d.pch = IdentifyPch(d.pch_device_id, d.pch_revision);
  // Starts from the default leaves and puts the scenario's over them, so a scenario lists only the
  // leaves it changes. A leaf given there replaces the default one whole.
  std::map<uint32_t, CpuidLeaf> cpuid = DefaultCpuid();
  for (const auto& [leaf, regs] : s.processor.cpuid) cpuid[leaf] = regs;
  d.cpu_signature = cpuid[1].eax;
  d.cpu = SignatureText(d.cpu_signature);
  d.board = BoardText(s, *facts);
  d.wake = WakeText(s);
  for (const auto& r : facts->variable_reads) {
    const std::string name = "\"" + r.name + "\"";
    // Only EFI_NOT_FOUND makes a variable missing. A read that ended in another status is listed
    // as read, and a name that met both outcomes is in both lists.
    std::vector<std::string>& list =
        r.status == pi::EFI_NOT_FOUND ? d.variables_missing : d.variables_read;
    // A name is entered at its first read, so the lists keep the order in which the module first
    // asked.
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  }
  // Without a chipset the PCH ids are still recorded, but no warning is made from them.
  if (!d.chipset) return;
  std::string warning;
  // An unknown device id comes first because the series depends on it; the revision is judged only
  // for a known device. So a boot gets at most one of the two warnings.
  if (!d.pch.device_known) {
    Append(&warning, "the module does not know PCH device id ", AsHex{d.pch_device_id, 4},
           ": the series is unknown (no GPIO groups, no root, SATA or USB ports)");
  } else if (!d.pch.revision_known) {
    Append(&warning, "the module does not know revision ", AsHex{d.pch_revision, 2}, " of the ",
           d.pch.series, " series: the stepping is unknown (code 39)");
  }
  if (!warning.empty()) d.warnings.push_back(warning);
}

// The inputs a scenario changed that the boot's records alone do not show.
void CollectInputFacts(BootRun& run, BootFacts* facts) {
  const Scenario& s = run.scenario();
  std::error_code error;
  // Every option the scenario sets is listed with the compiled value beside it, even when the two
  // are equal.
  for (const auto& [group, bytes] : s.build_config.options) {
    for (const auto& [index, value] : bytes) {
      facts->option_overrides.push_back(
          {OptionGroupName(group), index, CompiledOption(group, index), value});
    }
  }
  const std::pair<const char*, const std::optional<std::vector<GpioPadWords>>*> tables[] = {
      {"a", &s.build_config.gpio_table_a}, {"b", &s.build_config.gpio_table_b}};
  for (const auto& [name, table] : tables) {
    // An unset table means the compiled one was in use, which is no change to report. A table that
    // was set is reported even if it differs in 0 rows.
    if (!*table) continue;
    const std::vector<GpioPadWords> compiled = CompiledGpioTable(name[0] == 'a');
    uint32_t differing = 0;
    // Rows are compared by position up to the shorter table's end: with 10 compiled rows and 8
    // given, 8 are compared. Rows that only one table has are not in the count.
    for (size_t i = 0; i < compiled.size() && i < (*table)->size(); ++i)
      differing += !((**table)[i] == compiled[i]);
    facts->gpio_tables_replaced.push_back({name, differing});
  }
  // This overload reports a failure in `error` instead of throwing, so an image that cannot be
  // read costs the note below and not the whole report.
  const uintmax_t fru_size =
      s.board.fru_image.empty() ? 0 : std::filesystem::file_size(s.board.fru_image, error);
  // An image of 100 bytes is reported as reading 0xFF from byte 100 on. An image that fills the
  // EEPROM needs no note, and with the EEPROM absent its content does not matter.
  if (!s.board.fru_image.empty() && !error && !s.board.eeprom_absent &&
      fru_size < SmbusEeprom::kSize) {
    facts->input_notes.push_back(
        "the FRU image " + s.board.fru_image + " has " + std::to_string(fru_size) +
        " bytes: the EEPROM reads 0xFF from byte " + std::to_string(fru_size) + " to 255");
  }
  // The run having a guard is taken to mean that the scenario configured one, so its setting is
  // dereferenced without a test of its own. The PCH extension below follows the same rule.
  if (const SettingsGuardPpi* guard = run.settings_guard()) {
    facts->settings_guard =
        SettingsGuardFact{*s.ppis.settings_guard, guard->checks(), guard->starts()};
  }
  if (const PchExtensionPpi* extension = run.pch_extension()) {
    facts->pch_extension = PchExtensionFact{*s.ppis.pch_extension, extension->calls()};
  }
}

namespace {

// The facts, each part gathered by one function below and one row in
// kFactCollectors.

void CollectBoot(BootRun& run, BootFacts* facts) {
  // Must be the first collector: the region bounds set here are used when PPI records are decoded
  // and when ReadHob limits a HOB's bytes.
  const PeiFoundation& f = run.foundation();
  facts->scenario = run.scenario().name;
  facts->description = run.scenario().description;
  facts->regions.car_begin = Address32(f.hob_region());
  // The end is the address after the last byte, and ReadHob subtracts from it on that
  // understanding.
  facts->regions.car_end = facts->regions.car_begin + uint32_t(f.hob_region_size());
  facts->initial_boot_mode = run.scenario().boot_mode;
  facts->final_boot_mode = f.boot_mode();
  facts->phases = run.phases();
  facts->steps = run.steps();
  std::stable_sort(facts->steps.begin(), facts->steps.end(),
                   [](const StepSpanRecord& a, const StepSpanRecord& b) {
                     // Of two steps that start at the same time, the one with the smaller depth
                     // comes first, so an enclosing step stands before the step it contains. The
                     // stable sort leaves full ties in the order they were recorded.
                     return a.start_ns != b.start_ns ? a.start_ns < b.start_ns : a.depth < b.depth;
                   });
  facts->reset = run.reset();
  // The result is copied, so the facts do not depend on the run's own object. With no result the
  // pointer stays null.
  if (run.meminit() != nullptr)
    facts->meminit = std::make_shared<MemInitClientResult>(*run.meminit());
}

// A PPI's record: a pool record up to the end of its allocation, a known
// interface by its size (as far as it lies in the guest's memory, in an
// image's boot: else `outside` says what was cut), and the pool buffers it
// points at.
void ReadPpiRecord(const InstalledPpi& ppi, const PoolBuffers& pools, const PublishedMemory& memory,
                   PpiFact* p) {
  // A null interface is a complete, empty record, not an unknown one; the decoders that only add a
  // note accept it.
  if (p->interface == 0) {
    p->record_known = true;
    p->record.address = 0;
  } else if (const PoolBuffer* pool = PoolContaining(pools, p->interface)) {
    p->record_known = true;
    // The interface may point into the middle of a buffer, so the length runs from there to the
    // buffer's end: a buffer at 0x1000 of 0x40 bytes and an interface at 0x1010 give 0x30 bytes.
    p->record = Block(p->interface, pool->address + pool->size - p->interface);
  } else if (uint32_t size = KnownInterfaceSize(ppi.guid)) {
    // The read can return fewer bytes than asked. The part that was read is kept, and the record
    // counts as known only when it is complete.
    p->record = memory.Read(p->interface, size);
    p->record_known = p->record.bytes.size() == size;
    if (!p->record_known) {
      p->outside =
          OutsideText("the interface", p->interface, uint32_t(p->record.bytes.size()), size);
    }
  } else {
    // Neither a pool buffer nor a listed layout: the size is unknown, so the address is kept and
    // no bytes are read.
    p->record.address = p->interface;
  }
  // The record's own buffer is excluded from the buffers it points at. An interface outside the
  // pools has none, and 0 then excludes nothing.
  const PoolBuffer* own = PoolContaining(pools, p->interface);
  FollowPointers(p->record.bytes.data(), p->record.bytes.size(), pools, &p->buffers,
                 own ? own->address : 0);
  // Runs after the word scan and adds to the same list, so a buffer found by both is kept once.
  if (SameGuid(ppi.guid, premem::kSaPolicyPpiGuid)) {
    FollowMemoryDataPointers(p->record, pools, &p->buffers, own ? own->address : 0);
  }
}

// PPIs, in installation order, with their records.
void CollectPpis(BootRun& run, BootFacts* facts) {
  const PeiFoundation& f = run.foundation();
  // Built once for all PPIs, since it walks the whole event log.
  const PoolBuffers pools(f);
  const PublishedMemory memory(f.guest_memory());
  const std::vector<InstalledPpi> installed = f.InstalledPpis();
  facts->ppis.reserve(installed.size());
  for (const InstalledPpi& ppi : installed) {
    PpiFact p;
    p.order = ppi.order;
    p.guid = ppi.guid;
    p.name = ModuleGuidName(ppi.guid);
    p.flags = ppi.flags;
    p.descriptor = Address32(ppi.descriptor);
    p.interface = Address32(ppi.interface);
    p.by_module = !run.InstalledByHarness(ppi);
    // The loop does not stop at a match, so if several install events carry this order number, the
    // phase and time are those of the last one.
    for (size_t i = 0; i < f.events().size(); ++i) {
      const Event& e = f.events()[i];
      if ((e.kind == EventKind::kPpiInstalled || e.kind == EventKind::kPpiReinstalled) &&
          e.value == ppi.order) {
        p.phase = PhaseOfEvent(run, i);
        p.time_ns = e.time;
      }
    }
    if (ppi.guid_outside) {
      // Starts at 0, so the message has a defined address even if the copy brings nothing.
      uint32_t guid = 0;
      (void)memory.Copy(&guid, p.descriptor + offsetof(pi::PpiDescriptor, guid), sizeof guid);
      p.outside = "its descriptor at " + HexText(p.descriptor, 8) + " names a GUID at " +
                  HexText(guid, 8) + ", outside the guest's memory";
    } else {
      ReadPpiRecord(ppi, pools, memory, &p);
    }
    // The same finding is stored with the PPI and in the list of inconsistent records, which
    // ListsFailures checks.
    if (!p.outside.empty()) {
      std::string line;
      Append(&line, "PPI ", p.order, " (", p.name, "): ", p.outside);
      facts->inconsistent_records.push_back(std::move(line));
    }
    // Both decoders work on the copied record, so they have to follow ReadPpiRecord; the second
    // also uses the buffers found there.
    DecodePpi(&p);
    p.record_fields = DecodePpiRecord(p.guid, p.record, p.buffers, facts->regions);
    facts->ppis.push_back(std::move(p));
  }
}

// A HOB of the list. Every HOB but the end-of-list HOB lies in the region by
// its length (PeiFoundation::Hobs()); the end HOB's length, which a module
// can overwrite, is taken only as far as the region goes.
HobFact ReadHob(const pi::HobHeader* hob, const RegionNames& regions) {
  HobFact h;
  h.address = Address32(hob);
  h.type = hob->type;
  h.length = hob->length;
  h.type_name = HobTypeName(hob->type);
  h.name = h.type_name;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(hob);
  // At least a header is taken, so a HOB whose length field is 0 still shows its header bytes.
  const uint32_t length = std::max<uint32_t>(hob->length, sizeof(pi::HobHeader));
  // The length is cut at the region's end: with the end at 0x9000, a HOB at 0x8FF8 that claims
  // 0x100 bytes gives 8.
  h.bytes.assign(bytes, bytes + std::min(length, regions.car_end - h.address));
  // The length is checked before the GUID is read, as a shorter HOB has no complete GUID in it.
  if (hob->type == pi::HOB_TYPE_GUID_EXTENSION && hob->length >= sizeof(pi::GuidHob)) {
    h.has_guid = true;
    memcpy(&h.guid, bytes + offsetof(pi::GuidHob, name), sizeof(h.guid));
    h.name = ModuleGuidName(h.guid);
  }
  // The GUID must be in place by now, because for a GUID extension HOB it selects the decoder.
  DecodeHob(&h);
  if (h.has_guid) {
    h.record_fields = DecodeGuidHobData(h.guid, h.bytes.data() + sizeof(pi::GuidHob),
                                        h.bytes.size() - sizeof(pi::GuidHob), regions);
  }
  return h;
}

// HOBs, in list order; the board from the first PlatformInfoHob.
void CollectHobs(BootRun& run, BootFacts* facts) {
  const std::vector<const pi::HobHeader*> hobs = run.foundation().Hobs();
  facts->hobs.reserve(hobs.size());
  for (const pi::HobHeader* hob : hobs) {
    HobFact h = ReadHob(hob, facts->regions);
    // Only a decoded HOB counts, so one too short for the record is passed over and a later one
    // can still supply the board.
    if (!facts->board_known && h.has_guid && SameGuid(h.guid, premem::kPlatformInfoHobGuid) &&
        h.decoded) {
      facts->board_known = true;
      facts->board = h.fields;
      for (const Field& field : h.fields) {
        if (field.name == "BoardId") facts->board_id = uint16_t(field.value);
      }
    }
    // The HOB is moved away here, so the board has to be taken from it before this line.
    facts->hobs.push_back(std::move(h));
  }
}

void CollectWrites(BootRun& run, BootFacts* facts) {
  CollectRegisterWrites(run.machine(), facts);
  for (const auto& w : run.post_codes().writes())
    facts->post_codes.push_back({w.port, w.width, w.value, w.time_ns});
  // A count other than 0 means the list of post codes is incomplete, and ListsFailures reports it.
  facts->post_codes_dropped = run.post_codes().dropped();
}

// The machine's counts by device name, taken in name order so that each
// name goes in at the map's end; a name with several entries adds up. Then
// the accesses nobody answered.
void CollectDevices(BootRun& run, BootFacts* facts) {
  Machine& m = run.machine();
  // Holds pointers to the machine's own names and counts, so it is valid only while those stay
  // unchanged, as they do within this function.
  std::vector<std::pair<const char*, const DeviceAccessCount*>> by_name;
  by_name.reserve(m.device_counts().size());
  for (const DeviceAccessCount& c : m.device_counts())
    by_name.push_back({c.device ? c.device : "?", &c});
  std::sort(by_name.begin(), by_name.end(),
            [](const auto& a, const auto& b) { return strcmp(a.first, b.first) < 0; });
  auto at = facts->devices.end();
  for (size_t i = 0; i < by_name.size(); ++i) {
    // A new name opens a map entry, an equal one adds to the entry `at` still points to: "a", "a",
    // "b" make two entries, the first with both counts summed. The test for 0 comes first because
    // there is no earlier name to compare then.
    if (i == 0 || strcmp(by_name[i - 1].first, by_name[i].first) != 0)
      at = facts->devices.emplace_hint(facts->devices.end(), by_name[i].first, DeviceCounts());
    at->second.reads += by_name[i].second->reads;
    at->second.writes += by_name[i].second->writes;
  }
  facts->unclaimed_total = m.unclaimed_total();
  // The text list stops after 50 accesses; the total above counts them all.
  for (size_t i = 0; i < m.unclaimed().size() && i < 50; ++i)
    facts->unclaimed.push_back(Describe(m.unclaimed()[i]));
  facts->trace_dropped = m.trace().dropped();
}

// What the module asked of the outside PPIs: variables, PCD sets, the cache.
void CollectOutsideCalls(BootRun& run, BootFacts* facts) {
  facts->variable_reads = run.variables().calls();
  if (const PcdPpiStandIn* pcd = run.pcd()) {
    for (const auto& call : pcd->set16_calls()) facts->pcd_sets.push_back({call.token, call.value});
  }
  if (const CachePpi* cache = run.cache()) {
    // Tells a cache PPI that was never called from one that was not there.
    facts->cache_present = true;
    facts->cache_calls = cache->calls();
    facts->cache_active = cache->active();
  }
}

void CollectFailures(BootRun& run, BootFacts* facts) {
  facts->foundation_events_dropped = run.foundation().events_dropped();
  facts->failed_calls = FailedServiceCalls(run);
  facts->failed_callbacks = FailedCallbacks(run);
  // After the records CollectPpis found cut.
  const std::vector<std::string> inconsistent = InconsistentRecords(run);
  // Appended, not assigned, since CollectPpis may already have put its own findings into the list.
  facts->inconsistent_records.insert(facts->inconsistent_records.end(), inconsistent.begin(),
                                     inconsistent.end());
  facts->fault_injected = InjectsFault(run.scenario());
  facts->missing_records = RecordsMissingAgainstFaultFree(run);
}

using FactCollector = void (*)(BootRun& run, BootFacts* facts);

// A new part of the facts is one function above and one row here, in the
// order they depend on each other (the board before what the module saw).
constexpr FactCollector kFactCollectors[] = {
    CollectBoot,         CollectPpis,       CollectHobs,           CollectWrites,   CollectDevices,
    CollectOutsideCalls, CollectInputFacts, CollectDetectedInputs, CollectFailures,
};

}  // namespace

BootFacts CollectFacts(BootRun& run) {
  BootFacts facts;
  // The collectors run in table order on the same record, so moving a row can leave a later part
  // reading facts not yet filled in.
  for (FactCollector collect : kFactCollectors) collect(run, &facts);
  return facts;
}

// Dropped events, post codes or trace entries count as failures too, because the lists built from
// them are then incomplete. An injected fault, a warning about unknown ids or an unclaimed access
// does not by itself make this true.
bool ListsFailures(const BootFacts& facts) {
  return !facts.failed_calls.empty() || !facts.failed_callbacks.empty() ||
         !facts.inconsistent_records.empty() || !facts.missing_records.empty() ||
         facts.foundation_events_dropped != 0 || facts.post_codes_dropped != 0 ||
         facts.trace_dropped != 0;
}

}  // namespace sim
