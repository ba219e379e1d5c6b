#include "sim/scenario/scenario_catalog.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sim/scenario/scenario.h"

namespace sim {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The directory of the running program: the kernel's name for it, else
// what argv[0] says.
std::string ProgramDirectory(const char* argv0) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  std::string path = n > 0 ? std::string(buffer, size_t(n)) : std::string(argv0 ? argv0 : "");
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The scenario's description as its file states it; a file that is no
// scenario says so instead.
std::string DescriptionOf(const std::string& file) {
  try {
    const std::vector<uint8_t> bytes = ReadInputFile(file, "scenario", 1 << 20);
    const nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end());
    const auto it = j.find("description");
    if (it != j.end() && it->is_string()) return it->get<std::string>();
    return "(no description)";
  } catch (const std::exception&) {
    return "(not a readable scenario)";
  }
}

}  // namespace

std::vector<std::string> ScenarioDirectories(const char* argv0, const std::string& installed,
                                             const std::string& source) {
  std::vector<std::string> dirs;
  const std::string beside = installed.empty() || installed[0] == '/'
                                 ? installed
                                 : ProgramDirectory(argv0) + "/" + installed;
  for (const std::string& dir : {beside, source}) {
    if (!dir.empty() && IsDirectory(dir)) dirs.push_back(dir);
  }
  return dirs;
}

std::string FindScenario(const std::string& name_or_file, const std::vector<std::string>& dirs) {
  struct stat info;
  if (stat(name_or_file.c_str(), &info) == 0 || name_or_file.find('/') != std::string::npos)
    return name_or_file;
  const std::string file = EndsWith(name_or_file, ".json") ? name_or_file : name_or_file + ".json";
  for (const std::string& dir : dirs) {
    if (IsFile(dir + "/" + file)) return dir + "/" + file;
  }
  std::string tried;
  for (const std::string& dir : dirs) tried += (tried.empty() ? "" : ", ") + dir;
  throw ScenarioError("scenario " + name_or_file + ": no such file, and no shipped scenario " +
                      "of that name (looked in " + (tried.empty() ? "no directory" : tried) +
                      "; --list-scenarios lists them)");
}

std::vector<ShippedScenario> ShippedScenarios(const std::vector<std::string>& dirs) {
  std::vector<ShippedScenario> list;
  for (const std::string& dir : dirs) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) continue;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name[0] == '.' || !EndsWith(name, ".json")) continue;
      const std::string file = dir + "/" + name;
      list.push_back({name.substr(0, name.size() - 5), file, DescriptionOf(file)});
    }
    closedir(d);
    if (!list.empty()) break;
  }
  std::sort(list.begin(), list.end(),
            [](const ShippedScenario& a, const ShippedScenario& b) { return a.name < b.name; });
  return list;
}

std::string ShippedScenariosText(const std::vector<std::string>& dirs) {
  const std::vector<ShippedScenario> list = ShippedScenarios(dirs);
  size_t width = 0;
  for (const ShippedScenario& s : list) width = std::max(width, s.name.size());
  std::string out;
  for (const ShippedScenario& s : list)
    out += s.name + std::string(width + 2 - s.name.size(), ' ') + s.description + "\n";
  if (list.empty()) out = "no shipped scenarios found\n";
  return out;
}

}  // namespace sim
