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

constexpr OptionField kPegWord12Bits[] = {{3, 1, 92}, {4, 1, 93}, {5, 1, 94}, {28, 1, 178}};

// -v in 16 bits when the sign byte is 1, else v.
uint16_t SignedOption(OptionGroup sa, uint32_t value, uint32_t sign) {
  const uint16_t v = sa.At16(value);
  return sa.At(sign) == 1 ? static_cast<uint16_t>(0u - v) : v;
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
  uint32_t word = block->word8;
  word = InsertBits(word, 16, 8, sa.At(221));  // the byte at offset 10
  word = InsertBits(word, 7, 2, sa.At(265));
  word = InsertBits(word, 4, 3, sa.At(259));
  word = InsertBits(word, 9, 7, sa.At(65));
  block->word8 = word;
  block->word12 = sa.At(64);
  block->word16 = kBlock2Word16;
  word = InsertBits(block->word8, 3, 1, sa.At(69));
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
  word = InsertBits(word, 1, 1, sa.At(232));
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
  block->byte124 = sa.At(237);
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

  for (uint32_t i = 0; i < 4; ++i) {
    block->bytes20[i] = sa.At(241 + i);
    block->bytes24[i] = sa.At(245 + i);
    block->bytes28[i] = sa.At(249 + i);
  }
  for (uint32_t i = 0; i < 2; ++i) block->bytes36[i] = sa.At(253 + i);
  for (uint32_t i = 0; i < 8; ++i) block->bytes86[i] = sa.At(166 + i);
  for (uint32_t i = 0; i < 3; ++i) block->bytes128[i] = sa.At(105 + i);
  for (uint32_t i = 0; i < 3; ++i) {
    block->bytes139[i] = sa.At(192 + i);
    block->bytes136[i] = sa.At(195 + i);
    block->words142[i] = sa.At16(198 + 2 * i);
  }

  if (board_id == premem::kFallbackBoardId) {
    block->byte120 = sa.At(179);
    block->word108 = kPegBoard66Word108;
  } else if (board_id >= 84 && board_id <= 88) {
    block->byte120 = 0;
    block->word108 = 0;
  }
  block->word116 &= ~1u;
}

void UpdateConfigBlock9(premem::ConfigBlock9* block, OptionGroup sa, OptionGroup platform,
                        bool vetoed) {
  uint32_t word = InsertBits(block->word8, 0, 1, platform.At(448));
  if ((word & 1) == 0 || vetoed) {
    block->byte6 = 0;
    block->word8 = word & ~0x7u;
    block->word12 = block->word14 = block->word16 = 0;
    block->word18 = block->word20 = block->word22 = block->word24 = 0;
    return;
  }
  block->word24 = SignedOption(sa, 425, 427);
  block->byte6 = sa.At(431);
  word = InsertBits(word, 1, 1, sa.At(432));
  const bool bit1 = (word & 2) != 0;
  block->word14 = bit1 ? sa.At16(436) : 0;
  block->word16 = bit1 ? 0 : sa.At16(438);
  block->word12 = SignedOption(sa, 433, 435);
  block->byte27 = sa.At(440);
  word = InsertBits(word, 2, 1, sa.At(441));
  const bool bit2 = (word & 4) != 0;
  block->word20 = bit2 ? sa.At16(445) : 0;
  block->word22 = bit2 ? 0 : sa.At16(447);
  block->word18 = SignedOption(sa, 442, 444);
  block->byte26 = sa.At(1);
  block->word8 = word;
}

void UpdateConfigBlock7(premem::ConfigBlock7* block, OptionGroup sa) {
  block->word8 = InsertBits(block->word8, 0, 1, sa.At(227));
}

}  // namespace peim
