// The host definitions of the module's configuration accessors.
#include <optional>
#include <stdexcept>

#include "config/board_gpio_tables.h"
#include "config/build_config.h"
#include "config/pch_options.h"
#include "config/sa_options.h"
#include "sim/build_config/build_config_override.h"

namespace sim {
namespace {

// Both CompiledOption and the ScopedBuildConfig constructor start from this pointer, so each case
// here must name the same table whose length OptionGroupSize gives.
const uint8_t* Compiled(OptionGroupId group) {
  switch (group) {
    case OptionGroupId::kPch:
      return peim::PchOptions.byte;
    case OptionGroupId::kSa:
      return peim::SaOptions;
    case OptionGroupId::kPlatform:
      return peim::PlatformOptions;
  }
  return nullptr;
}

// The copies a boot reads while an override is in effect.
struct Active {
  bool set = false;
  // Indexed by the numeric value of OptionGroupId (kPch 0, kSa 1, kPlatform 2). The module's
  // accessors below use the bare numbers, so a reordered enumeration would hand them the wrong
  // group.
  std::vector<uint8_t> groups[3];
  std::optional<std::vector<peim::GpioPadEntry>> tables[2];  // A, B: the replacements
};
// Built at the first call, so it does not depend on the order in which static objects of other
// files are initialized.
Active& State() {
  static Active active;
  return active;
}

std::vector<peim::GpioPadEntry> TableFrom(const std::vector<GpioPadWords>& words) {
  std::vector<peim::GpioPadEntry> table;
  for (const GpioPadWords& w : words) table.push_back({w.pad_id, w.config0, w.config1});
  return table;
}

}  // namespace

const char* OptionGroupName(OptionGroupId group) {
  switch (group) {
    case OptionGroupId::kPch:
      return "pch";
    case OptionGroupId::kSa:
      return "sa";
    case OptionGroupId::kPlatform:
      return "platform";
  }
  return "?";
}

uint32_t OptionGroupSize(OptionGroupId group) {
  switch (group) {
    case OptionGroupId::kPch:
      return peim::kPchOptionsSize;
    case OptionGroupId::kSa:
      return peim::kSaOptionsSize;
    case OptionGroupId::kPlatform:
      return peim::kPlatformOptionsSize;
  }
  return 0;
}

// The index is not checked here: the caller keeps it below OptionGroupSize(group).
uint8_t CompiledOption(OptionGroupId group, uint32_t index) { return Compiled(group)[index]; }

uint32_t GpioTableEntries() { return peim::kBoardGpioTableEntries; }

std::vector<GpioPadWords> CompiledGpioTable(bool table_a) {
  const peim::BoardGpioTable table =
      peim::BoardGpioEntriesOf(table_a ? peim::BoardGpioTableA : peim::BoardGpioTableB);
  std::vector<GpioPadWords> out;
  for (const peim::GpioPadEntry& e : table.entries) out.push_back({e.pad_id, e.config0, e.config1});
  return out;
}

ScopedBuildConfig::ScopedBuildConfig(const BuildConfigOverride& config) {
  Active& a = State();
  // Tested before the empty case, so even an empty override throws while another is in effect.
  if (a.set) throw std::logic_error("a build configuration override is already in effect");
  // Without changes the module reads the constant tables themselves.
  if (config.empty()) return;
  for (OptionGroupId g : {OptionGroupId::kPch, OptionGroupId::kSa, OptionGroupId::kPlatform}) {
    std::vector<uint8_t>& bytes = a.groups[int(g)];
    // Groups without changes are copied too, because once the override is set the accessors read
    // all three from these copies.
    bytes.assign(Compiled(g), Compiled(g) + OptionGroupSize(g));
    auto it = config.options.find(g);
    if (it == config.options.end()) continue;
    // at() throws std::out_of_range for an index past the group: with the 472 bytes of kSa, 471 is
    // accepted and 472 throws.
    for (const auto& [index, value] : it->second) bytes.at(index) = value;
  }
  if (config.gpio_table_a) a.tables[0] = TableFrom(*config.gpio_table_a);
  if (config.gpio_table_b) a.tables[1] = TableFrom(*config.gpio_table_b);
  for (const auto& t : a.tables) {
    // ProgramBoardGpioTable passes on a bare pointer without a count, so the length has to be
    // checked here.
    if (t && t->size() != peim::kBoardGpioTableEntries) {
      throw std::logic_error("a board GPIO table of the wrong size");
    }
  }
  // Set last: if a check above throws, the accessors still return the compiled-in tables.
  a.set = true;
  owner_ = true;
}

std::optional<std::vector<GpioPadWords>> ReplacedGpioTable(bool table_a) {
  const Active& a = State();
  const std::optional<std::vector<peim::GpioPadEntry>>& table = a.tables[table_a ? 0 : 1];
  if (!a.set || !table) return std::nullopt;
  std::vector<GpioPadWords> out;
  for (const peim::GpioPadEntry& e : *table) out.push_back({e.pad_id, e.config0, e.config1});
  return out;
}

ScopedBuildConfig::~ScopedBuildConfig() {
  // Dropping the state frees the copies, so pointers the accessors returned during the override
  // end with it. An empty override is no owner and leaves one set after it alone.
  if (owner_) State() = Active();
}

}  // namespace sim

// The module's accessors, host build.
namespace peim {

const uint8_t* ActivePchOptions() {
  const sim::Active& a = sim::State();
  return a.set ? a.groups[0].data() : PchOptions.byte;
}

const uint8_t* ActiveSaOptions() {
  const sim::Active& a = sim::State();
  return a.set ? a.groups[1].data() : SaOptions;
}

const uint8_t* ActivePlatformOptions() {
  const sim::Active& a = sim::State();
  return a.set ? a.groups[2].data() : PlatformOptions;
}

pi::Status ProgramBoardGpioTable(bool table_a) {
  const sim::Active& a = sim::State();
  const std::optional<std::vector<GpioPadEntry>>& replaced = a.tables[table_a ? 0 : 1];
  // Decided for each table on its own: with only A replaced, B still comes from the compiled-in
  // table.
  if (a.set && replaced) return ProgramGpioTable(replaced->data());
  return ProgramGpioTable(table_a ? BoardGpioTableA : BoardGpioTableB);
}

}  // namespace peim
