// PEG and platform-feature blocks: PegConfig, blocks 2, 7, 8 and 9.
#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "policy/option_fields.h"
#include "policy/sa/sa_update.h"
#include "premem/guids.h"
#include "premem/memory_map.h"
#include "premem/platform_info.h"

namespace peim {
namespace {

constexpr uint32_t kBlock8BaseA = uint32_t(premem::kSaWindow90000.base);
constexpr uint32_t kBlock8BaseB = uint32_t(premem::kSaWindow91000.base);
constexpr uint32_t kPegBoard66Word108 = 0x01050016;
constexpr uint32_t kBlock2Word16 = 0xDF000000;

using premem::ConfigBlock9;
using premem::PegConfig;

// Block 2's word 8 (its byte at offset 10 is bits 16-23) and word 12; bit 3
// of word 8 is written after word 16.
constexpr OptionField kBlock2Word8[] = {{16, 8, 221}, {7, 2, 265}, {4, 3, 259}, {9, 7, 65}};
constexpr OptionField kBlock2Word12[] = {{0, 8, 64}};
constexpr OptionField kBlock2Word8Late[] = {{3, 1, 69}};

// Block 8's bit 1 (set anyway when the windows are unassigned).
constexpr OptionField kBlock8Word8[] = {{1, 1, 232}};

constexpr OptionField kPegWord12Bits[] = {{3, 1, 92}, {4, 1, 93}, {5, 1, 94}, {28, 1, 178}};
constexpr OptionCopy kPegCopies[] = {
    {offsetof(PegConfig, byte124), 1, 237},
    {offsetof(PegConfig, bytes20), 4, 241},
    {offsetof(PegConfig, bytes24), 4, 245},
    {offsetof(PegConfig, bytes28), 4, 249},
    {offsetof(PegConfig, bytes36), 2, 253},
    {offsetof(PegConfig, bytes86), 8, 166},
    {offsetof(PegConfig, bytes128), 3, 105},
    {offsetof(PegConfig, bytes139), 3, 192},
    {offsetof(PegConfig, bytes136), 3, 195},
    // Three 16-bit options from 198, little-endian like the words.
    {offsetof(PegConfig, words142), 6, 198},
};
static_assert(sizeof(PegConfig::words142) == 6);
// Byte 120 on the fallback board.
constexpr uint16_t kPegFallbackByte120 = 179;

// Block 7's bit 0.
constexpr OptionField kBlock7Word8[] = {{0, 1, 227}};

// Block 9: enabled by platform option 448 (bit 0); bits 1 and 2 choose which
// of two words takes its option, the other being 0; three signed words are
// -v in 16 bits when their sign option is 1.
constexpr OptionField kBlock9Enable[] = {{0, 1, 448}};
constexpr OptionField kBlock9Selects[] = {{1, 1, 432}, {2, 1, 441}};
constexpr OptionCopy kBlock9Copies[] = {{offsetof(ConfigBlock9, byte6), 1, 431},
                                        {offsetof(ConfigBlock9, byte27), 1, 440},
                                        {offsetof(ConfigBlock9, byte26), 1, 1}};
struct SignedOption {
  uint16_t value;  // 16-bit
  uint16_t sign;
};
constexpr SignedOption kBlock9Word24 = {425, 427};
constexpr SignedOption kBlock9Word12 = {433, 435};
constexpr SignedOption kBlock9Word18 = {442, 444};
// The 16-bit option of the word its select bit names.
struct SelectedOption {
  uint16_t when_set;
  uint16_t when_clear;
};
constexpr SelectedOption kBlock9Words14And16 = {436, 438};
constexpr SelectedOption kBlock9Words20And22 = {445, 447};

uint16_t Signed(OptionGroup sa, const SignedOption& option) {
  const uint16_t v = sa.At16(option.value);
  return sa.At(option.sign) == 1 ? static_cast<uint16_t>(0u - v) : v;
}

// GetVariable of a fixed-size platform variable into `buffer`.
[[nodiscard]] pi::Status ReadPlatformVariable(const pi::ReadOnlyVariable2Ppi* variables,
                                              const char16_t* name, void* buffer, uint32_t size) {
  if (variables == nullptr) return pi::EFI_NOT_FOUND;
  pi::Uintn data_size = size;
  return variables->GetVariable(variables, name, &premem::kPlatformVariableGuid, nullptr,
                                &data_size, buffer);
}

}  // namespace

void UpdateConfigBlock2(premem::ConfigBlock2* block, OptionGroup sa) {
  block->word8 = InsertOptionFields(block->word8, sa, kBlock2Word8);
  block->word12 = InsertOptionFields(0, sa, kBlock2Word12);
  block->word16 = kBlock2Word16;
  uint32_t word = InsertOptionFields(block->word8, sa, kBlock2Word8Late);
  word |= (1u << 24) | (1u << 25);
  word &= ~(1u << 26);
  block->word8 = word;
}

void UpdateConfigBlock8(premem::ConfigBlock8* block, OptionGroup sa,
                        const pi::ReadOnlyVariable2Ppi* variables) {
  uint8_t options[premem::kQuarnTechnologiesOptionsSize] = {};
  // An unreadable variable counts as byte 1 = 0, which leaves the windows
  // unassigned.
  if (ReadPlatformVariable(variables, premem::kQuarnTechnologiesOptionsVariable, options,
                           sizeof options) != pi::EFI_SUCCESS) {
    MemZero(options, sizeof options);
  }
  const bool disabled = options[1] == 0;
  uint32_t word = InsertBits(block->word8, 0, 1, disabled ? 1 : 0);
  word = InsertOptionFields(word, sa, kBlock8Word8);
  if (disabled) {
    block->window_base_12 = 0;
    block->window_base_16 = 0;
    word |= 1u << 1;
  } else {
    block->window_base_12 = kBlock8BaseA;
    block->window_base_16 = kBlock8BaseB;
  }
  block->word8 = word;
}

void UpdatePegConfig(premem::PegConfig* block, OptionGroup sa, uint16_t board_id) {
  block->word12 = InsertOptionFields(block->word12, sa, kPegWord12Bits);

  void* ppi = nullptr;
  const pi::ReadOnlyVariable2Ppi* variables = nullptr;
  if (PpiLocate(&premem::kReadOnlyVariable2PpiGuid, &ppi) == pi::EFI_SUCCESS) {
    variables = static_cast<const pi::ReadOnlyVariable2Ppi*>(ppi);
  }
  // "PciePwrMgmt" is read into a byte preset to 0xFF: only a variable that holds
  // one byte 0 turns the PEG power management off (0). A missing PPI or
  // variable, a larger variable (the read fails) and an empty one (the byte
  // keeps its 0xFF) leave it on (2).
  uint8_t power_management = 0xFF;
  const pi::Status status =
      ReadPlatformVariable(variables, premem::kPciePwrMgmtVariable, &power_management, 1);
  block->word32 = (status == pi::EFI_SUCCESS && power_management == 0) ? 0 : 2;

  CopyOptions(block, sa, kPegCopies);

  if (board_id == premem::kFallbackBoardId) {
    block->byte120 = sa.At(kPegFallbackByte120);
    block->word108 = kPegBoard66Word108;
  } else if (board_id >= 84 && board_id <= 88) {
    block->byte120 = 0;
    block->word108 = 0;
  }
  block->word116 &= ~1u;
}

void UpdateConfigBlock9(premem::ConfigBlock9* block, OptionGroup sa, OptionGroup platform,
                        bool vetoed) {
  uint32_t word = InsertOptionFields(block->word8, platform, kBlock9Enable);
  if ((word & 1) == 0 || vetoed) {
    block->byte6 = 0;
    block->word8 = word & ~0x7u;
    block->word12 = block->word14 = block->word16 = 0;
    block->word18 = block->word20 = block->word22 = block->word24 = 0;
    return;
  }
  word = InsertOptionFields(word, sa, kBlock9Selects);
  CopyOptions(block, sa, kBlock9Copies);
  block->word24 = Signed(sa, kBlock9Word24);
  block->word12 = Signed(sa, kBlock9Word12);
  block->word18 = Signed(sa, kBlock9Word18);
  const bool bit1 = (word & 2) != 0;
  block->word14 = bit1 ? sa.At16(kBlock9Words14And16.when_set) : 0;
  block->word16 = bit1 ? 0 : sa.At16(kBlock9Words14And16.when_clear);
  const bool bit2 = (word & 4) != 0;
  block->word20 = bit2 ? sa.At16(kBlock9Words20And22.when_set) : 0;
  block->word22 = bit2 ? 0 : sa.At16(kBlock9Words20And22.when_clear);
  block->word8 = word;
}

void UpdateConfigBlock7(premem::ConfigBlock7* block, OptionGroup sa) {
  block->word8 = InsertOptionFields(block->word8, sa, kBlock7Word8);
}

}  // namespace peim
