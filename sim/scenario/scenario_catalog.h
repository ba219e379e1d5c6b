// The shipped scenarios: where a scenario given by name is found, and what
// each one is (its name and description).
#pragma once

#include <string>
#include <vector>

namespace sim {

// The directories a scenario name is looked up in, in order: `installed`
// taken relative to the directory of the running program (an installed
// premem-boot finds PREFIX/share/.../scenarios), then `source` (the source
// tree's scenarios/, for the program in the build tree). Directories that do
// not exist are left out.
std::vector<std::string> ScenarioDirectories(const char* argv0, const std::string& installed,
                                             const std::string& source);

// The file of a scenario given by name ("s3-resume") or file name: a file
// that exists, or a name without '/' looked up as NAME.json in `dirs`.
// Throws a ScenarioError naming what was tried when there is none.
std::string FindScenario(const std::string& name_or_file, const std::vector<std::string>& dirs);

struct ShippedScenario {
  std::string name, file, description;
};
// The scenarios of the first directory that has any, by name.
std::vector<ShippedScenario> ShippedScenarios(const std::vector<std::string>& dirs);
// One line per scenario: its name, then its description.
std::string ShippedScenariosText(const std::vector<std::string>& dirs);

}  // namespace sim
