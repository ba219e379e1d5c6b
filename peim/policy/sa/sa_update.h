// The update of the system-agent ConfigBlockTable from the compiled-in
// options, the variables, the board and the processor, and the steps it is
// made of. UpdateSaPolicy (policy_steps.h) runs it on the built-in options.
#pragma once

#include <stdint.h>

#include "config/sa_options.h"
#include "pi/pi_types.h"
#include "premem/meminit_services.h"
#include "premem/sa_config_blocks.h"
#include "premem/sa_inputs.h"
#include "premem/variable_ppi.h"

namespace peim {

// What the update reads besides the variables and the hardware.
struct SaUpdateInputs {
  OptionGroup sa;        // SaOptions
  OptionGroup platform;  // PlatformOptions
  // Compiled-in memory-mode constant behind block 4 offset 64.
  uint32_t memory_mode;
};

// The inputs of this build.
SaUpdateInputs BuiltInSaInputs();

// Updates a table made by CreateSaPolicy. Always EFI_SUCCESS; a table that
// lacks one of the blocks the update needs is left unchanged.
[[nodiscard]] pi::Status UpdateSaPolicyWith(void* table, const SaUpdateInputs& inputs);

// Reads a variable of any size into a new pool buffer; true with the buffer
// in *data (null for a variable without data) when it was read, false (data
// untouched) when it is absent, unreadable or no pool is left. The buffer is
// never freed.
bool ReadWholeVariable(const pi::ReadOnlyVariable2Ppi* variables, const char16_t* name,
                       const pi::Guid* vendor, void** data);

// The blocks the update writes.
struct SaBlocks {
  premem::SaMiscConfig* misc;
  premem::PegConfig* peg;
  premem::ConfigBlock2* block2;
  premem::ConfigBlock4* block4;
  premem::MemoryInitServiceTable* services;
  premem::ConfigBlock7* block7;
  premem::ConfigBlock8* block8;
  premem::ConfigBlock9* block9;
};

// Block 4 offset 64 from the memory-mode constant.
uint8_t MemoryModeSelector(uint32_t constant);
// Block 4 offset 96 from SA option 73.
uint32_t MemoryFrequencyLimit(uint32_t option73);
// Block 0 offset 68 from SA option 269.
uint16_t MemoryRefreshWord(uint8_t option269);

// Board memory-down data for `board_id`: block 0 SPD addresses and byte 48,
// block 4 byte 198 and bit 3 of offset 100, and the board values of block 5.
void ApplyBoardMemoryDown(uint16_t board_id, const SaBlocks& blocks);

// The PEG and feature blocks, in the order the update runs them.
void UpdateConfigBlock2(premem::ConfigBlock2* block, OptionGroup sa);
void UpdateConfigBlock8(premem::ConfigBlock8* block, OptionGroup sa,
                        const pi::ReadOnlyVariable2Ppi* variables);
void UpdatePegConfig(premem::PegConfig* block, OptionGroup sa, uint16_t board_id);
// `vetoed`: the settings guard refused custom values.
void UpdateConfigBlock9(premem::ConfigBlock9* block, OptionGroup sa, OptionGroup platform,
                        bool vetoed);
void UpdateConfigBlock7(premem::ConfigBlock7* block, OptionGroup sa);

}  // namespace peim
