// PchPolicy: the PCH configuration record, the interface of PchPolicyPpi. One
// flat, packed, little-endian record of 5160 bytes; the PCH initialization
// code of a later module reads it by offset. Fields whose role belongs to that
// code are named by their offset. Bytes no step writes are 0. The PPI's name
// is in premem/guids.h.
#pragma once

#include "pi/pi_types.h"

namespace premem {

// The port limits size arrays inside the record, so they are part of its layout. One more root
// port would add 100 bytes to root_ports, 4 to root_port_pairs and 64 to root_port_lane_tuning and
// move all that follows, which the size and offset assertions would refuse to build.
inline constexpr uint32_t kPchMaxRootPorts = 20;
// Sizes both sata.ports (8 x 8 bytes) and sata_lane_tuning (8 x 44 bytes).
inline constexpr uint32_t kPchMaxSataPorts = 8;
inline constexpr uint32_t kPchMaxUsb2Ports = 16;
inline constexpr uint32_t kPchMaxUsb3Ports = 10;
// This is the capacity of the routing table, not the number of entries in use; interrupt_count
// carries that separately.
inline constexpr uint32_t kPchMaxInterruptEntries = 64;

// One PCIe root port, 100 bytes.
struct __attribute__((packed)) PchRootPortConfig {
  // The assignment number is a 4-bit field, 0 to 15, that goes with its own enable bit. Number 5
  // with its enable is 0x800 | (5 << 12) = 0x5800. The LAN word field_abc keeps the same pair at
  // other bit positions, so masks cannot be shared between the two.
  uint32_t flags;  // enables; bit 11 assignment enable, 12-15 assignment number
  uint8_t field_04;
  uint8_t field_05;
  uint8_t port_index;  // the port's own number
  uint8_t reserved07[9];
  uint8_t field_10;  // 4, or 0 when "PciePwrMgmt" reads 0
  uint8_t field_11;
  uint8_t field_12;
  uint8_t field_13;
  uint32_t field_14;  // per series
  uint16_t field_18;
  uint16_t field_1a;
  uint16_t field_1c;
  uint16_t field_1e;
  // Two 4-bit groups and one single bit: the masks are 0x01E00000, 0x1E000000 and 0x40000000.
  // Update them by read-modify-write so that one group does not disturb the other.
  uint32_t field_20;  // bits 21-24, 25-28, 30
  // The tail fills the entry up to its 100-byte stride (0x24 + 64 = 0x64). Element n of root_ports
  // therefore starts at record offset 0x018 + 100 * n; the last one, n = 19, starts at 0x784 and
  // ends right before 0x7E8.
  uint8_t reserved24[64];
};
static_assert(sizeof(PchRootPortConfig) == 100);
static_assert(offsetof(PchRootPortConfig, field_04) == 0x04);
static_assert(offsetof(PchRootPortConfig, field_05) == 0x05);
static_assert(offsetof(PchRootPortConfig, port_index) == 0x06);
static_assert(offsetof(PchRootPortConfig, field_10) == 0x10);
static_assert(offsetof(PchRootPortConfig, field_11) == 0x11);
static_assert(offsetof(PchRootPortConfig, field_12) == 0x12);
static_assert(offsetof(PchRootPortConfig, field_13) == 0x13);
static_assert(offsetof(PchRootPortConfig, field_14) == 0x14);
static_assert(offsetof(PchRootPortConfig, field_18) == 0x18);
static_assert(offsetof(PchRootPortConfig, field_1a) == 0x1A);
static_assert(offsetof(PchRootPortConfig, field_1c) == 0x1C);
static_assert(offsetof(PchRootPortConfig, field_1e) == 0x1E);
static_assert(offsetof(PchRootPortConfig, field_20) == 0x20);

// A pair of bytes in a 4-byte slot (the root-port pairs and the five pairs
// near the end of the record).
struct __attribute__((packed)) PchBytePair {
  // Only the first two bytes of a slot carry values; the padding makes the stride 4. Element 3 of
  // root_port_pairs, for example, is at 0x7E8 + 12 = 0x7F4.
  uint8_t first;
  uint8_t second;
  uint8_t reserved[2];
};
static_assert(sizeof(PchBytePair) == 4);
static_assert(offsetof(PchBytePair, second) == 1);

struct __attribute__((packed)) PchSataPortConfig {
  // The second word only keeps the 8-byte stride: port 7 is at 0x858 + 56 = 0x890, and the array
  // ends at 0x898.
  uint32_t word;
  uint32_t reserved;
};
static_assert(sizeof(PchSataPortConfig) == 8);

struct __attribute__((packed)) PchSataEntry {
  // Bits 1-5 hold a value of 0 to 31 and bits 8-15 a whole byte. With bit 0 set, 9 in the first
  // group and 0x20 in the second, the word is 0x1 | 0x12 | 0x2000 = 0x2013.
  uint32_t word;  // bit 0, bits 1-5, bits 8-15
  uint8_t reserved[8];
};
static_assert(sizeof(PchSataEntry) == 12);

// The SATA block, 132 bytes.
struct __attribute__((packed)) PchSataConfig {
  // The offsets noted in this block count from the start of PchPolicy, while the assertions below
  // count from the start of the block. Subtract 0x84C to convert: 0x898 becomes 0x4C.
  uint32_t controller;  // 0x84C
  uint32_t field_850;
  uint32_t reserved854;
  PchSataPortConfig ports[kPchMaxSataPorts];  // 0x858
  uint32_t field_898;
  PchSataEntry entries[3];  // 0x89C
  uint8_t reserved8c0[16];
};
static_assert(sizeof(PchSataConfig) == 132);
static_assert(offsetof(PchSataConfig, field_850) == 0x04);
static_assert(offsetof(PchSataConfig, ports) == 0x0C);
static_assert(offsetof(PchSataConfig, field_898) == 0x4C);
static_assert(offsetof(PchSataConfig, entries) == 0x50);

struct __attribute__((packed)) PchUsb2PortConfig {
  uint32_t enable;  // bit 0
  // The bytes after this field are explicit padding, so that the four-byte array starts at 8 and
  // the next port at 16.
  uint8_t field_4;
  uint8_t reserved5[3];
  uint8_t field_8[4];
  uint8_t reserved12[4];
};
static_assert(sizeof(PchUsb2PortConfig) == 16);
static_assert(offsetof(PchUsb2PortConfig, field_4) == 4);
static_assert(offsetof(PchUsb2PortConfig, field_8) == 8);

struct __attribute__((packed)) PchUsb3PortConfig {
  // USB 3 entries have the same 16-byte stride as USB 2 entries, but no counterpart of field_8:
  // those bytes are reserved here.
  uint32_t enable;  // bit 0
  uint8_t field_4;
  uint8_t reserved5[11];
};
static_assert(sizeof(PchUsb3PortConfig) == 16);
static_assert(offsetof(PchUsb3PortConfig, field_4) == 4);

// The USB block, 432 bytes.
struct __attribute__((packed)) PchUsbConfig {
  // As in the SATA block, the noted offsets are record offsets; the block itself starts at 0x8D0.
  // The USB 2 array takes 0x100 bytes and the USB 3 array 0xA0, which puts field_a74 at 0x9D4 +
  // 0xA0.
  uint32_t controller;                       // 0x8D0
  PchUsb2PortConfig usb2[kPchMaxUsb2Ports];  // 0x8D4
  PchUsb3PortConfig usb3[kPchMaxUsb3Ports];  // 0x9D4
  uint32_t field_a74;
  uint32_t field_a78;
  uint32_t field_a7c;
};
static_assert(sizeof(PchUsbConfig) == 432);
static_assert(offsetof(PchUsbConfig, usb2) == 0x04);
static_assert(offsetof(PchUsbConfig, usb3) == 0x104);
static_assert(offsetof(PchUsbConfig, field_a74) == 0x1A4);
static_assert(offsetof(PchUsbConfig, field_a78) == 0x1A8);
static_assert(offsetof(PchUsbConfig, field_a7c) == 0x1AC);

// A legacy interrupt routing entry.
struct __attribute__((packed)) PchInterruptEntry {
  uint8_t device;
  uint8_t function;
  // The pin is one-based, as in the PCI Interrupt Pin register, where 0 means that the function
  // uses no interrupt pin. Code that indexes a table by pin must subtract 1 first.
  uint8_t pin;  // 1 = INTA .. 4 = INTD
  uint8_t irq;
};
static_assert(sizeof(PchInterruptEntry) == 4);

struct __attribute__((packed)) PchEntry8 {
  // Two bits leave room for the values 0 to 3.
  uint32_t word;  // bits 0-1
  uint32_t reserved;
};
static_assert(sizeof(PchEntry8) == 8);

// High-speed lane tuning of one SATA port (44 bytes) and one root port (64).
struct __attribute__((packed)) PchSataLaneTuning {
  // Each 6-bit value (0 to 63) has a valid bit just below it, so a real 0 can be told from a value
  // that was never set. Setting the first value to 10 means 0x4000 | (10 << 15) = 0x54000; both
  // parts have to be written together.
  uint32_t word0;  // bit 14 valid, 15-20; bit 21 valid, 22-27
  // Same scheme at the bottom of the word: a value of 10 is stored as 0x1 | (10 << 1) = 0x15.
  uint32_t word1;  // bit 0 valid, 1-6
  uint8_t reserved[36];
};
static_assert(sizeof(PchSataLaneTuning) == 44);
static_assert(offsetof(PchSataLaneTuning, word1) == 4);

struct __attribute__((packed)) PchRootPortLaneTuning {
  // Encoded like word1 of PchSataLaneTuning, but in the first word of the entry, and with a
  // 64-byte stride instead of 44.
  uint32_t word0;  // bit 0 valid, 1-6
  uint8_t reserved[60];
};
static_assert(sizeof(PchRootPortLaneTuning) == 64);

struct __attribute__((packed)) PchPolicy {
  // Since readers use fixed offsets, a new field may only take over reserved bytes of the same
  // size; inserting one would shift everything behind it.
  uint8_t revision;  // 0x000
  uint8_t field_001;
  uint16_t field_002;
  uint32_t reserved004;
  uint32_t field_008;
  uint32_t field_00c;
  uint8_t reserved010[8];
  PchRootPortConfig root_ports[kPchMaxRootPorts];  // 0x018
  PchBytePair root_port_pairs[kPchMaxRootPorts];   // 0x7E8
  uint32_t field_838;
  uint8_t reserved83c[16];
  PchSataConfig sata;  // 0x84C
  PchUsbConfig usb;    // 0x8D0
  uint8_t reserveda80[24];
  uint32_t field_a98;
  uint8_t field_a9c;
  uint8_t reserveda9d[3];
  uint32_t field_aa0;
  uint32_t field_aa4;
  uint32_t field_aa8;
  uint32_t field_aac;
  uint32_t field_ab0;
  uint32_t field_ab4;
  uint16_t field_ab8;
  uint16_t reservedaba;
  // Both LAN enable bits give 0x5. Assignment number 4 with its enable adds 0x80 | (4 << 8) =
  // 0x480, so the complete word is 0x485.
  uint32_t field_abc;  // LAN enable bits 0 and 2; bit 7 assignment enable, 8-11 number
  uint32_t reservedac0;
  uint32_t field_ac4;
  // Sixteen bits cover the whole x86 I/O port space. The system-agent block SaMiscConfig keeps its
  // SMBus base in a 32-bit field instead.
  uint16_t smbus_io_base;  // 0xAC8
  uint8_t reservedaca;
  uint8_t field_acb;
  uint8_t field_acc[4];
  uint8_t reservedad0[124];
  uint32_t field_b4c;
  uint32_t field_b50;
  uint32_t field_b54;
  uint32_t reservedb58;
  uint32_t field_b5c;
  uint32_t field_b60;
  uint32_t field_b64;
  uint32_t field_b68;
  uint32_t field_b6c;
  uint8_t reservedb70[8];
  uint32_t field_b78;
  uint32_t field_b7c;
  uint32_t field_b80;
  uint32_t field_b84;
  uint32_t field_b88;
  uint32_t field_b8c;
  uint32_t field_b90;
  uint32_t field_b94;
  uint8_t reservedb98;
  uint8_t field_b99;
  uint8_t reservedb9a[2];
  // The same option also decides field_10 of the root port entries (4 or 0), so a change in how it
  // is handled concerns both places.
  uint32_t field_b9c;  // bit 0 from "PciePwrMgmt"
  uint8_t reservedba0[24];
  uint32_t field_bb8;
  uint32_t field_bbc;
  uint32_t field_bc0;
  uint32_t reservedbc4;
  uint8_t field_bc8[12];
  uint8_t field_bd4[6];
  uint8_t field_bda;
  uint8_t field_bdb;
  uint8_t field_bdc[3];
  uint8_t reservedbdf;
  uint32_t field_be0;
  uint8_t reservedbe4[12];
  // The byte could express up to 255, but the table behind it holds 64 entries; whoever fills it
  // must stop at kPchMaxInterruptEntries.
  uint8_t interrupt_count;  // 0xBF0
  uint8_t reservedbf1[3];
  PchInterruptEntry interrupts[kPchMaxInterruptEntries];  // 0xBF4
  uint8_t field_cf4[8];
  uint8_t field_cfc;
  uint8_t field_cfd;
  uint8_t field_cfe;
  uint8_t reservedcff;
  uint32_t field_d00;
  uint32_t field_d04;
  uint32_t field_d08;
  uint32_t field_d0c;
  uint32_t field_d10;
  uint32_t field_d14;
  uint32_t reservedd18;
  uint32_t field_d1c;
  // Five entries of 8 bytes: the last starts at 0xD40 and the array ends at 0xD48.
  PchEntry8 field_d20[5];
  uint8_t reservedd48[8];
  uint32_t field_d50;
  uint32_t field_d54;
  uint32_t field_d58;
  uint32_t field_d5c;
  uint16_t field_d60;
  uint8_t field_d62[4];
  uint16_t field_d66;
  uint8_t reservedd68[4];
  // Port n is at 0xD6C + 44 * n, so port 7 starts at 0xEA0 and the array ends at 0xECC.
  PchSataLaneTuning sata_lane_tuning[kPchMaxSataPorts];  // 0xD6C
  uint8_t reservedecc[32];
  PchRootPortLaneTuning root_port_lane_tuning[kPchMaxRootPorts];  // 0xEEC
  uint8_t reserved13ec[12];
  PchBytePair pairs[5];  // 0x13F8
  uint8_t reserved140c[28];
};
// The last reserved run closes the record: 0x140C + 28 = 0x1428 = 5160. An array that grows
// without a matching cut in reserved bytes fails here.
static_assert(sizeof(PchPolicy) == 5160);
// Most names carry the field's offset, and these checks tie name and place together. When several
// fail at once, the first failing one lies closest to the change.
static_assert(offsetof(PchPolicy, field_001) == 0x001);
static_assert(offsetof(PchPolicy, field_002) == 0x002);
static_assert(offsetof(PchPolicy, field_008) == 0x008);
static_assert(offsetof(PchPolicy, field_00c) == 0x00C);
static_assert(offsetof(PchPolicy, root_ports) == 0x018);
static_assert(offsetof(PchPolicy, root_port_pairs) == 0x7E8);
static_assert(offsetof(PchPolicy, field_838) == 0x838);
static_assert(offsetof(PchPolicy, sata) == 0x84C);
static_assert(offsetof(PchPolicy, sata.ports) == 0x858);
static_assert(offsetof(PchPolicy, sata.field_898) == 0x898);
static_assert(offsetof(PchPolicy, sata.entries) == 0x89C);
static_assert(offsetof(PchPolicy, usb) == 0x8D0);
static_assert(offsetof(PchPolicy, usb.usb2) == 0x8D4);
static_assert(offsetof(PchPolicy, usb.usb3) == 0x9D4);
static_assert(offsetof(PchPolicy, usb.field_a74) == 0xA74);
static_assert(offsetof(PchPolicy, field_a98) == 0xA98);
static_assert(offsetof(PchPolicy, field_a9c) == 0xA9C);
static_assert(offsetof(PchPolicy, field_aa0) == 0xAA0);
static_assert(offsetof(PchPolicy, field_aa4) == 0xAA4);
static_assert(offsetof(PchPolicy, field_aa8) == 0xAA8);
static_assert(offsetof(PchPolicy, field_aac) == 0xAAC);
static_assert(offsetof(PchPolicy, field_ab0) == 0xAB0);
static_assert(offsetof(PchPolicy, field_ab4) == 0xAB4);
static_assert(offsetof(PchPolicy, field_ab8) == 0xAB8);
static_assert(offsetof(PchPolicy, field_abc) == 0xABC);
static_assert(offsetof(PchPolicy, field_ac4) == 0xAC4);
static_assert(offsetof(PchPolicy, smbus_io_base) == 0xAC8);
static_assert(offsetof(PchPolicy, field_acb) == 0xACB);
static_assert(offsetof(PchPolicy, field_acc) == 0xACC);
static_assert(offsetof(PchPolicy, field_b4c) == 0xB4C);
static_assert(offsetof(PchPolicy, field_b50) == 0xB50);
static_assert(offsetof(PchPolicy, field_b54) == 0xB54);
static_assert(offsetof(PchPolicy, field_b5c) == 0xB5C);
static_assert(offsetof(PchPolicy, field_b60) == 0xB60);
static_assert(offsetof(PchPolicy, field_b64) == 0xB64);
static_assert(offsetof(PchPolicy, field_b68) == 0xB68);
static_assert(offsetof(PchPolicy, field_b6c) == 0xB6C);
static_assert(offsetof(PchPolicy, field_b78) == 0xB78);
static_assert(offsetof(PchPolicy, field_b7c) == 0xB7C);
static_assert(offsetof(PchPolicy, field_b80) == 0xB80);
static_assert(offsetof(PchPolicy, field_b84) == 0xB84);
static_assert(offsetof(PchPolicy, field_b88) == 0xB88);
static_assert(offsetof(PchPolicy, field_b8c) == 0xB8C);
static_assert(offsetof(PchPolicy, field_b90) == 0xB90);
static_assert(offsetof(PchPolicy, field_b94) == 0xB94);
static_assert(offsetof(PchPolicy, field_b99) == 0xB99);
static_assert(offsetof(PchPolicy, field_b9c) == 0xB9C);
static_assert(offsetof(PchPolicy, field_bb8) == 0xBB8);
static_assert(offsetof(PchPolicy, field_bbc) == 0xBBC);
static_assert(offsetof(PchPolicy, field_bc0) == 0xBC0);
static_assert(offsetof(PchPolicy, field_bc8) == 0xBC8);
static_assert(offsetof(PchPolicy, field_bd4) == 0xBD4);
static_assert(offsetof(PchPolicy, field_bda) == 0xBDA);
static_assert(offsetof(PchPolicy, field_bdb) == 0xBDB);
static_assert(offsetof(PchPolicy, field_bdc) == 0xBDC);
static_assert(offsetof(PchPolicy, field_be0) == 0xBE0);
static_assert(offsetof(PchPolicy, interrupt_count) == 0xBF0);
static_assert(offsetof(PchPolicy, interrupts) == 0xBF4);
static_assert(offsetof(PchPolicy, field_cf4) == 0xCF4);
static_assert(offsetof(PchPolicy, field_cfc) == 0xCFC);
static_assert(offsetof(PchPolicy, field_cfd) == 0xCFD);
static_assert(offsetof(PchPolicy, field_cfe) == 0xCFE);
static_assert(offsetof(PchPolicy, field_d00) == 0xD00);
static_assert(offsetof(PchPolicy, field_d04) == 0xD04);
static_assert(offsetof(PchPolicy, field_d08) == 0xD08);
static_assert(offsetof(PchPolicy, field_d0c) == 0xD0C);
static_assert(offsetof(PchPolicy, field_d10) == 0xD10);
static_assert(offsetof(PchPolicy, field_d14) == 0xD14);
static_assert(offsetof(PchPolicy, field_d1c) == 0xD1C);
static_assert(offsetof(PchPolicy, field_d20) == 0xD20);
static_assert(offsetof(PchPolicy, field_d50) == 0xD50);
static_assert(offsetof(PchPolicy, field_d54) == 0xD54);
static_assert(offsetof(PchPolicy, field_d58) == 0xD58);
static_assert(offsetof(PchPolicy, field_d5c) == 0xD5C);
static_assert(offsetof(PchPolicy, field_d60) == 0xD60);
static_assert(offsetof(PchPolicy, field_d62) == 0xD62);
static_assert(offsetof(PchPolicy, field_d66) == 0xD66);
static_assert(offsetof(PchPolicy, sata_lane_tuning) == 0xD6C);
static_assert(offsetof(PchPolicy, root_port_lane_tuning) == 0xEEC);
static_assert(offsetof(PchPolicy, pairs) == 0x13F8);

// PchExtensionPpi, provided by another module: the module calls only the
// function at offset 0x20, with the selector 1 and two output words it does
// not use.
inline constexpr pi::Guid kPchExtensionPpiGuid = {
    0xDADE7CE3, 0x6971, 0x4B75, {0x82, 0x5E, 0x0E, 0xE0, 0xEB, 0x17, 0x72, 0x2D}};

// Declared ahead because the function type takes a pointer to the interface, while the interface
// in turn contains a member of that function type.
struct PchExtensionPpi;
using PchExtensionFn = pi::Status (*)(const PchExtensionPpi* self, pi::Uintn selector,
                                      uint32_t* out0, uint32_t* out1);
struct PchExtensionPpi {
  // Placeholders that keep configure at its offset; eight 4-byte pointers make 0x20. The assertion
  // below thus also ties this header to a target with 32-bit pointers.
  void* other[8];
  // The first argument is the interface pointer itself, so a call passes the same PPI pointer
  // through which it reached this member.
  PchExtensionFn configure;
};
static_assert(offsetof(PchExtensionPpi, configure) == 0x20);

}  // namespace premem
