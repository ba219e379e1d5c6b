// UpdateSaPolicy: the defaults of the system-agent ConfigBlockTable become the
// policy of this boot.
#include "policy/sa/sa_update.h"

#include "config/build_config.h"
#include "foundation/config_block.h"
#include "foundation/hob.h"
#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "policy/option_fields.h"
#include "policy/policy_steps.h"
#include "policy/sa/memory_requests.h"
#include "policy/sa/sa_policy.h"
#include "premem/guids.h"
#include "premem/memory_map.h"
#include "premem/platform_info.h"

namespace peim {
namespace {

// Block 0 windows, written again over their defaults.
constexpr uint32_t kRegisterWindowBase = uint32_t(premem::kSaRegisterWindow.base);
constexpr uint32_t kWindowBase20 = uint32_t(premem::kSaWindow18000.base);
constexpr uint32_t kWindowBase24 = uint32_t(premem::kSaWindow19000.base);
constexpr uint32_t kWindowBase40 = uint32_t(premem::kChipsetWindow80000.base);
constexpr uint32_t kSmbusIoBase = uint32_t(premem::kSmbusIoWindow.base);
constexpr uint32_t kMiscWord36 = 0x02000000;
constexpr uint32_t kMiscWord44Enabled = 0x00400000;
constexpr uint8_t kBlock4Byte196 = 0xAA;

// Block 4 fields copied from the options without condition. The first seven
// are filled before the custom memory values, the rest after them.
constexpr OptionCopy kBlock4EarlyCopies[] = {
    {offsetof(premem::ConfigBlock4, byte6), 1, 267},
    {offsetof(premem::ConfigBlock4, byte199), 1, 299},
    {offsetof(premem::ConfigBlock4, word206), 2, 300},
    {offsetof(premem::ConfigBlock4, byte212), 1, 216},
    {offsetof(premem::ConfigBlock4, word208), 2, 217},
    {offsetof(premem::ConfigBlock4, word210), 2, 219},
};
// Each row holds a field offset, a byte count and the first option to copy. The count follows the
// real width of the field, not its name: word200 takes four bytes, options 281 to 284, into
// offsets 200 to 203.
constexpr OptionCopy kBlock4Copies[] = {
    {offsetof(premem::ConfigBlock4, word16), 2, 270},
    {offsetof(premem::ConfigBlock4, byte56), 1, 407},
    {offsetof(premem::ConfigBlock4, byte57), 1, 408},
    {offsetof(premem::ConfigBlock4, byte65), 1, 293},
    {offsetof(premem::ConfigBlock4, byte66), 1, 295},
    {offsetof(premem::ConfigBlock4, byte67), 1, 296},
    {offsetof(premem::ConfigBlock4, byte68), 1, 297},
    {offsetof(premem::ConfigBlock4, byte89), 1, 339},
    {offsetof(premem::ConfigBlock4, word90), 2, 277},
    {offsetof(premem::ConfigBlock4, byte92), 1, 279},
    {offsetof(premem::ConfigBlock4, byte93), 1, 343},
    {offsetof(premem::ConfigBlock4, byte94), 1, 344},
    {offsetof(premem::ConfigBlock4, byte95), 1, 345},
    {offsetof(premem::ConfigBlock4, byte110), 1, 347},
    {offsetof(premem::ConfigBlock4, byte111), 1, 348},
    {offsetof(premem::ConfigBlock4, byte112), 1, 352},
    {offsetof(premem::ConfigBlock4, byte113), 1, 353},
    {offsetof(premem::ConfigBlock4, word114), 2, 350},
    {offsetof(premem::ConfigBlock4, word116), 2, 355},
    {offsetof(premem::ConfigBlock4, bytes118), 36, 357},  // 118..153
    {offsetof(premem::ConfigBlock4, word154), 2, 394},
    {offsetof(premem::ConfigBlock4, byte157), 1, 397},
    {offsetof(premem::ConfigBlock4, byte158), 1, 399},
    {offsetof(premem::ConfigBlock4, byte197), 1, 287},
    {offsetof(premem::ConfigBlock4, word200), 4, 281},
    {offsetof(premem::ConfigBlock4, word204), 2, 285},
    {offsetof(premem::ConfigBlock4, byte213), 1, 412},
    {offsetof(premem::ConfigBlock4, byte214), 1, 413},
    {offsetof(premem::ConfigBlock4, byte236), 1, 7},
    {offsetof(premem::ConfigBlock4, byte237), 1, 8},
    {offsetof(premem::ConfigBlock4, byte238), 1, 9},
    {offsetof(premem::ConfigBlock4, byte239), 1, 10},
    {offsetof(premem::ConfigBlock4, byte244), 1, 292},
};
// The 36-byte copy from option 357 on must end exactly where word154 starts. If the structure
// changes, this stops the build before the copy can run into the next field or fall short of it.
static_assert(offsetof(premem::ConfigBlock4, bytes118) + 36 ==
              offsetof(premem::ConfigBlock4, word154));

constexpr OptionField kBlock4Word52Bits[] = {
    {0, 1, 400}, {1, 1, 401}, {2, 1, 402}, {3, 1, 403}, {4, 1, 404}};
constexpr OptionField kBlock4Word60Bits[] = {{0, 1, 409}, {1, 1, 405}};
constexpr OptionField kBlock4Word84Bits[] = {{0, 1, 410}};
// Bit 13 keeps its default; option 315 is not used.
constexpr OptionField kBlock4Word72Bits[] = {
    {0, 1, 302},  {1, 1, 303},  {2, 1, 304},  {3, 1, 305},  {4, 1, 306},  {5, 1, 307},
    {6, 1, 308},  {7, 1, 309},  {8, 1, 310},  {9, 1, 311},  {10, 1, 312}, {11, 1, 313},
    {12, 1, 314}, {14, 1, 316}, {15, 1, 317}, {16, 1, 318}, {17, 1, 319}, {18, 1, 320},
    {19, 1, 321}, {20, 1, 323}, {21, 1, 324}, {22, 1, 322}, {23, 1, 325}, {24, 1, 326},
    {25, 1, 327}, {26, 1, 328}, {27, 1, 329}, {28, 1, 330}, {29, 1, 331}, {30, 1, 332},
    {31, 1, 333},
};
constexpr OptionField kBlock4Word100Bits[] = {
    {1, 1, 273},  {8, 1, 298},  {9, 1, 276},  {10, 1, 334}, {11, 1, 335}, {12, 1, 336},
    {13, 1, 337}, {14, 1, 338}, {17, 1, 342}, {18, 1, 346}, {19, 1, 349}, {20, 1, 354},
    {21, 1, 393}, {22, 1, 398}, {23, 1, 396}, {28, 1, 288}, {29, 1, 411},
};
constexpr OptionField kBlock4Word104Bits[] = {{1, 1, 415}, {2, 1, 280}, {3, 1, 340},
                                              {4, 1, 289}, {5, 1, 290}, {6, 1, 291}};

// Block 0's word 44 is enabled by SA option 231 being 1 or 295 being set.
constexpr uint16_t kMiscWord44IsOne = 231;
constexpr uint16_t kMiscWord44NonZero = 295;

// Block 0's word 56: bits 8-9 from option 229, or 230 on the 0x406E0
// processor at stepping 2, then bits 2 and 4.
constexpr uint16_t kMiscWord56Bits8To9 = 229;
constexpr uint16_t kMiscWord56Bits8To9StepB = 230;
constexpr OptionField kMiscWord56Bits[] = {{2, 1, 224}, {4, 1, 417}};
// Block 0's word 68: the refresh word of option 269.
constexpr uint16_t kMiscRefreshOption = 269;

// Block 4: bit 0 of word 8; word 12 is option 272 when platform option 448 is
// set; option 272 = 1 applies the custom memory values.
constexpr OptionField kBlock4Word8Bits[] = {{0, 1, 268}};
constexpr uint16_t kPlatformBlock9Enable = 448;
constexpr uint16_t kCustomValuesSelect = 272;
// Bit 2 of word 100 from option 274, or 275 on the early steppings.
constexpr uint16_t kBlock4Word100Bit2 = 274;
constexpr uint16_t kBlock4Word100Bit2Early = 275;
// Word 96: the frequency limit of the 32-bit option 73.
constexpr uint16_t kFrequencyLimitOption = 73;

// With the custom values: byte 80 is option 12 less 1 and byte 81 option 14
// when option 12 is set (else byte 81 is 0); bit 0 of word 100 is option 15.
constexpr uint16_t kCustomByte80 = 12;
constexpr uint16_t kCustomByte81 = 14;
constexpr OptionField kCustomWord100Bits[] = {{0, 1, 15}};

// The custom memory values: option copies when applied (each a 16-bit field
// from an 8- or 16-bit option), zero when cleared.
// Bytes: every offset and option fits (the braces refuse one that does not).
struct CustomValue {
  uint8_t offset;
  uint8_t width;  // of the field
  uint8_t option;
  uint8_t option_width;
};
constexpr CustomValue kCustomMemoryValues[] = {
    {offsetof(premem::ConfigBlock4, word18), 2, 16, 1},
    {offsetof(premem::ConfigBlock4, word20), 2, 22, 1},
    {offsetof(premem::ConfigBlock4, word26), 2, 20, 2},
    {offsetof(premem::ConfigBlock4, word28), 2, 29, 1},
    {offsetof(premem::ConfigBlock4, word30), 2, 25, 2},
    {offsetof(premem::ConfigBlock4, word32), 2, 27, 1},
    {offsetof(premem::ConfigBlock4, word34), 2, 30, 1},
    {offsetof(premem::ConfigBlock4, word36), 2, 28, 1},
    {offsetof(premem::ConfigBlock4, word40), 2, 18, 2},
    {offsetof(premem::ConfigBlock4, word42), 2, 17, 1},
    {offsetof(premem::ConfigBlock4, word44), 2, 23, 2},
    {offsetof(premem::ConfigBlock4, byte46), 1, 31, 1},
    {offsetof(premem::ConfigBlock4, word50), 2, 3, 2},
};

// The blocks, in the order the update looks them up.
constexpr uint16_t kBlockLookupOrder[] = {0, 2, 4, 1, 9, 5, 8, 7};

// Works as all or nothing: the caller's structure is filled after the last lookup has succeeded,
// and nothing in the table is written here. The ids index found directly, so an id of 10 or more
// would need a larger array. Blocks 3 and 6 are not looked up, and a table without them still
// passes.
bool FindBlocks(void* table, SaBlocks* blocks) {
  void* found[10] = {};
  for (uint16_t id : kBlockLookupOrder) {
    if (GetConfigBlock(table, id, &found[id]) != pi::EFI_SUCCESS) return false;
  }
  blocks->misc = static_cast<premem::SaMiscConfig*>(found[premem::kSaMiscConfigId]);
  blocks->peg = static_cast<premem::PegConfig*>(found[premem::kPegConfigId]);
  blocks->block2 = static_cast<premem::ConfigBlock2*>(found[premem::kConfigBlock2Id]);
  blocks->block4 = static_cast<premem::ConfigBlock4*>(found[premem::kConfigBlock4Id]);
  blocks->services =
      static_cast<premem::MemoryInitServiceTable*>(found[premem::kMemoryInitServiceTableId]);
  blocks->block7 = static_cast<premem::ConfigBlock7*>(found[premem::kConfigBlock7Id]);
  blocks->block8 = static_cast<premem::ConfigBlock8*>(found[premem::kConfigBlock8Id]);
  blocks->block9 = static_cast<premem::ConfigBlock9*>(found[premem::kConfigBlock9Id]);
  return true;
}

// Pointers in the policy are 32-bit addresses.
uint32_t Address32(const void* pointer) {
  // The upper half of a 64-bit address is dropped, so the stored value leads back to the data only
  // if the buffer lies below 4 GiB.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Runs without a known board, so it can fill peg_data even when the other PEG fields keep their
// defaults. Only the addresses of the two copies are handed over, not their lengths.
void ReadMemoryVariables(const pi::ReadOnlyVariable2Ppi* variables, const SaBlocks& blocks) {
  void* data = nullptr;
  if (ReadWholeVariable(variables, premem::kMemoryConfigVariable,
                        &premem::kMemoryConfigVariableGuid, &data)) {
    blocks.misc->memory_config_data = Address32(data);
  }
  data = nullptr;
  if (ReadWholeVariable(variables, premem::kSaPegDataVariable, &premem::kSaPegDataVariableGuid,
                        &data)) {
    blocks.peg->peg_data = Address32(data);
  }
  if (variables == nullptr) return;
  // A shorter variable leaves the words past its end at zero.
  uint32_t words[premem::kS3MemoryVariableSize / 4] = {};
  // The buffer holds six words. A longer variable makes GetVariable fail, and the five words in
  // block 0 then keep their defaults, just as they do when the variable is absent.
  pi::Uintn size = sizeof words;
  if (variables->GetVariable(variables, premem::kS3MemoryVariable, &premem::kS3MemoryVariableGuid,
                             nullptr, &size, words) != pi::EFI_SUCCESS) {
    return;
  }
  // The order changes and the fourth word is dropped: a variable holding 1, 2, 3, 4, 5, 6 is
  // stored as 1, 2, 5, 6, 3 at offsets 72 to 91.
  const uint32_t kept[5] = {words[0], words[1], words[4], words[5], words[2]};
  MemCopy(blocks.misc->s3_memory, kept, sizeof kept);
}

void SetMiscWindows(premem::SaMiscConfig* misc, OptionGroup sa) {
  misc->word56 |= 1u << 7;
  misc->byte48 = 0;
  if (sa.At(kMiscWord44IsOne) == 1 || sa.At(kMiscWord44NonZero) != 0) {
    misc->word44 = kMiscWord44Enabled;
  }
  misc->register_window_base = kRegisterWindowBase;
  misc->window_base_20 = kWindowBase20;
  misc->window_base_24 = kWindowBase24;
  misc->window_base_40 = kWindowBase40;
  misc->smbus_io_base = kSmbusIoBase;
  misc->word36 = kMiscWord36;
}

void ApplyCustomMemoryValues(premem::ConfigBlock4* block, OptionGroup sa) {
  uint8_t* base = reinterpret_cast<uint8_t*>(block);
  for (const CustomValue& v : kCustomMemoryValues) {
    MemZero(base + v.offset, v.width);
    MemCopy(base + v.offset, sa.bytes + v.option, v.option_width);
  }
  const uint8_t option12 = sa.At(kCustomByte80);
  if (option12 != 0) {
    block->byte80 = static_cast<uint8_t>(option12 - 1);
    block->byte81 = sa.At(kCustomByte81);
  } else {
    block->byte81 = 0;
  }
  block->word100 = InsertOptionFields(block->word100, sa, kCustomWord100Bits);
}

// Undoes defaults for the same fields that ApplyCustomMemoryValues fills, by walking the same
// list. byte80 is left as it is on purpose of the data layout here: the clearing path writes
// byte81 and bit 0 of word100, and nothing at offset 80.
void ClearCustomMemoryValues(premem::ConfigBlock4* block) {
  uint8_t* base = reinterpret_cast<uint8_t*>(block);
  for (const CustomValue& v : kCustomMemoryValues) MemZero(base + v.offset, v.width);
  block->byte81 = 0;
  block->word100 &= ~1u;
}

void UpdateBlock4(premem::ConfigBlock4* block, const SaUpdateInputs& in, uint32_t signature,
                  uint32_t stepping) {
  const bool early_stepping = (signature == kCpuSignature406E0 && stepping < 2) ||
                              (signature == kCpuSignature506E0 && stepping < 1);
  block->word100 =
      InsertBits(block->word100, 2, 1,
                 in.sa.At(early_stepping ? kBlock4Word100Bit2Early : kBlock4Word100Bit2));
  block->byte64 = MemoryModeSelector(in.memory_mode);
  block->word96 = MemoryFrequencyLimit(in.sa.At32(kFrequencyLimitOption));
  CopyOptions(block, in.sa, kBlock4Copies);
  block->word52 = InsertOptionFields(block->word52, in.sa, kBlock4Word52Bits);
  block->word60 = InsertOptionFields(block->word60, in.sa, kBlock4Word60Bits);
  block->word72 = InsertOptionFields(block->word72, in.sa, kBlock4Word72Bits);
  block->word84 = InsertOptionFields(block->word84, in.sa, kBlock4Word84Bits);
  block->word100 = InsertOptionFields(block->word100, in.sa, kBlock4Word100Bits);
  block->word104 = InsertOptionFields(block->word104, in.sa, kBlock4Word104Bits);
}

void UpdateMiscWord56(premem::SaMiscConfig* misc, OptionGroup sa, uint32_t signature,
                      uint32_t stepping) {
  const bool b_stepping = signature == kCpuSignature406E0 && stepping == 2;
  const uint32_t word = InsertBits(
      misc->word56, 8, 2, sa.At(b_stepping ? kMiscWord56Bits8To9StepB : kMiscWord56Bits8To9));
  misc->word56 = InsertOptionFields(word, sa, kMiscWord56Bits);
}

// Steps that depend on the board and the options; they run only once the
// board is known.
void UpdateFromBoard(const SaBlocks& blocks, const SaUpdateInputs& in, uint16_t board_id,
                     const pi::ReadOnlyVariable2Ppi* variables,
                     const premem::SettingsGuardPpi* guard, uint32_t signature, uint32_t stepping) {
  ApplyBoardMemoryDown(board_id, blocks);
  blocks.block4->byte196 = kBlock4Byte196;

  UpdateConfigBlock2(blocks.block2, in.sa);
  UpdateConfigBlock8(blocks.block8, in.sa, variables);
  UpdatePegConfig(blocks.peg, in.sa, board_id);

  premem::ConfigBlock4* block4 = blocks.block4;
  CopyOptions(block4, in.sa, kBlock4EarlyCopies);
  block4->word8 = InsertOptionFields(block4->word8, in.sa, kBlock4Word8Bits);
  block4->word12 = in.platform.At(kPlatformBlock9Enable) != 0 ? in.sa.At(kCustomValuesSelect) : 0;

  const bool vetoed = guard != nullptr && guard->GuardCheck() != 0;
  if (in.sa.At(kCustomValuesSelect) == 1 && !vetoed) {
    // The guard is told the custom values go in; its answer changes nothing.
    if (guard != nullptr) (void)guard->GuardStart(premem::kGuardStartArgument);
    ApplyCustomMemoryValues(block4, in.sa);
  } else {
    ClearCustomMemoryValues(block4);
  }

  UpdateBlock4(block4, in, signature, stepping);
  blocks.misc->word68 = MemoryRefreshWord(in.sa.At(kMiscRefreshOption));

  UpdateConfigBlock9(blocks.block9, in.sa, in.platform, vetoed);
  UpdateConfigBlock7(blocks.block7, in.sa);
  UpdateMiscWord56(blocks.misc, in.sa, signature, stepping);
}

}  // namespace

bool ReadWholeVariable(const pi::ReadOnlyVariable2Ppi* variables, const char16_t* name,
                       const pi::Guid* vendor, void** data) {
  if (variables == nullptr) return false;
  pi::Uintn size = 0;
  void* buffer = nullptr;
  // The first call passes no buffer and size zero, so for a variable with data it only reports the
  // size needed. A success here means there is no data, and the caller gets true with a null
  // pointer.
  pi::Status status = variables->GetVariable(variables, name, vendor, nullptr, &size, nullptr);
  if (status == pi::EFI_BUFFER_TOO_SMALL) {
    buffer = PoolAllocate(size);
    if (buffer == nullptr) return false;
    status = variables->GetVariable(variables, name, vendor, nullptr, &size, buffer);
  }
  // Covers an absent variable as well as a failed second read. The caller's pointer is set only
  // past this point.
  if (status != pi::EFI_SUCCESS) return false;
  *data = buffer;
  return true;
}

// Matches whole constants, not single bits, so 0x80000001 and 0x80080006 both give 3.
uint8_t MemoryModeSelector(uint32_t constant) {
  if (constant == 0) return 0;
  if (constant == 0x80000000) return 1;
  if (constant == 0x80000002) return 2;
  return 3;
}

// The limits are applied before rounding. The upper limit is itself a multiple of the step, so
// rounding up cannot pass it: 34001 gives 340010000, which is cut to 340000000 and stays there.
uint32_t MemoryFrequencyLimit(uint32_t option73) {
  constexpr uint32_t kLowest = 100000000;
  constexpr uint32_t kHighest = 340000000;
  constexpr uint32_t kStep = 1000000;
  uint32_t value = option73 * 10000u;  // wraps modulo 2^32
  if (value < kLowest) value = kLowest;
  if (value > kHighest) value = kHighest;
  const uint32_t remainder = value % kStep;
  // Rounds up to the next full step: option 10050 gives 100500000, the remainder is 500000, and
  // the result is 101000000.
  return remainder == 0 ? value : value + (kStep - remainder);
}

// Options 1 to 11 count down from 0xC00 to 0x200 in steps of 0x100. Larger values fall back to
// 0x400, the same result as option 9.
uint16_t MemoryRefreshWord(uint8_t option269) {
  if (option269 == 0) return 0;
  if (option269 > 11) return 0x400;
  return static_cast<uint16_t>((13 - option269) * 0x100);
}

SaUpdateInputs BuiltInSaInputs() {
  SaUpdateInputs inputs;
  inputs.sa.bytes = ActiveSaOptions();
  inputs.platform.bytes = ActivePlatformOptions();
  inputs.memory_mode = kSaMemoryModeConstant;
  return inputs;
}

namespace {

// Inlined into both entries: the image's update, over its constant options,
// then folds each row into constant stores and one and/or per word.
[[gnu::always_inline]] inline pi::Status UpdateSaTable(void* table, const SaUpdateInputs& inputs) {
  const uint32_t signature = GetCpuSignature();
  const uint32_t stepping = GetCpuStepping();
  SaBlocks blocks;
  if (!FindBlocks(table, &blocks)) return pi::EFI_SUCCESS;

  void* ppi = nullptr;
  const pi::ReadOnlyVariable2Ppi* variables = nullptr;
  if (PpiLocate(&premem::kReadOnlyVariable2PpiGuid, &ppi) == pi::EFI_SUCCESS) {
    variables = static_cast<const pi::ReadOnlyVariable2Ppi*>(ppi);
  }
  const premem::SettingsGuardPpi* guard = nullptr;
  if (PpiLocate(&premem::kSettingsGuardPpiGuid, &ppi) == pi::EFI_SUCCESS) {
    guard = static_cast<const premem::SettingsGuardPpi*>(ppi);
  }

  ReadMemoryVariables(variables, blocks);
  SetMiscWindows(blocks.misc, inputs.sa);
  blocks.services->flags =
      InsertBits(blocks.services->flags, 0, 1, TakeMemoryClearRequest() ? 1 : 0);

  void* info = nullptr;
  if (FindPlatformInfo(&info) == pi::EFI_SUCCESS) {
    const uint16_t board_id = static_cast<const premem::PlatformInfoRecord*>(info)->board_id;
    UpdateFromBoard(blocks, inputs, board_id, variables, guard, signature, stepping);
  }

  blocks.services->reserve_size = PublishMemoryTypeInformation(variables);
  PublishGraphicsPresence();
  return pi::EFI_SUCCESS;
}

}  // namespace

pi::Status UpdateSaPolicyWith(void* table, const SaUpdateInputs& inputs) {
  return UpdateSaTable(table, inputs);
}

pi::Status UpdateSaPolicy(void* table) { return UpdateSaTable(table, BuiltInSaInputs()); }

}  // namespace peim
