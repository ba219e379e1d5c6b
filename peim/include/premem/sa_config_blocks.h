// The blocks of the system-agent ConfigBlockTable (the interface of
// SaPolicyPpi). Every block opens with a ConfigBlockHeader and keeps its
// fields at fixed byte offsets from the block start, header included, with no
// padding: code outside the module reads them there. Fields whose role is
// fixed only by that code are named after their offset. Gaps are reserved
// and zero unless a later step of the policy update names them.
// Block 5, the memory-init service table, is in premem/meminit_services.h.
#pragma once

#include "pi/pi_types.h"
#include "premem/config_block.h"

namespace premem {

// The fixed underlying type makes an id two bytes wide. The values are explicit because an id
// identifies a block to outside readers: an existing one must not be renumbered when a block is
// added.
enum SaConfigBlockId : uint16_t {
  kSaMiscConfigId = 0,
  kPegConfigId = 1,
  kConfigBlock2Id = 2,
  kConfigBlock3Id = 3,
  kConfigBlock4Id = 4,
  kMemoryInitServiceTableId = 5,
  kConfigBlock6Id = 6,
  kConfigBlock7Id = 7,
  kConfigBlock8Id = 8,
  kConfigBlock9Id = 9,
};

// Block 0, revision 2.
struct __attribute__((packed)) SaMiscConfig {
  ConfigBlockHeader header;
  uint8_t spd_addresses[4];  // 6: SMBus addresses of the SPD EEPROMs
  uint8_t reserved10[2];
  uint32_t memory_config_data;    // 12: pool copy of the "MemoryConfig" variable, or 0
  uint32_t register_window_base;  // 16: 32 KiB register window, 0xFED10000
  uint32_t window_base_20;        // 20: 0xFED18000
  uint32_t window_base_24;        // 24: 0xFED19000
  uint32_t smbus_io_base;         // 28: 0xEFA0
  uint32_t window_base_32;        // 32: 0xFED84000
  uint32_t word36;                // 36
  uint32_t window_base_40;        // 40: 0xFED80000
  uint32_t word44;                // 44
  uint8_t byte48;                 // 48
  uint8_t reserved49[3];
  uint16_t word52;  // 52: 300
  uint16_t word54;  // 54: 100
  uint32_t word56;  // 56: bits 8-9 from the processor
  uint8_t byte60;   // 60: 1
  uint8_t reserved61[3];
  uint32_t word64;  // 64: 0x20158086
  uint16_t word68;  // 68: from the memory-speed option
  uint8_t reserved70[2];
  // 72..91: words 0, 1, 4, 5 and 2 of "S3MemoryVariable", in that order.
  uint32_t s3_memory[5];
  uint32_t word92;  // 92: 0x80000000
  uint32_t word96;  // 96: 0xC0000000
  uint8_t reserved100;
};
static_assert(sizeof(SaMiscConfig) == 101);
static_assert(offsetof(SaMiscConfig, spd_addresses) == 6);
static_assert(offsetof(SaMiscConfig, memory_config_data) == 12);
static_assert(offsetof(SaMiscConfig, register_window_base) == 16);
static_assert(offsetof(SaMiscConfig, window_base_20) == 20);
static_assert(offsetof(SaMiscConfig, window_base_24) == 24);
static_assert(offsetof(SaMiscConfig, smbus_io_base) == 28);
static_assert(offsetof(SaMiscConfig, window_base_32) == 32);
static_assert(offsetof(SaMiscConfig, word36) == 36);
static_assert(offsetof(SaMiscConfig, window_base_40) == 40);
static_assert(offsetof(SaMiscConfig, word44) == 44);
static_assert(offsetof(SaMiscConfig, byte48) == 48);
static_assert(offsetof(SaMiscConfig, word52) == 52);
static_assert(offsetof(SaMiscConfig, word54) == 54);
static_assert(offsetof(SaMiscConfig, word56) == 56);
static_assert(offsetof(SaMiscConfig, byte60) == 60);
static_assert(offsetof(SaMiscConfig, word64) == 64);
static_assert(offsetof(SaMiscConfig, word68) == 68);
static_assert(offsetof(SaMiscConfig, s3_memory) == 72);
static_assert(offsetof(SaMiscConfig, word92) == 92);
static_assert(offsetof(SaMiscConfig, word96) == 96);

// Block 1, revision 5.
struct __attribute__((packed)) PegConfig {
  ConfigBlockHeader header;
  uint8_t reserved6[2];
  uint32_t word8;   // 8
  uint32_t word12;  // 12
  uint8_t reserved16[4];
  uint8_t bytes20[4];   // 20..23: 4 each
  uint8_t bytes24[4];   // 24..27: 7 each
  uint8_t bytes28[4];   // 28..31: 2 each
  uint32_t word32;      // 32: 2
  uint8_t bytes36[2];   // 36..37: 3 each
  uint8_t bytes38[16];  // 38..53: 7 each
  uint8_t bytes54[16];  // 54..69: 7 each
  uint8_t bytes70[16];  // 70..85: 2 each
  uint8_t bytes86[8];   // 86..93
  uint16_t word94;      // 94: 3000
  uint16_t word96;      // 96: 2
  uint16_t word98;      // 98: 10000
  uint16_t word100;     // 100: 2
  uint8_t reserved102[2];
  uint32_t peg_data;       // 104: pool copy of the "SaPegData" variable, or 0
  uint32_t word108;        // 108: 0x01050016
  uint8_t reserved112[4];  // 112..115
  uint32_t word116;        // 116
  uint8_t byte120;         // 120: 1
  uint8_t reserved121[3];
  uint8_t byte124;  // 124: 1
  uint8_t reserved125[3];
  uint8_t bytes128[3];  // 128..130: 1 each
  uint8_t bytes131[3];  // 131..133: 0xFF each
  uint8_t reserved134[2];
  uint8_t bytes136[3];   // 136..138: 75 each
  uint8_t bytes139[3];   // 139..141
  uint16_t words142[3];  // 142, 144, 146: 1, 2, 3
};
static_assert(sizeof(PegConfig) == 148);
static_assert(offsetof(PegConfig, word8) == 8);
static_assert(offsetof(PegConfig, word12) == 12);
static_assert(offsetof(PegConfig, bytes20) == 20);
static_assert(offsetof(PegConfig, bytes24) == 24);
static_assert(offsetof(PegConfig, bytes28) == 28);
static_assert(offsetof(PegConfig, word32) == 32);
static_assert(offsetof(PegConfig, bytes36) == 36);
static_assert(offsetof(PegConfig, bytes38) == 38);
static_assert(offsetof(PegConfig, bytes54) == 54);
static_assert(offsetof(PegConfig, bytes70) == 70);
static_assert(offsetof(PegConfig, bytes86) == 86);
static_assert(offsetof(PegConfig, word94) == 94);
static_assert(offsetof(PegConfig, word96) == 96);
static_assert(offsetof(PegConfig, word98) == 98);
static_assert(offsetof(PegConfig, word100) == 100);
static_assert(offsetof(PegConfig, peg_data) == 104);
static_assert(offsetof(PegConfig, word108) == 108);
static_assert(offsetof(PegConfig, word116) == 116);
static_assert(offsetof(PegConfig, byte120) == 120);
static_assert(offsetof(PegConfig, byte124) == 124);
static_assert(offsetof(PegConfig, bytes128) == 128);
static_assert(offsetof(PegConfig, bytes131) == 131);
static_assert(offsetof(PegConfig, bytes136) == 136);
static_assert(offsetof(PegConfig, bytes139) == 139);
static_assert(offsetof(PegConfig, words142) == 142);

// Block 2, revision 4.
struct __attribute__((packed)) ConfigBlock2 {
  ConfigBlockHeader header;
  uint8_t reserved6[2];
  uint32_t word8;   // 8: 0x1301033F (its byte 10 is bits 16-23)
  uint16_t word12;  // 12: 3
  uint8_t reserved14[2];
  uint32_t word16;  // 16: 0xDF000000
  uint8_t reserved20[12];
  uint32_t word32;  // 32: 0xC0000000
  uint8_t byte36;   // 36: 14
  uint8_t reserved37[3];
};
static_assert(sizeof(ConfigBlock2) == 40);
static_assert(offsetof(ConfigBlock2, word8) == 8);
static_assert(offsetof(ConfigBlock2, word12) == 12);
static_assert(offsetof(ConfigBlock2, word16) == 16);
static_assert(offsetof(ConfigBlock2, word32) == 32);
static_assert(offsetof(ConfigBlock2, byte36) == 36);

// Block 3, revision 2: all zero in this build.
struct __attribute__((packed)) ConfigBlock3 {
  ConfigBlockHeader header;
  uint8_t reserved6[62];
  uint32_t word68;  // 68: 0
  uint8_t reserved72[20];
  uint32_t word92;  // 92: 0
  uint8_t reserved96[20];
  uint32_t word116;  // 116: 0
  uint8_t reserved120[20];
};
static_assert(sizeof(ConfigBlock3) == 140);
static_assert(offsetof(ConfigBlock3, word68) == 68);
static_assert(offsetof(ConfigBlock3, word92) == 92);
static_assert(offsetof(ConfigBlock3, word116) == 116);

// Block 4, revision 9.
struct __attribute__((packed)) ConfigBlock4 {
  ConfigBlockHeader header;
  uint8_t byte6;  // 6
  uint8_t reserved7;
  uint32_t word8;   // 8: bit 0
  uint32_t word12;  // 12
  uint16_t word16;  // 16
  // 18..51: the custom memory values (applied only when the options ask for
  // them and the settings guard allows it; else zero).
  uint16_t word18;        // 18
  uint16_t word20;        // 20
  uint8_t reserved22[4];  // 22..25
  uint16_t word26;        // 26
  uint16_t word28;        // 28
  uint16_t word30;        // 30
  uint16_t word32;        // 32
  uint16_t word34;        // 34
  uint16_t word36;        // 36
  uint8_t reserved38[2];
  uint16_t word40;        // 40
  uint16_t word42;        // 42
  uint16_t word44;        // 44
  uint8_t byte46;         // 46
  uint8_t reserved47[3];  // 47..49
  uint16_t word50;        // 50
  uint32_t word52;        // 52: bit 0
  uint8_t byte56;         // 56
  uint8_t byte57;         // 57
  uint8_t reserved58[2];
  uint32_t word60;  // 60: bits 0 and 1
  uint8_t byte64;   // 64
  uint8_t byte65;   // 65: 1
  uint8_t byte66;   // 66
  uint8_t byte67;   // 67: 4
  uint8_t byte68;   // 68: 12
  uint8_t reserved69[3];
  uint32_t word72;        // 72: 0x73FFDFFE
  uint8_t reserved76[4];  // 76..79
  uint8_t byte80;         // 80
  uint8_t byte81;         // 81
  uint8_t reserved82[2];
  uint32_t word84;   // 84
  uint8_t byte88;    // 88: 7
  uint8_t byte89;    // 89
  uint16_t word90;   // 90: 0x30C8
  uint8_t byte92;    // 92: 2
  uint8_t byte93;    // 93: 3
  uint8_t byte94;    // 94
  uint8_t byte95;    // 95
  uint32_t word96;   // 96: 100000000
  uint32_t word100;  // 100: 0xA3606230 plus processor and host bridge bits
  uint32_t word104;  // 104: 0x5C
  uint8_t byte108;   // 108: 0xFF
  uint8_t reserved109;
  uint8_t byte110;       // 110
  uint8_t byte111;       // 111
  uint8_t byte112;       // 112
  uint8_t byte113;       // 113
  uint16_t word114;      // 114
  uint16_t word116;      // 116
  uint8_t bytes118[16];  // 118..133: 0xFF each
  uint8_t bytes134[20];  // 134..153
  uint16_t word154;      // 154: 0x200
  uint8_t reserved156;
  uint8_t byte157;            // 157: 0x30
  uint8_t byte158;            // 158: 0x40
  uint8_t reserved159[33];    // 159..191
  uint16_t pci_address_port;  // 192: 0x0CF8
  uint16_t pci_data_port;     // 194: 0x0CFC
  uint8_t byte196;            // 196: 0xAA
  uint8_t byte197;            // 197: 7
  uint8_t byte198;            // 198
  uint8_t byte199;            // 199: 3
  uint32_t word200;           // 200: 800
  uint16_t word204;           // 204: 0x118
  uint16_t word206;           // 206
  uint16_t word208;           // 208: 26
  uint16_t word210;           // 210: 11
  uint8_t byte212;            // 212
  uint8_t byte213;            // 213
  uint8_t byte214;            // 214: 11
  uint8_t reserved215[21];    // 215..235
  uint8_t byte236;            // 236
  uint8_t byte237;            // 237: 1
  uint8_t byte238;            // 238: 2
  uint8_t byte239;            // 239: 2
  uint8_t reserved240[4];
  uint8_t byte244;  // 244: 1
  uint8_t reserved245[3];
};
static_assert(sizeof(ConfigBlock4) == 248);
static_assert(offsetof(ConfigBlock4, byte6) == 6);
static_assert(offsetof(ConfigBlock4, word8) == 8);
static_assert(offsetof(ConfigBlock4, word12) == 12);
static_assert(offsetof(ConfigBlock4, word16) == 16);
static_assert(offsetof(ConfigBlock4, word18) == 18);
static_assert(offsetof(ConfigBlock4, word20) == 20);
static_assert(offsetof(ConfigBlock4, word26) == 26);
static_assert(offsetof(ConfigBlock4, word28) == 28);
static_assert(offsetof(ConfigBlock4, word30) == 30);
static_assert(offsetof(ConfigBlock4, word32) == 32);
static_assert(offsetof(ConfigBlock4, word34) == 34);
static_assert(offsetof(ConfigBlock4, word36) == 36);
static_assert(offsetof(ConfigBlock4, word40) == 40);
static_assert(offsetof(ConfigBlock4, word42) == 42);
static_assert(offsetof(ConfigBlock4, word44) == 44);
static_assert(offsetof(ConfigBlock4, byte46) == 46);
static_assert(offsetof(ConfigBlock4, word50) == 50);
static_assert(offsetof(ConfigBlock4, word52) == 52);
static_assert(offsetof(ConfigBlock4, byte56) == 56);
static_assert(offsetof(ConfigBlock4, byte57) == 57);
static_assert(offsetof(ConfigBlock4, word60) == 60);
static_assert(offsetof(ConfigBlock4, byte64) == 64);
static_assert(offsetof(ConfigBlock4, byte65) == 65);
static_assert(offsetof(ConfigBlock4, byte66) == 66);
static_assert(offsetof(ConfigBlock4, byte67) == 67);
static_assert(offsetof(ConfigBlock4, byte68) == 68);
static_assert(offsetof(ConfigBlock4, word72) == 72);
static_assert(offsetof(ConfigBlock4, byte80) == 80);
static_assert(offsetof(ConfigBlock4, byte81) == 81);
static_assert(offsetof(ConfigBlock4, word84) == 84);
static_assert(offsetof(ConfigBlock4, byte88) == 88);
static_assert(offsetof(ConfigBlock4, byte89) == 89);
static_assert(offsetof(ConfigBlock4, word90) == 90);
static_assert(offsetof(ConfigBlock4, byte92) == 92);
static_assert(offsetof(ConfigBlock4, byte93) == 93);
static_assert(offsetof(ConfigBlock4, byte94) == 94);
static_assert(offsetof(ConfigBlock4, byte95) == 95);
static_assert(offsetof(ConfigBlock4, word96) == 96);
static_assert(offsetof(ConfigBlock4, word100) == 100);
static_assert(offsetof(ConfigBlock4, word104) == 104);
static_assert(offsetof(ConfigBlock4, byte108) == 108);
static_assert(offsetof(ConfigBlock4, byte110) == 110);
static_assert(offsetof(ConfigBlock4, byte111) == 111);
static_assert(offsetof(ConfigBlock4, byte112) == 112);
static_assert(offsetof(ConfigBlock4, byte113) == 113);
static_assert(offsetof(ConfigBlock4, word114) == 114);
static_assert(offsetof(ConfigBlock4, word116) == 116);
static_assert(offsetof(ConfigBlock4, bytes118) == 118);
static_assert(offsetof(ConfigBlock4, bytes134) == 134);
static_assert(offsetof(ConfigBlock4, word154) == 154);
static_assert(offsetof(ConfigBlock4, byte157) == 157);
static_assert(offsetof(ConfigBlock4, byte158) == 158);
static_assert(offsetof(ConfigBlock4, pci_address_port) == 192);
static_assert(offsetof(ConfigBlock4, pci_data_port) == 194);
static_assert(offsetof(ConfigBlock4, byte196) == 196);
static_assert(offsetof(ConfigBlock4, byte197) == 197);
static_assert(offsetof(ConfigBlock4, byte198) == 198);
static_assert(offsetof(ConfigBlock4, byte199) == 199);
static_assert(offsetof(ConfigBlock4, word200) == 200);
static_assert(offsetof(ConfigBlock4, word204) == 204);
static_assert(offsetof(ConfigBlock4, word206) == 206);
static_assert(offsetof(ConfigBlock4, word208) == 208);
static_assert(offsetof(ConfigBlock4, word210) == 210);
static_assert(offsetof(ConfigBlock4, byte212) == 212);
static_assert(offsetof(ConfigBlock4, byte213) == 213);
static_assert(offsetof(ConfigBlock4, byte214) == 214);
static_assert(offsetof(ConfigBlock4, byte236) == 236);
static_assert(offsetof(ConfigBlock4, byte237) == 237);
static_assert(offsetof(ConfigBlock4, byte238) == 238);
static_assert(offsetof(ConfigBlock4, byte239) == 239);
static_assert(offsetof(ConfigBlock4, byte244) == 244);

// Blocks 6 and 7, revision 1.
struct __attribute__((packed)) ConfigBlock6 {
  ConfigBlockHeader header;
  uint8_t reserved6[2];
  uint32_t word8;  // 8: bit 0
};
static_assert(sizeof(ConfigBlock6) == 12);
static_assert(offsetof(ConfigBlock6, word8) == 8);

struct __attribute__((packed)) ConfigBlock7 {
  ConfigBlockHeader header;
  uint8_t reserved6[2];
  uint32_t word8;  // 8: bit 0
};
static_assert(sizeof(ConfigBlock7) == 12);
static_assert(offsetof(ConfigBlock7, word8) == 8);

// Block 8, revision 1.
struct __attribute__((packed)) ConfigBlock8 {
  ConfigBlockHeader header;
  uint8_t reserved6[2];
  uint32_t word8;           // 8: 0
  uint32_t window_base_12;  // 12: 0xFED90000
  uint32_t window_base_16;  // 16: 0xFED91000
};
static_assert(sizeof(ConfigBlock8) == 20);
static_assert(offsetof(ConfigBlock8, word8) == 8);
static_assert(offsetof(ConfigBlock8, window_base_12) == 12);
static_assert(offsetof(ConfigBlock8, window_base_16) == 16);

// Block 9, revision 1: no defaults, filled from the configuration when enabled.
struct __attribute__((packed)) ConfigBlock9 {
  ConfigBlockHeader header;
  uint8_t byte6;  // 6
  uint8_t reserved7;
  uint32_t word8;   // 8: bit 0 enabled; bits 1 and 2 select 14/16 and 20/22
  uint16_t word12;  // 12: signed
  uint16_t word14;  // 14
  uint16_t word16;  // 16
  uint16_t word18;  // 18: signed
  uint16_t word20;  // 20
  uint16_t word22;  // 22
  uint16_t word24;  // 24: signed
  uint8_t byte26;   // 26
  uint8_t byte27;   // 27
};
static_assert(sizeof(ConfigBlock9) == 28);
static_assert(offsetof(ConfigBlock9, byte6) == 6);
static_assert(offsetof(ConfigBlock9, word8) == 8);
static_assert(offsetof(ConfigBlock9, word12) == 12);
static_assert(offsetof(ConfigBlock9, word14) == 14);
static_assert(offsetof(ConfigBlock9, word16) == 16);
static_assert(offsetof(ConfigBlock9, word18) == 18);
static_assert(offsetof(ConfigBlock9, word20) == 20);
static_assert(offsetof(ConfigBlock9, word22) == 22);
static_assert(offsetof(ConfigBlock9, word24) == 24);
static_assert(offsetof(ConfigBlock9, byte26) == 26);
static_assert(offsetof(ConfigBlock9, byte27) == 27);

}  // namespace premem
