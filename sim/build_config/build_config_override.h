// The host build's compiled-in configuration: the module reads its option
// groups and board GPIO tables through accessors whose host definitions
// (build_config_sim.cpp) return the image's constant tables, or copies of them
// with a scenario's changes while a boot runs with an override set.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class OptionGroupId : uint8_t { kPch, kSa, kPlatform };

// "pch", "sa", "platform".
const char* OptionGroupName(OptionGroupId group);
// Bytes in the group (1160, 472, 504).
uint32_t OptionGroupSize(OptionGroupId group);
// The compiled-in byte; `index` inside the group.
uint8_t CompiledOption(OptionGroupId group, uint32_t index);

// One pad entry of a board GPIO table.
struct GpioPadWords {
  uint32_t pad_id = 0;
  uint32_t config0 = 0;
  uint32_t config1 = 0;
  bool operator==(const GpioPadWords& o) const {
    return pad_id == o.pad_id && config0 == o.config0 && config1 == o.config1;
  }
};
// Entries per board table (192).
uint32_t GpioTableEntries();
// The compiled-in table A or B.
std::vector<GpioPadWords> CompiledGpioTable(bool table_a);
// The replacement of table A or B the module programs now; none: the
// compiled-in table.
std::optional<std::vector<GpioPadWords>> ReplacedGpioTable(bool table_a);

struct BuildConfigOverride {
  // Option bytes by group and index.
  std::map<OptionGroupId, std::map<uint32_t, uint8_t>> options;
  // Replacements of table A and table B (GpioTableEntries() entries each).
  std::optional<std::vector<GpioPadWords>> gpio_table_a, gpio_table_b;

  bool empty() const { return options.empty() && !gpio_table_a && !gpio_table_b; }
};

// While it lives, the module reads the compiled-in configuration with the
// override applied; at its end the compiled-in tables return. One at a time.
class ScopedBuildConfig {
 public:
  explicit ScopedBuildConfig(const BuildConfigOverride& config);
  ~ScopedBuildConfig();
  ScopedBuildConfig(const ScopedBuildConfig&) = delete;
  ScopedBuildConfig& operator=(const ScopedBuildConfig&) = delete;

 private:
  bool owner_ = false;  // this one set the override (an empty one sets none)
};

}  // namespace sim
