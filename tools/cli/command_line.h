// The command-line convention every tool of the project follows: options
// `--name VALUE` or `--name=VALUE` anywhere among the arguments (`--` ends
// them), `--help` on standard output with exit 0, `--version` (the version
// and the commit the tool was built from), and a usage error as one line
// naming the problem, then the usage, on standard error with exit 2.
//
// A tool describes its options as a table, one row per option, each row with
// what it does to the tool's settings:
//
//   Settings s;
//   const cli::Option options[] = {
//       {"--scenario", "FILE", "the scenario to boot", cli::Store(&s.scenario)},
//       {"--image", "FILE[@ADDRESS]", "...", [&](const std::string& v) { return SetImage(v, &s);
//       }},
//   };
//   if (int exit = cli::Parse(kTool, options, argc, argv); exit != cli::kContinue) return exit;
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

namespace cli {

// What an option's setter answers: empty when the value is taken, else the
// problem ("not an address after @"), reported as a usage error naming the
// option.
using Problem = std::string;
inline const Problem kAccepted;

struct Option {
  const char* name;   // "--scenario", or a short "-o"
  const char* value;  // the value's placeholder ("FILE"); nullptr: a flag
  const char* help;   // its text in --help: lines of at most 56 columns
  // Receives the value (empty for a flag).
  std::function<Problem(const std::string& value)> set;
  const char* alias = nullptr;  // another spelling ("-o" beside "--output")
};

// Setters for the common rows: a flag sets its bool, a value is stored.
inline std::function<Problem(const std::string&)> Store(bool* flag) {
  return [flag](const std::string&) {
    *flag = true;
    return kAccepted;
  };
}
inline std::function<Problem(const std::string&)> Store(std::string* value) {
  return [value](const std::string& v) {
    *value = v;
    return kAccepted;
  };
}

struct Tool {
  const char* name;    // "premem-boot"
  const char* usage;   // the lines after "usage: ", each starting with the name
  const char* about;   // what the tool does (paragraphs), for --help
  const char* epilog;  // after the options (exit status, notes); may be null
  // Positional arguments (in order) when the tool takes them; null: none.
  std::vector<std::string>* positional = nullptr;
};

// Parse() returns this when the tool is to go on; any other value is the
// exit status to return at once (0 after --help or --version, 2 after a
// usage error, already reported).
constexpr int kContinue = -1;
constexpr int kUsageError = 2;

// Parses argv[first..argc) against `options` (--help, -h and --version are
// always there).
int Parse(const Tool& tool, const Option* options, size_t count, int argc, char** argv,
          int first = 1);
inline int Parse(const Tool& tool, const std::vector<Option>& options, int argc, char** argv,
                 int first = 1) {
  return Parse(tool, options.data(), options.size(), argc, argv, first);
}
template <size_t N>
int Parse(const Tool& tool, const Option (&options)[N], int argc, char** argv, int first = 1) {
  return Parse(tool, options, N, argc, argv, first);
}

// Reports a usage error found after parsing ("fv needs --size S"): one line
// naming the problem, then the usage; returns kUsageError.
int UsageError(const Tool& tool, const std::string& problem);

// The --help text: usage, about, the options (with --help and --version),
// the epilog.
std::string HelpText(const Tool& tool, const Option* options, size_t count);

// "NAME VERSION\ncommit COMMIT\n": the version and the commit the tool was
// built from ("unknown commit" when the source was no git checkout).
std::string VersionText(const char* name);
const char* Version();
const char* Commit();

}  // namespace cli
