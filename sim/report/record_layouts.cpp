/*
 * Turns the raw bytes of the module's PPI records and GUID HOBs into flat lists of named fields.
 * Constant tables, checked at compile time, describe the record types. The decode functions look a
 * GUID up in the row tables and run a Walker over the bytes: it first walks the record's own
 * fields and queues the pointers whose target layout is known, then decodes the buffers they lead
 * to. CoverRecord afterwards sorts the record's own fields and fills uncovered bytes with reserved
 * ranges. Names and texts gather in the Walker's buffer, which must be handed to the RecordFields
 * last, because the kept fields hold only positions in it.
 */
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <iterator>

#include "premem/board_settings.h"
#include "premem/config_block.h"
#include "premem/cpu_policy.h"
#include "premem/early_status.h"
#include "premem/guids.h"
#include "premem/me_policy.h"
#include "premem/meminit_services.h"
#include "premem/memory_type_info.h"
#include "premem/pch_policy.h"
#include "premem/platform_info.h"
#include "premem/policy_ppis.h"
#include "premem/sa_config_blocks.h"
#include "premem/variable_ppi.h"
#include "sim/foundation/guid.h"
#include "sim/report/record_layout.h"
#include "sim/report/text.h"

namespace sim {
namespace {

// The rows, each in a namespace whose T is the record type: F a number, A an
// array of numbers, R a reserved range, P a pointer (PT: to a buffer of a
// known layout), G a GUID, S a nested record (SA: an array of them).
#define ROW(m, width, count, kind, element) \
  LayoutField { #m, uint32_t(offsetof(T, m)), uint32_t(width), uint32_t(count), kind, element }
// The width is that of the whole member, so an array member given to F by mistake is normally
// refused by TilesRecord, which accepts numbers of 1, 2, 4 or 8 bytes only. An array of exactly
// such a total size would pass as one number.
#define F(m) ROW(m, sizeof(T::m), 1, FieldKind::kNumber, nullptr)
// The count comes from the array's own type: a member of three uint16_t gives width 2 and count 3,
// and the walk then yields three fields.
#define A(m) ROW(m, sizeof(T::m[0]), sizeof(T::m) / sizeof(T::m[0]), FieldKind::kNumber, nullptr)
// A reserved array becomes one row as wide as the whole array, so it is listed as a single range
// of hex and not byte by byte.
#define R(m) ROW(m, sizeof(T::m), 1, FieldKind::kReserved, nullptr)
// With no element layout the pointer is named by its region but never followed. TilesRecord
// demands a width of 4, so a real pointer member passes only in a 32-bit build.
#define P(m) ROW(m, sizeof(T::m), 1, FieldKind::kPointer, nullptr)
// Storing the layout's address is what makes Walker::Field queue the pointer for WalkBuffers. The
// layout has to be declared above the table that names it.
#define PT(m, layout) ROW(m, sizeof(T::m), 1, FieldKind::kPointer, &layout)
#define G(m) ROW(m, sizeof(T::m), 1, FieldKind::kGuid, nullptr)
// TilesRecord compares the member's width with the size of the layout given here, so naming the
// layout of a type of another size does not compile.
#define S(m, layout) ROW(m, sizeof(T::m), 1, FieldKind::kStruct, &layout)
// The element width is taken from the array itself and checked against the nested layout's size;
// each element is walked on its own and gets an index in its name.
#define SA(m, layout) \
  ROW(m, sizeof(T::m[0]), sizeof(T::m) / sizeof(T::m[0]), FieldKind::kStruct, &layout)
// Pastes the name into layout_<Name>, so that namespace must already hold T and kFields. The
// record's printed name is the same token, and for the system-agent blocks it becomes the prefix
// of their field names.
#define LAYOUT(Name)                                                   \
  RecordLayout {                                                       \
#Name, uint32_t(sizeof(layout_##Name::T)), layout_##Name::kFields, \
        std::size(layout_##Name::kFields)                              \
  }

// Buffers that have no type of their own: their sizes are the headers'.
constexpr LayoutField kSpdImageRows[] = {
    {"rows", 0, 16, premem::kSpdImagesSize / 16, FieldKind::kBytes, nullptr}};
// Rows of 16 bytes make one field of 32 hex digits each, named "rows[0]", "rows[1]" and so on.
constexpr RecordLayout kSpdImages = {"SpdImages", premem::kSpdImagesSize, kSpdImageRows, 1};
constexpr LayoutField kLaneMaskBytes[] = {
    {"bytes", 0, 1, premem::kLaneMaskTableSize, FieldKind::kNumber, nullptr}};
// One byte per field, so each entry of the table appears as a number of its own.
constexpr RecordLayout kLaneMaskTable = {"LaneMaskTable", premem::kLaneMaskTableSize,
                                         kLaneMaskBytes, 1};
constexpr LayoutField kLanePermutationBytes[] = {
    {"bytes", 0, 1, premem::kLanePermutationTableSize, FieldKind::kNumber, nullptr}};
constexpr RecordLayout kLanePermutationTable = {
    "LanePermutationTable", premem::kLanePermutationTableSize, kLanePermutationBytes, 1};
constexpr LayoutField kBoardMemValueWords[] = {
    {"values", 0, 2, premem::kBoardMemValuesSize / 2, FieldKind::kNumber, nullptr}};
// Read as 16-bit numbers; an odd buffer size would lose its last byte in the division and fail the
// check below.
constexpr RecordLayout kBoardMemValues = {"BoardMemValues", premem::kBoardMemValuesSize,
                                          kBoardMemValueWords, 1};
constexpr LayoutField kCpuPolicyAuxDetailBytes[] = {
    {"bytes", 0, 1, premem::kCpuPolicyAuxDetailSize, FieldKind::kNumber, nullptr}};
// Reached through two pointers, from CpuPolicy's aux to the aux record's detail, so its fields are
// named "aux->detail->bytes[0]" and onward.
constexpr RecordLayout kCpuPolicyAuxDetail = {"CpuPolicyAuxDetail", premem::kCpuPolicyAuxDetailSize,
                                              kCpuPolicyAuxDetailBytes, 1};
// The TSC frequency HOB's data: one 64-bit number.
constexpr LayoutField kTscFrequencyFields[] = {
    {"frequency_hz", 0, 8, 1, FieldKind::kNumber, nullptr}};
constexpr RecordLayout kTscFrequency = {"TscFrequency", 8, kTscFrequencyFields, 1};
// These rows are written by hand without offsetof, so this check is what ties them to the sizes in
// the headers: a size that 16 or 2 does not divide leaves the last row short of the end and stops
// the build.
static_assert(TilesRecord(kSpdImages) && TilesRecord(kLaneMaskTable) &&
              TilesRecord(kLanePermutationTable) && TilesRecord(kBoardMemValues) &&
              TilesRecord(kCpuPolicyAuxDetail) && TilesRecord(kTscFrequency));

// Every record type of the public headers, nested records before the
// records that hold them.

namespace layout_ConfigBlockTableHeader {
using T = ::ConfigBlockTableHeader;
// Rows have to stand in offset order, here and in the tables below, because TilesRecord expects
// each row to start where the one before it ended. Padding has no row, so a type with padding
// fails too; its reserved bytes must be members.
constexpr LayoutField kFields[] = {
    R(zero), F(marker), F(block_count), R(reserved), F(used_size), A(block_offset),
};
}  // namespace layout_ConfigBlockTableHeader
// A namespace-scope constexpr object has a fixed address, which lets later tables point at it and
// still be constant expressions.
constexpr RecordLayout kConfigBlockTableHeader = LAYOUT(ConfigBlockTableHeader);
// Fails the build when a member is added, removed or resized in the header without the same change
// in the rows above.
static_assert(TilesRecord(kConfigBlockTableHeader));

namespace layout_ConfigBlockHeader {
using T = ::ConfigBlockHeader;
constexpr LayoutField kFields[] = {
    F(block_id),
    F(revision),
    F(size),
};
}  // namespace layout_ConfigBlockHeader
// The header at the start of the system-agent blocks; nested there as "header", it gives names
// such as "ConfigBlock4.header.block_id".
constexpr RecordLayout kConfigBlockHeader = LAYOUT(ConfigBlockHeader);
static_assert(TilesRecord(kConfigBlockHeader));

namespace layout_PchRootPortConfig {
using T = premem::PchRootPortConfig;
constexpr LayoutField kFields[] = {
    F(flags),    F(field_04), F(field_05), F(port_index), R(reserved07), F(field_10),
    F(field_11), F(field_12), F(field_13), F(field_14),   F(field_18),   F(field_1a),
    F(field_1c), F(field_1e), F(field_20), R(reserved24),
};
}  // namespace layout_PchRootPortConfig
// Any change in this type's size also moves the members after root_ports in PchPolicy, whose rows
// follow by themselves since they use offsetof.
constexpr RecordLayout kPchRootPortConfig = LAYOUT(PchRootPortConfig);
static_assert(TilesRecord(kPchRootPortConfig));

namespace layout_PchBytePair {
using T = premem::PchBytePair;
constexpr LayoutField kFields[] = {
    F(first),
    F(second),
    R(reserved),
};
}  // namespace layout_PchBytePair
// Used for two arrays of PchPolicy, root_port_pairs and pairs; the member name in front keeps
// their fields apart.
constexpr RecordLayout kPchBytePair = LAYOUT(PchBytePair);
static_assert(TilesRecord(kPchBytePair));

namespace layout_PchSataPortConfig {
using T = premem::PchSataPortConfig;
constexpr LayoutField kFields[] = {
    F(word),
    R(reserved),
};
}  // namespace layout_PchSataPortConfig
constexpr RecordLayout kPchSataPortConfig = LAYOUT(PchSataPortConfig);
static_assert(TilesRecord(kPchSataPortConfig));

namespace layout_PchSataEntry {
using T = premem::PchSataEntry;
// The rows read like those of PchSataPortConfig, but offsets and widths come from T, so the two
// types need separate tables.
constexpr LayoutField kFields[] = {
    F(word),
    R(reserved),
};
}  // namespace layout_PchSataEntry
constexpr RecordLayout kPchSataEntry = LAYOUT(PchSataEntry);
static_assert(TilesRecord(kPchSataEntry));

namespace layout_PchSataConfig {
using T = premem::PchSataConfig;
// Nested in PchPolicy as "sata", so a port's word is listed as "sata.ports[7].word".
constexpr LayoutField kFields[] = {
    F(controller),  F(field_850),
    R(reserved854), SA(ports, kPchSataPortConfig),
    F(field_898),   SA(entries, kPchSataEntry),
    R(reserved8c0),
};
}  // namespace layout_PchSataConfig
constexpr RecordLayout kPchSataConfig = LAYOUT(PchSataConfig);
static_assert(TilesRecord(kPchSataConfig));

namespace layout_PchUsb2PortConfig {
using T = premem::PchUsb2PortConfig;
// field_8 is an array and yields one number per element, while reserved5 and reserved12 yield one
// range each however long they are.
constexpr LayoutField kFields[] = {
    F(enable), F(field_4), R(reserved5), A(field_8), R(reserved12),
};
}  // namespace layout_PchUsb2PortConfig
constexpr RecordLayout kPchUsb2PortConfig = LAYOUT(PchUsb2PortConfig);
static_assert(TilesRecord(kPchUsb2PortConfig));

namespace layout_PchUsb3PortConfig {
using T = premem::PchUsb3PortConfig;
constexpr LayoutField kFields[] = {
    F(enable),
    F(field_4),
    R(reserved5),
};
}  // namespace layout_PchUsb3PortConfig
constexpr RecordLayout kPchUsb3PortConfig = LAYOUT(PchUsb3PortConfig);
static_assert(TilesRecord(kPchUsb3PortConfig));

namespace layout_PchUsbConfig {
using T = premem::PchUsbConfig;
// Two arrays of different element types stand side by side here; each takes its element count from
// its own member.
constexpr LayoutField kFields[] = {
    F(controller),
    SA(usb2, kPchUsb2PortConfig),
    SA(usb3, kPchUsb3PortConfig),
    F(field_a74),
    F(field_a78),
    F(field_a7c),
};
}  // namespace layout_PchUsbConfig
constexpr RecordLayout kPchUsbConfig = LAYOUT(PchUsbConfig);
static_assert(TilesRecord(kPchUsbConfig));

namespace layout_PchInterruptEntry {
using T = premem::PchInterruptEntry;
constexpr LayoutField kFields[] = {
    F(device),
    F(function),
    F(pin),
    F(irq),
};
}  // namespace layout_PchInterruptEntry
constexpr RecordLayout kPchInterruptEntry = LAYOUT(PchInterruptEntry);
static_assert(TilesRecord(kPchInterruptEntry));

namespace layout_PchEntry8 {
using T = premem::PchEntry8;
constexpr LayoutField kFields[] = {
    F(word),
    R(reserved),
};
}  // namespace layout_PchEntry8
constexpr RecordLayout kPchEntry8 = LAYOUT(PchEntry8);
static_assert(TilesRecord(kPchEntry8));

namespace layout_PchSataLaneTuning {
using T = premem::PchSataLaneTuning;
constexpr LayoutField kFields[] = {
    F(word0),
    F(word1),
    R(reserved),
};
}  // namespace layout_PchSataLaneTuning
constexpr RecordLayout kPchSataLaneTuning = LAYOUT(PchSataLaneTuning);
static_assert(TilesRecord(kPchSataLaneTuning));

namespace layout_PchRootPortLaneTuning {
using T = premem::PchRootPortLaneTuning;
// The part behind word0 is a reserved member, so each of the lane entries adds just two fields to
// the policy's list.
constexpr LayoutField kFields[] = {
    F(word0),
    R(reserved),
};
}  // namespace layout_PchRootPortLaneTuning
constexpr RecordLayout kPchRootPortLaneTuning = LAYOUT(PchRootPortLaneTuning);
static_assert(TilesRecord(kPchRootPortLaneTuning));

namespace layout_PchPolicy {
using T = premem::PchPolicy;
// Covers the policy's 5160 bytes in more than 1000 decoded fields. The interrupts array is listed
// whole, whatever interrupt_count holds, since the walk goes by the type and not by values in the
// record.
constexpr LayoutField kFields[] = {
    F(revision),
    F(field_001),
    F(field_002),
    R(reserved004),
    F(field_008),
    F(field_00c),
    R(reserved010),
    SA(root_ports, kPchRootPortConfig),
    SA(root_port_pairs, kPchBytePair),
    F(field_838),
    R(reserved83c),
    S(sata, kPchSataConfig),
    S(usb, kPchUsbConfig),
    R(reserveda80),
    F(field_a98),
    F(field_a9c),
    R(reserveda9d),
    F(field_aa0),
    F(field_aa4),
    F(field_aa8),
    F(field_aac),
    F(field_ab0),
    F(field_ab4),
    F(field_ab8),
    R(reservedaba),
    F(field_abc),
    R(reservedac0),
    F(field_ac4),
    F(smbus_io_base),
    R(reservedaca),
    F(field_acb),
    A(field_acc),
    R(reservedad0),
    F(field_b4c),
    F(field_b50),
    F(field_b54),
    R(reservedb58),
    F(field_b5c),
    F(field_b60),
    F(field_b64),
    F(field_b68),
    F(field_b6c),
    R(reservedb70),
    F(field_b78),
    F(field_b7c),
    F(field_b80),
    F(field_b84),
    F(field_b88),
    F(field_b8c),
    F(field_b90),
    F(field_b94),
    R(reservedb98),
    F(field_b99),
    R(reservedb9a),
    F(field_b9c),
    R(reservedba0),
    F(field_bb8),
    F(field_bbc),
    F(field_bc0),
    R(reservedbc4),
    A(field_bc8),
    A(field_bd4),
    F(field_bda),
    F(field_bdb),
    A(field_bdc),
    R(reservedbdf),
    F(field_be0),
    R(reservedbe4),
    F(interrupt_count),
    R(reservedbf1),
    SA(interrupts, kPchInterruptEntry),
    A(field_cf4),
    F(field_cfc),
    F(field_cfd),
    F(field_cfe),
    R(reservedcff),
    F(field_d00),
    F(field_d04),
    F(field_d08),
    F(field_d0c),
    F(field_d10),
    F(field_d14),
    R(reservedd18),
    F(field_d1c),
    SA(field_d20, kPchEntry8),
    R(reservedd48),
    F(field_d50),
    F(field_d54),
    F(field_d58),
    F(field_d5c),
    F(field_d60),
    A(field_d62),
    F(field_d66),
    R(reservedd68),
    SA(sata_lane_tuning, kPchSataLaneTuning),
    R(reservedecc),
    SA(root_port_lane_tuning, kPchRootPortLaneTuning),
    R(reserved13ec),
    SA(pairs, kPchBytePair),
    R(reserved140c),
};
}  // namespace layout_PchPolicy
constexpr RecordLayout kPchPolicy = LAYOUT(PchPolicy);
// This is the longest table and the one where a forgotten or swapped row is hardest to see by eye;
// the check compares each offset with the running end.
static_assert(TilesRecord(kPchPolicy));

namespace layout_SaMiscConfig {
using T = premem::SaMiscConfig;
// The window bases are plain numbers and print without a region, while memory_config_data is a
// pointer with no known layout: its region is named, but the bytes it leads to are not decoded.
constexpr LayoutField kFields[] = {
    S(header, kConfigBlockHeader),
    A(spd_addresses),
    R(reserved10),
    P(memory_config_data),
    F(register_window_base),
    F(window_base_20),
    F(window_base_24),
    F(smbus_io_base),
    F(window_base_32),
    F(word36),
    F(window_base_40),
    F(word44),
    F(byte48),
    R(reserved49),
    F(word52),
    F(word54),
    F(word56),
    F(byte60),
    R(reserved61),
    F(word64),
    F(word68),
    R(reserved70),
    A(s3_memory),
    F(word92),
    F(word96),
    R(reserved100),
};
}  // namespace layout_SaMiscConfig
constexpr RecordLayout kSaMiscConfig = LAYOUT(SaMiscConfig);
static_assert(TilesRecord(kSaMiscConfig));

namespace layout_PegConfig {
using T = premem::PegConfig;
// peg_data is likewise a pointer that is not followed. The arrays named bytes yield one number per
// byte, so they are not joined into a hex string.
constexpr LayoutField kFields[] = {
    S(header, kConfigBlockHeader),
    R(reserved6),
    F(word8),
    F(word12),
    R(reserved16),
    A(bytes20),
    A(bytes24),
    A(bytes28),
    F(word32),
    A(bytes36),
    A(bytes38),
    A(bytes54),
    A(bytes70),
    A(bytes86),
    F(word94),
    F(word96),
    F(word98),
    F(word100),
    R(reserved102),
    P(peg_data),
    F(word108),
    R(reserved112),
    F(word116),
    F(byte120),
    R(reserved121),
    F(byte124),
    R(reserved125),
    A(bytes128),
    A(bytes131),
    R(reserved134),
    A(bytes136),
    A(bytes139),
    A(words142),
};
}  // namespace layout_PegConfig
constexpr RecordLayout kPegConfig = LAYOUT(PegConfig);
static_assert(TilesRecord(kPegConfig));

namespace layout_ConfigBlock2 {
using T = premem::ConfigBlock2;
constexpr LayoutField kFields[] = {
    S(header, kConfigBlockHeader),
    R(reserved6),
    F(word8),
    F(word12),
    R(reserved14),
    F(word16),
    R(reserved20),
    F(word32),
    F(byte36),
    R(reserved37),
};
}  // namespace layout_ConfigBlock2
constexpr RecordLayout kConfigBlock2 = LAYOUT(ConfigBlock2);
// Passing this check also means that the block needs sizeof(T) bytes in the table:
// DecodeConfigBlockTable skips a block with less room than that.
static_assert(TilesRecord(kConfigBlock2));

namespace layout_ConfigBlock3 {
using T = premem::ConfigBlock3;
constexpr LayoutField kFields[] = {
    S(header, kConfigBlockHeader),
    R(reserved6),
    F(word68),
    R(reserved72),
    F(word92),
    R(reserved96),
    F(word116),
    R(reserved120),
};
}  // namespace layout_ConfigBlock3
constexpr RecordLayout kConfigBlock3 = LAYOUT(ConfigBlock3);
static_assert(TilesRecord(kConfigBlock3));

namespace layout_ConfigBlock4 {
using T = premem::ConfigBlock4;
// The two port members are I/O port numbers and not addresses, so they are decoded as numbers; a
// default boot has 0xCF8 in pci_address_port.
constexpr LayoutField kFields[] = {
    S(header, kConfigBlockHeader),
    F(byte6),
    R(reserved7),
    F(word8),
    F(word12),
    F(word16),
    F(word18),
    F(word20),
    R(reserved22),
    F(word26),
    F(word28),
    F(word30),
    F(word32),
    F(word34),
    F(word36),
    R(reserved38),
    F(word40),
    F(word42),
    F(word44),
    F(byte46),
    R(reserved47),
    F(word50),
    F(word52),
    F(byte56),
    F(byte57),
    R(reserved58),
    F(word60),
    F(byte64),
    F(byte65),
    F(byte66),
    F(byte67),
    F(byte68),
    R(reserved69),
    F(word72),
    R(reserved76),
    F(byte80),
    F(byte81),
    R(reserved82),
    F(word84),
    F(byte88),
    F(byte89),
    F(word90),
    F(byte92),
    F(byte93),
    F(byte94),
    F(byte95),
    F(word96),
    F(word100),
    F(word104),
    F(byte108),
    R(reserved109),
    F(byte110),
    F(byte111),
    F(byte112),
    F(byte113),
    F(word114),
    F(word116),
    A(bytes118),
    A(bytes134),
    F(word154),
    R(reserved156),
    F(byte157),
    F(byte158),
    R(reserved159),
    F(pci_address_port),
    F(pci_data_port),
    F(byte196),
    F(byte197),
    F(byte198),
    F(byte199),
    F(word200),
    F(word204),
    F(word206),
    F(word208),
    F(word210),
    F(byte212),
    F(byte213),
    F(byte214),
    R(reserved215),
    F(byte236),
    F(byte237),
    F(byte238),
    F(byte239),
    R(reserved240),
    F(byte244),
    R(reserved245),
};
}  // namespace layout_ConfigBlock4
constexpr RecordLayout kConfigBlock4 = LAYOUT(ConfigBlock4);
static_assert(TilesRecord(kConfigBlock4));

namespace layout_ConfigBlock6 {
using T = premem::ConfigBlock6;
// Same rows as ConfigBlock7; the decoder tells the two apart by the block id in the header, and
// the layout's name keeps their fields apart.
constexpr LayoutField kFields[] = {
    S(header, kConfigBlockHeader),
    R(reserved6),
    F(word8),
};
}  // namespace layout_ConfigBlock6
constexpr RecordLayout kConfigBlock6 = LAYOUT(ConfigBlock6);
static_assert(TilesRecord(kConfigBlock6));

namespace layout_ConfigBlock7 {
using T = premem::ConfigBlock7;
constexpr LayoutField kFields[] = {
    S(header, kConfigBlockHeader),
    R(reserved6),
    F(word8),
};
}  // namespace layout_ConfigBlock7
constexpr RecordLayout kConfigBlock7 = LAYOUT(ConfigBlock7);
static_assert(TilesRecord(kConfigBlock7));

namespace layout_ConfigBlock8 {
using T = premem::ConfigBlock8;
constexpr LayoutField kFields[] = {
    S(header, kConfigBlockHeader), R(reserved6), F(word8), F(window_base_12), F(window_base_16),
};
}  // namespace layout_ConfigBlock8
constexpr RecordLayout kConfigBlock8 = LAYOUT(ConfigBlock8);
static_assert(TilesRecord(kConfigBlock8));

namespace layout_ConfigBlock9 {
using T = premem::ConfigBlock9;
constexpr LayoutField kFields[] = {
    S(header, kConfigBlockHeader),
    F(byte6),
    R(reserved7),
    F(word8),
    F(word12),
    F(word14),
    F(word16),
    F(word18),
    F(word20),
    F(word22),
    F(word24),
    F(byte26),
    F(byte27),
};
}  // namespace layout_ConfigBlock9
constexpr RecordLayout kConfigBlock9 = LAYOUT(ConfigBlock9);
static_assert(TilesRecord(kConfigBlock9));

namespace layout_MemoryInitServices {
using T = ::MemoryInitServices;
// 44 pointers of 4 bytes each, 176 bytes in all. None has an element layout, so the walk never
// tries to decode what a service slot points at.
constexpr LayoutField kFields[] = {
    P(port_in8),         P(port_in16),        P(port_in32),       P(port_out8),
    P(port_out16),       P(port_out32),       P(reg_read8),       P(reg_read16),
    P(reg_read32),       P(reg_read64),       P(reg_write8),      P(reg_write16),
    P(reg_write32),      P(reg_write64),      P(smbus_read_byte), P(smbus_read_word),
    P(smbus_write_byte), P(smbus_write_word), P(pci_cf8_address), P(pci_ecam_offset),
    P(rtc_time),         P(milliseconds),     P(mem_copy),        P(mem_fill),
    P(fill16),           P(fill32),           P(shift_left64),    P(shift_right64),
    P(mul64x32),         P(div64x64),         P(read_spd),        P(random32),
    P(mailbox_read),     P(mailbox_write),    P(echo_second),     P(echo_third),
    P(stage_hook),       P(checkpoint),       P(debug_print),     P(cmos_read),
    P(read_msr),         P(write_msr),        P(io_delay),        P(pm_config_bit26),
};
}  // namespace layout_MemoryInitServices
constexpr RecordLayout kMemoryInitServices = LAYOUT(MemoryInitServices);
static_assert(TilesRecord(kMemoryInitServices));

namespace layout_MemoryInitServiceTable {
using T = ::MemoryInitServiceTable;
// The four PT rows are the buffers decoded after the table's own fields, with names such as
// "MemoryInitServiceTable.spd_images->rows[0]". stage_hook occurs both here and inside services;
// the nested one is named "services.stage_hook".
constexpr LayoutField kFields[] = {
    S(header, kConfigBlockHeader),
    R(reserved6),
    S(services, kMemoryInitServices),
    R(reservedB8),
    P(stage_hook),
    PT(spd_images, kSpdImages),
    PT(lane_mask_table, kLaneMaskTable),
    PT(lane_permutation_table, kLanePermutationTable),
    PT(board_mem_values, kBoardMemValues),
    F(reserve_size),
    R(reservedF8),
    F(flags),
    F(byte10C),
    R(reserved10D),
};
}  // namespace layout_MemoryInitServiceTable
constexpr RecordLayout kMemoryInitServiceTable = LAYOUT(MemoryInitServiceTable);
static_assert(TilesRecord(kMemoryInitServiceTable));

namespace layout_CpuPolicyAuxRecord {
using T = premem::CpuPolicyAuxRecord;
// A pointer inside a buffer: it is queued only while WalkBuffers decodes the aux record, and is
// then followed in the same loop.
constexpr LayoutField kFields[] = {
    R(reserved0),
    PT(detail, kCpuPolicyAuxDetail),
};
}  // namespace layout_CpuPolicyAuxRecord
constexpr RecordLayout kCpuPolicyAuxRecord = LAYOUT(CpuPolicyAuxRecord);
static_assert(TilesRecord(kCpuPolicyAuxRecord));

namespace layout_CpuPolicyExtension {
using T = premem::CpuPolicyExtension;
constexpr LayoutField kFields[] = {
    F(value0), F(value4), F(value8), F(value12), R(reserved16), A(words56), F(flags80),
};
}  // namespace layout_CpuPolicyExtension
constexpr RecordLayout kCpuPolicyExtension = LAYOUT(CpuPolicyExtension);
static_assert(TilesRecord(kCpuPolicyExtension));

namespace layout_CpuPolicy {
using T = premem::CpuPolicy;
// extension and aux lead to records of their own, listed after the policy's fields as
// "extension->value0" and the like. When either pointer is null, only the pointer field itself
// appears.
constexpr LayoutField kFields[] = {
    F(revision),
    R(reserved1),
    F(flags),
    F(prmrr_size),
    PT(extension, kCpuPolicyExtension),
    F(value16),
    F(value18),
    R(reserved20),
    PT(aux, kCpuPolicyAuxRecord),
    R(reserved32),
};
}  // namespace layout_CpuPolicy
constexpr RecordLayout kCpuPolicy = LAYOUT(CpuPolicy);
static_assert(TilesRecord(kCpuPolicy));

namespace layout_MePolicy {
using T = premem::MePolicy;
constexpr LayoutField kFields[] = {
    F(revision), F(flags), R(reserved2), F(time4), F(time6),
};
}  // namespace layout_MePolicy
constexpr RecordLayout kMePolicy = LAYOUT(MePolicy);
static_assert(TilesRecord(kMePolicy));

namespace layout_MeDataHobRecord {
using T = premem::MeDataHobRecord;
constexpr LayoutField kFields[] = {
    F(value0),
    F(value4),
    F(value8),
};
}  // namespace layout_MeDataHobRecord
constexpr RecordLayout kMeDataHobRecord = LAYOUT(MeDataHobRecord);
static_assert(TilesRecord(kMeDataHobRecord));

namespace layout_EarlyResourcePolicy {
using T = premem::EarlyResourcePolicy;
// The MMIO and I/O ranges are base and length numbers, so no region is looked up for them.
constexpr LayoutField kFields[] = {
    F(revision),    F(byte1),   F(byte2),     R(reserved3), F(mmio_base),
    F(mmio_length), F(io_base), F(io_length), F(flags),
};
}  // namespace layout_EarlyResourcePolicy
constexpr RecordLayout kEarlyResourcePolicy = LAYOUT(EarlyResourcePolicy);
static_assert(TilesRecord(kEarlyResourcePolicy));

namespace layout_FlagsPolicy {
using T = premem::FlagsPolicy;
constexpr LayoutField kFields[] = {
    F(revision),
    F(flags),
    R(reserved),
};
}  // namespace layout_FlagsPolicy
constexpr RecordLayout kFlagsPolicy = LAYOUT(FlagsPolicy);
static_assert(TilesRecord(kFlagsPolicy));

namespace layout_PlatformInfoRecord {
using T = premem::PlatformInfoRecord;
constexpr LayoutField kFields[] = {
    F(valid),          F(board_class), F(board_id),     R(reserved4), F(board_variant),
    F(not_identified), F(setup_done),  F(board_family), R(reserved9),
};
}  // namespace layout_PlatformInfoRecord
constexpr RecordLayout kPlatformInfoRecord = LAYOUT(PlatformInfoRecord);
static_assert(TilesRecord(kPlatformInfoRecord));

namespace layout_BoardSettingsRecord {
using T = premem::BoardSettingsRecord;
// The one table with a GUID row, which TilesRecord holds to 16 bytes. reserved25 and reserved26
// are separate members and so stay separate ranges.
constexpr LayoutField kFields[] = {
    F(kind),       G(record_guid), F(pcd_value), F(fixed22), F(fixed24),
    R(reserved25), R(reserved26),  F(fixed28),   F(fixed32),
};
}  // namespace layout_BoardSettingsRecord
constexpr RecordLayout kBoardSettingsRecord = LAYOUT(BoardSettingsRecord);
static_assert(TilesRecord(kBoardSettingsRecord));

namespace layout_EarlyStatusRecord {
using T = premem::EarlyStatusRecord;
constexpr LayoutField kFields[] = {
    F(port406_bit1),
    R(reserved),
};
}  // namespace layout_EarlyStatusRecord
constexpr RecordLayout kEarlyStatusRecord = LAYOUT(EarlyStatusRecord);
static_assert(TilesRecord(kEarlyStatusRecord));

namespace layout_MemoryTypeInformationEntry {
using T = premem::MemoryTypeInformationEntry;
// One entry only; DecodeMemoryTypeInformation repeats this layout over the HOB's data, because the
// number of entries depends on the data's size.
constexpr LayoutField kFields[] = {
    F(type),
    F(pages),
};
}  // namespace layout_MemoryTypeInformationEntry
constexpr RecordLayout kMemoryTypeInformationEntry = LAYOUT(MemoryTypeInformationEntry);
static_assert(TilesRecord(kMemoryTypeInformationEntry));

namespace layout_GraphicsPresenceRecord {
using T = premem::GraphicsPresenceRecord;
constexpr LayoutField kFields[] = {
    F(present),
};
}  // namespace layout_GraphicsPresenceRecord
constexpr RecordLayout kGraphicsPresenceRecord = LAYOUT(GraphicsPresenceRecord);
static_assert(TilesRecord(kGraphicsPresenceRecord));

// The module's reset PPI: a function of the module's code.
namespace layout_ResetPpi {
using T = pi::ResetPpi;
constexpr LayoutField kFields[] = {
    P(ResetSystem),
};
}  // namespace layout_ResetPpi
constexpr RecordLayout kResetPpi = LAYOUT(ResetPpi);
static_assert(TilesRecord(kResetPpi));

#undef F
#undef A
#undef R
#undef P
#undef PT
#undef G
#undef S
#undef SA
#undef LAYOUT
#undef ROW

// The system-agent blocks by id.
const RecordLayout* const kSaBlockLayouts[] = {
    &kSaMiscConfig,           &kPegConfig,    &kConfigBlock2, &kConfigBlock3, &kConfigBlock4,
    &kMemoryInitServiceTable, &kConfigBlock6, &kConfigBlock7, &kConfigBlock8, &kConfigBlock9,
};
// Block ids index the array directly, so it needs one entry for each id from 0 to kConfigBlock9Id.
// The check sees only the count; the order of the entries has to match the ids by hand.
static_assert(std::size(kSaBlockLayouts) == premem::kConfigBlock9Id + 1);

// Lowercase hex digits of the bytes, appended.
void AppendHexBytes(TextBuffer* text, const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  // Makes room for two digits a byte at once, and the loop fills exactly that room: the bytes 0x0f
  // and 0xa0 give "0fa0".
  char* digit = text->Extend(size * 2);
  for (size_t i = 0; i < size; ++i) {
    *digit++ = kDigits[bytes[i] >> 4];
    *digit++ = kDigits[bytes[i] & 15];
  }
}

// An empty range counts as zero.
bool AllZero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// How many fields a walk of the layout yields (the buffers' not counted).
size_t CountFields(const RecordLayout& layout) {
  // Nested layouts are counted once per element, so the result equals the number of Field calls of
  // a walk. For MemoryInitServiceTable that is 3 for the header, 44 for the services and 12 for
  // its other rows, 59 together.
  size_t n = 0;
  for (size_t i = 0; i < layout.field_count; ++i) {
    const LayoutField& f = layout.fields[i];
    n += f.count * (f.kind == FieldKind::kStruct ? CountFields(*f.element) : 1);
  }
  return n;
}

// Works on a std::string or a TextBuffer. Null is tested first, so address 0 is "null" even if the
// region began there; car_end is exclusive. With car_begin at 0x1000, the value 0x11a8 gives
// "car+0x1a8". Regions left at their default of 0 to 0 make every other address "elsewhere".
template <typename Out>
void AppendPointerName(Out* text, uint32_t value, const RegionNames& regions) {
  if (value == 0) {
    text->append("null");
  } else if (value >= regions.car_begin && value < regions.car_end) {
    text->append("car+");
    AppendHex(text, value - regions.car_begin);
  } else {
    text->append("elsewhere");
  }
}

// A pointer field whose buffer is decoded after the record's own fields.
struct PendingBuffer {
  // A copy of the path, since the Walker's path buffer is rewritten by the next field.
  std::string name;
  uint32_t address;
  const RecordLayout* layout;
};

// The fields' names and texts are written into `chars` while they are
// decoded, and kept in the list whole at the end (Finish).
struct Walker {
  const RegionNames& regions;
  // Not owned; the list must outlive the Walker, and its chars stay unset until the decode
  // function moves them in.
  RecordFields* out;
  // Filled by Field and read by WalkBuffers, in the order the pointers were met.
  std::vector<PendingBuffer> pending;
  // Copied into each kept field. It is raised once by WalkBuffers and never lowered, so the
  // record's own fields have to be walked before the buffers.
  bool in_buffer = false;
  TextBuffer chars{16 * 1024};
  // The dotted name of the place the walk is at; WalkFrom extends it and cuts it back.
  TextBuffer path{256};

  // Appends one kept field: the current path becomes its name, then its text follows directly in
  // chars. Positions are stored rather than pointers, because chars may move as it grows.
  void Field(const LayoutField& f, const uint8_t* bytes, uint32_t offset) {
    // The reference holds for the whole call, since nothing below adds to this vector; the queue
    // of pending buffers is a separate one.
    RecordFields::Kept& r = out->kept().emplace_back();
    r.name_at = uint32_t(chars.size());
    r.name_size = uint32_t(path.size());
    chars.append(path.data(), path.size());
    r.text_at = uint32_t(chars.size());
    r.offset = offset;
    r.width = f.width;
    r.kind = f.kind;
    r.in_buffer = in_buffer;
    r.zero = AllZero(bytes, f.width);
    switch (f.kind) {
      case FieldKind::kNumber:
        // value starts at 0 and only its low f.width bytes are written, so a 2-byte field holding
        // ff 01 becomes 0x1ff with the upper bytes zero. TilesRecord's limit of 8 bytes keeps the
        // copy inside value.
        memcpy(&r.value, bytes, f.width);  // little-endian host
        break;
      case FieldKind::kPointer:
        memcpy(&r.value, bytes, f.width);
        AppendPointerName(&chars, uint32_t(r.value), regions);
        // Null pointers and pointers without a known layout end here as plain fields.
        if (f.element != nullptr && r.value != 0)
          pending.push_back({std::string(path.data(), path.size()), uint32_t(r.value), f.element});
        break;
      case FieldKind::kGuid: {
        pi::Guid guid;
        // Copied out, because the bytes carry no promise of alignment.
        memcpy(&guid, bytes, sizeof guid);
        AppendGuid(&chars, guid);
        break;
      }
      // Byte rows and reserved ranges: hex text only, with value left at 0. Nested records do not
      // get here, as WalkFrom descends into them instead.
      default:
        AppendHexBytes(&chars, bytes, f.width);
        break;
    }
    // Whatever the switch appended is the text; a number appended nothing, so its text is empty
    // and it is printed from value.
    r.text_size = uint32_t(chars.size() - r.text_at);
  }

  // The layout's fields at `bytes` (`offset` in the record), each named by
  // `path` (the names of the records it is in) and its own name; `path` is
  // as it was when this returns.
  void WalkFrom(const RecordLayout& layout, const uint8_t* bytes, uint32_t offset) {
    // The path length to return to after each element. At depth two it already includes the outer
    // name, for example "root_ports[19].".
    const size_t base = path.size();
    for (size_t i = 0; i < layout.field_count; ++i) {
      const LayoutField& f = layout.fields[i];
      const size_t name_size = strlen(f.name);
      for (uint32_t e = 0; e < f.count; ++e) {
        path.append(f.name, name_size);
        // A row with a count of 1 gets no index, which also applies to an array of a single
        // element.
        if (f.count > 1) {
          path.push_back('[');
          AppendDecimal(&path, e);
          path.push_back(']');
        }
        const uint32_t at = f.offset + e * f.width;
        if (f.kind == FieldKind::kStruct) {
          path.push_back('.');
          // Both the byte pointer and the offset advance by the same amount, so nested fields keep
          // offsets counted from the start of the record, not of the nested one.
          WalkFrom(*f.element, bytes + at, offset + at);
        } else {
          Field(f, bytes + at, offset + at);
        }
        // Drops the element's name, index and dot. Without it the next field would be named behind
        // this one.
        path.resize(base);
      }
    }
  }
  // Starts a fresh path from the prefix, so nothing remains of an earlier walk. The caller must
  // have checked that `bytes` holds layout.size bytes, because no length is tested from here down.
  void Walk(const RecordLayout& layout, const uint8_t* bytes, uint32_t offset,
            const std::string& prefix) {
    path.resize(0);
    path.append(prefix);
    WalkFrom(layout, bytes, offset);
  }

  // The buffers the fields walked point at, each found among `buffers` by
  // its address and decoded when it holds its layout whole.
  void WalkBuffers(const std::vector<MemoryBlock>& buffers) {
    in_buffer = true;
    // Room for the buffers queued so far; those found inside a buffer are not counted yet, and the
    // vector simply grows for them. The extra 1 is for a tail range.
    size_t more = 0;
    for (size_t i = 0; i < pending.size() && i < 64; ++i) more += CountFields(*pending[i].layout);
    out->kept().reserve(out->size() + more + 1);
    // The size is read anew each round, so pointers queued while a buffer is walked are followed
    // too. At most 64 queued buffers are looked up; a pointer beyond that is still listed as a
    // field.
    for (size_t i = 0; i < pending.size() && i < 64; ++i) {
      // Copied, not referenced: Walk may append to pending and move its elements.
      const PendingBuffer p = pending[i];
      for (const MemoryBlock& b : buffers) {
        // Only a block that starts exactly at the pointer matches, and one too short for the
        // layout is passed over, which leaves the pointer without decoded contents.
        if (b.address != p.address || b.bytes.size() < p.layout->size) continue;
        // Offsets start again at 0, as a buffer's fields are placed in the buffer and not in the
        // record. A buffer that two pointers share is listed under both names.
        Walk(*p.layout, b.bytes.data(), 0, p.name + "->");
        break;
      }
    }
  }
};

// A reserved field for the bytes from `from` to `to` that no field covers.
void AddUnnamed(std::vector<RecordFields::Kept>* fields, TextBuffer* chars, const uint8_t* bytes,
                uint32_t from, uint32_t to, const char* what) {
  // Callers pass the space between fields without testing it; nothing is added when fields touch
  // or overlap.
  if (from >= to) return;
  RecordFields::Kept r;
  r.name_at = uint32_t(chars->size());
  // The start offset in the name keeps several unnamed ranges of one record apart.
  Append(chars, what, '_', AsHex{from});
  r.name_size = uint32_t(chars->size() - r.name_at);
  r.offset = from;
  r.width = to - from;
  // One field for the whole range, so the cover does not depend on how many bytes are unused.
  r.kind = FieldKind::kReserved;
  r.zero = AllZero(bytes + from, r.width);
  r.text_at = uint32_t(chars->size());
  AppendHexBytes(chars, bytes + from, r.width);
  r.text_size = uint32_t(chars->size() - r.text_at);
  fields->push_back(r);
}

// The record's own fields sorted by offset (a table's blocks may be out of
// order), with every byte no field covers (between blocks, after the
// record) as a reserved range; then the buffers'.
void CoverRecord(RecordFields* list, TextBuffer* chars, const uint8_t* bytes, uint32_t size) {
  std::vector<RecordFields::Kept>* fields = &list->kept();
  using Kept = RecordFields::Kept;
  auto own = [](const Kept& f) { return !f.in_buffer; };
  // The walk appends own fields before buffer fields, so the list is normally split already and
  // only the boundary is looked up. Buffer offsets count from another start, hence they must stay
  // out of the sort and the gap search below.
  const auto buffers = std::is_partitioned(fields->begin(), fields->end(), own)
                           ? std::partition_point(fields->begin(), fields->end(), own)
                           : std::stable_partition(fields->begin(), fields->end(), own);
  auto by_offset = [](const Kept& a, const Kept& b) { return a.offset < b.offset; };
  // Stable, so fields with equal offsets, as from two table entries naming the same block, keep
  // the order they were walked in.
  if (!std::is_sorted(fields->begin(), buffers, by_offset))
    std::stable_sort(fields->begin(), buffers, by_offset);
  // Usually the fields tile the record: then only a tail, if any, is added.
  uint32_t next = 0;
  bool gap = false;
  for (auto f = fields->begin(); f != buffers && !gap; ++f) {
    // `next` is the end of the bytes covered so far. With fields at 0 to 4 and 8 to 12, the second
    // one finds 8 > 4 and reports a gap; the min keeps offsets past the record's end from counting
    // as more than its size.
    gap = std::min(f->offset, size) > next;
    // The max matters when blocks overlap: a field ending earlier must not pull the covered end
    // back.
    next = std::max(next, f->offset + f->width);
  }
  if (!gap) {
    if (next >= size) return;
    // The tail may be appended in place only if no buffer fields follow; otherwise it has to go in
    // front of them, which the rebuild below does.
    if (buffers == fields->end()) {
      AddUnnamed(fields, chars, bytes, next, size, "tail");
      return;
    }
  }
  std::vector<Kept> covered;
  covered.reserve(fields->size() + 8);
  // Starts over, because the search above has already advanced it.
  next = 0;
  for (auto f = fields->begin(); f != buffers; ++f) {
    // For the fields at 0 to 4 and 8 to 12 of a 16-byte record, this adds a range of 4 bytes at 4,
    // and the tail call after the loop adds 4 bytes at 12.
    AddUnnamed(&covered, chars, bytes, next, std::min(f->offset, size), "unused");
    next = std::max(next, f->offset + f->width);
    covered.push_back(*f);
  }
  AddUnnamed(&covered, chars, bytes, next, size, "tail");
  covered.insert(covered.end(), buffers, fields->end());
  *fields = std::move(covered);
}

// A record of one fixed layout.
RecordFields DecodeFixed(const RecordLayout& layout, const uint8_t* bytes, size_t size,
                         const std::vector<MemoryBlock>& buffers, const RegionNames& regions) {
  RecordFields fields;
  // Too few bytes for the layout give an empty list, not a partial one.
  if (size < layout.size) return fields;
  // One more than the layout's fields, for the tail that CoverRecord may add.
  fields.kept().reserve(CountFields(layout) + 1);
  Walker w{regions, &fields, {}};
  w.Walk(layout, bytes, 0, "");
  w.WalkBuffers(buffers);
  // Takes the full size and not the layout's, so bytes behind a longer record show up as a tail.
  // It writes names and texts into w.chars and therefore has to run before Take.
  CoverRecord(&fields, &w.chars, bytes, uint32_t(size));
  // From here on the kept positions can be resolved; reading a field's name or text earlier would
  // look into an empty buffer.
  fields.chars() = w.chars.Take();
  return fields;
}

// The system-agent ConfigBlockTable: its header, then each block by the
// layout of its id, named by that layout ("SaMiscConfig.word36"). A block
// whose id is not known or that does not fit in the record is left to the
// unused ranges.
RecordFields DecodeConfigBlockTable(const uint8_t* bytes, size_t size,
                                    const std::vector<MemoryBlock>& buffers,
                                    const RegionNames& regions) {
  RecordFields fields;
  if (size < sizeof(premem::ConfigBlockTableHeader)) return fields;
  // A local copy avoids reading the header through a pointer that may not be aligned.
  premem::ConfigBlockTableHeader t;
  memcpy(&t, bytes, sizeof t);
  // The count is read from the record itself, so it is capped before it is used as an index into
  // block_offset.
  const uint32_t count = std::min<uint32_t>(t.block_count, premem::kMaxConfigBlocks);
  // Assumes each known block once, with 8 spare places for unused ranges. It is only a
  // reservation: a table that needs more makes the vector grow.
  size_t expected = CountFields(kConfigBlockTableHeader) + 8;
  for (const RecordLayout* layout : kSaBlockLayouts) expected += CountFields(*layout);
  fields.kept().reserve(expected);
  Walker w{regions, &fields, {}};
  w.Walk(kConfigBlockTableHeader, bytes, 0, "");
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = t.block_offset[i];
    // A block may not start inside the table header, and its own header has to fit. The test
    // offset > size must come before size - offset, which is unsigned: size 100 and offset 120
    // would wrap to a huge number and pass.
    if (offset < sizeof t || offset > size || size - offset < sizeof(premem::ConfigBlockHeader))
      continue;
    premem::ConfigBlockHeader h;
    memcpy(&h, bytes + offset, sizeof h);
    if (h.block_id >= std::size(kSaBlockLayouts)) continue;
    const RecordLayout& layout = *kSaBlockLayouts[h.block_id];
    // Goes by the size of the known layout; the size stated in the block's header plays no part.
    // Skipped blocks still appear as bytes of an unused or tail range.
    if (size - offset < layout.size) continue;
    // Passing the block's offset gives its fields offsets in the whole table, which CoverRecord
    // needs to sort the blocks and find the space between them.
    w.Walk(layout, bytes + offset, offset, std::string(layout.name) + ".");
  }
  w.WalkBuffers(buffers);
  CoverRecord(&fields, &w.chars, bytes, uint32_t(size));
  fields.chars() = w.chars.Take();
  return fields;
}

// The memory type information HOB: as many whole entries as the data holds.
RecordFields DecodeMemoryTypeInformation(const uint8_t* bytes, size_t size,
                                         const RegionNames& regions) {
  RecordFields fields;
  Walker w{regions, &fields, {}};
  // Rounds down; bytes of an incomplete last entry are added as a tail by CoverRecord. Empty data
  // gives no entries and an empty list.
  const uint32_t entries = uint32_t(size / sizeof(premem::MemoryTypeInformationEntry));
  fields.kept().reserve(size_t(entries) * CountFields(kMemoryTypeInformationEntry) + 1);
  for (uint32_t i = 0; i < entries; ++i) {
    std::string prefix = "entries";
    // The index is written here and not by WalkFrom, so even a single entry is listed as
    // "entries[0].type".
    Append(&prefix, '[', i, "].");
    const uint32_t at = i * uint32_t(sizeof(premem::MemoryTypeInformationEntry));
    w.Walk(kMemoryTypeInformationEntry, bytes + at, at, prefix);
  }
  // WalkBuffers is not called before this, since the entry layout has no pointers to follow.
  CoverRecord(&fields, &w.chars, bytes, uint32_t(size));
  fields.chars() = w.chars.Take();
  return fields;
}

struct RecordRow {
  // Compared by value in Find, so a caller's own copy of the GUID matches as well.
  const pi::Guid* guid;
  const RecordLayout* layout;  // null: decoded by its own function below
};

// The module's PPI records, one row each.
const RecordRow kPpiRecords[] = {
    {&premem::kEarlyResourcePolicyPpiGuid, &kEarlyResourcePolicy},
    {&premem::kPchPolicyPpiGuid, &kPchPolicy},
    {&premem::kCpuPolicyPpiGuid, &kCpuPolicy},
    {&premem::kFlagsPolicyPpiGuid, &kFlagsPolicy},
    {&premem::kSaPolicyPpiGuid, nullptr},
    {&premem::kMePolicyPpiGuid, &kMePolicy},
    {&premem::kResetPpiGuid, &kResetPpi},
};

// The module's GUID HOBs, one row each.
const RecordRow kGuidHobRecords[] = {
    {&premem::kPlatformInfoHobGuid, &kPlatformInfoRecord},
    {&premem::kTscFrequencyHobGuid, &kTscFrequency},
    {&premem::kEarlyStatusHobGuid, &kEarlyStatusRecord},
    {&premem::kBoardSettingsHobGuid, &kBoardSettingsRecord},
    {&premem::kMeDataHobGuid, &kMeDataHobRecord},
    {&premem::kGraphicsPresenceHobGuid, &kGraphicsPresenceRecord},
    {&premem::kMemoryTypeInformationGuid, nullptr},
};

// A linear search that returns the first matching row, or null for a GUID that has none. The row
// belongs to a static table and stays valid.
const RecordRow* Find(const RecordRow* rows, size_t n, const pi::Guid& guid) {
  for (size_t i = 0; i < n; ++i) {
    if (SameGuid(*rows[i].guid, guid)) return &rows[i];
  }
  return nullptr;
}

}  // namespace

std::string PointerName(uint32_t value, const RegionNames& regions) {
  std::string text;
  AppendPointerName(&text, value, regions);
  return text;
}

RecordFields DecodePpiRecord(const pi::Guid& guid, const MemoryBlock& record,
                             const std::vector<MemoryBlock>& buffers, const RegionNames& regions) {
  const RecordRow* row = Find(kPpiRecords, std::size(kPpiRecords), guid);
  // A PPI without a row gives an empty list, the same answer as a record that is too short.
  if (row == nullptr) return {};
  const uint8_t* bytes = record.bytes.data();
  const size_t size = record.bytes.size();
  // Only the system-agent policy has no fixed layout: which blocks it holds, and where, is read
  // from the record.
  if (row->layout == nullptr) return DecodeConfigBlockTable(bytes, size, buffers, regions);
  return DecodeFixed(*row->layout, bytes, size, buffers, regions);
}

RecordFields DecodeGuidHobData(const pi::Guid& guid, const uint8_t* data, size_t size,
                               const RegionNames& regions) {
  const RecordRow* row = Find(kGuidHobRecords, std::size(kGuidHobRecords), guid);
  if (row == nullptr) return {};
  if (row->layout == nullptr) return DecodeMemoryTypeInformation(data, size, regions);
  // The HOB's length is a multiple of 8: the bytes after the record are not its.
  if (size < row->layout->size) return {};
  // Passes the layout's size in place of the HOB's, so the padding does not become a tail as extra
  // bytes of a PPI record do. No buffers are given, and none of the HOB layouts in the table has a
  // pointer row.
  return DecodeFixed(*row->layout, data, row->layout->size, {}, regions);
}

// Goes through the same template as the direct appends, so a value reads the same whichever of the
// two a caller uses.
std::string FieldValueText(const RecordField& f) {
  std::string text;
  AppendFieldValue(&text, f);
  return text;
}

}  // namespace sim
