// Two boots compared: what differs between two JSON reports (JsonReport's
// form, saved by premem-boot --json or made from a scenario here), by name:
// boot mode, board, reset, the virtual time of each phase, every record
// field, HOBs, POST codes, variable reads, PCD sets, cache calls and the
// register writes as a sequence difference. Host addresses do not count:
// records are compared by field, pointers by region, HOBs and PPIs by name
// and order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sim {

struct BootDifference {
  enum Change : char { kChanged = '~', kAdded = '+', kRemoved = '-' };
  Change change = kChanged;
  std::string section;  // "boot mode", "PchPolicyPpi", "register writes", ...
  std::string item;     // a field's name, a write's number, ...
  std::string old_value;
  std::string new_value;
};

// What differs from `a` to `b`, section by section, in report order.
std::vector<BootDifference> CompareBoots(const nlohmann::json& a, const nlohmann::json& b);

// The differences as lines ("PchPolicyPpi field_aa8: 0x4206 -> 0x4207"), or
// one line saying there is none.
std::string DifferencesText(const std::vector<BootDifference>& differences);
nlohmann::json DifferencesJson(const std::vector<BootDifference>& differences);

// A boot's report from FILE: a saved JSON report as it is, or a scenario
// file booted on the host build (its accesses kept for the register writes).
// Throws std::runtime_error (or ScenarioError) naming the file when it is
// neither.
nlohmann::json BootReportFromFile(const std::string& path);

// True for a JSON report (it has "ppis" and "boot_mode"), false for anything
// else (a scenario).
bool IsBootReport(const nlohmann::json& j);

}  // namespace sim
