/*
 * Reads a tool's command line against its option table and builds the matching usage, help and
 * version texts. Parse walks the arguments once, finds each option by name and passes its value to
 * that option's set callback; a non-empty Problem, like any misuse, goes through UsageError to
 * stderr. Help and errors share UsageLines, so both show the same forms. Parse returns kContinue
 * once every argument is consumed, 0 after printing help or the version, and kUsageError on a
 * mistake.
 */
#include "tools/cli/command_line.h"

#include <string.h>

#include "tools/cli/version.h"

namespace cli {
namespace {

// Names in the table include their dashes, since they are compared with the argument as typed. The
// first match wins.
const Option* Find(const Option* options, size_t count, const std::string& name) {
  for (size_t i = 0; i < count; ++i) {
    if (name == options[i].name || (options[i].alias != nullptr && name == options[i].alias))
      return &options[i];
  }
  return nullptr;
}

// "--scenario FILE" (or "-o, --output OUT") as --help lists it.
std::string Spelling(const Option& o) {
  std::string text = o.alias != nullptr ? std::string(o.alias) + ", " + o.name : o.name;
  if (o.value != nullptr) text += std::string(" ") + o.value;
  return text;
}

void AppendOption(std::string* out, const std::string& spelling, const char* help) {
  // Options and their text in two columns; a long spelling gets a line of
  // its own (the layout the man page generator reads).
  constexpr size_t kColumn = 24;
  std::string line = "  " + spelling;
  const char* text = help;
  bool first = true;
  // The test on first lets an option with empty help text still print its spelling.
  while (*text != 0 || first) {
    const char* end = strchr(text, '\n');
    const size_t n = end != nullptr ? size_t(end - text) : strlen(text);
    // A spelling of 20 characters makes a line of 22 and just fits with a gap of two; one of 21
    // goes on a line of its own.
    if (first && line.size() + 2 > kColumn) {
      *out += line + "\n";
      line.clear();
    }
    line.resize(kColumn, ' ');
    *out += line + std::string(text, n) + "\n";
    line.clear();
    first = false;
    text += n;
    if (*text == '\n') ++text;
  }
}

// "Usage: FORM" and "  or:  FORM" for each further form, a line each.
std::string UsageLines(const Tool& tool) {
  // The usage text must not end in a newline, or a bare "or:" would follow the last form.
  std::string out = "Usage: ";
  for (const char* form = tool.usage; *form != 0;) {
    const char* end = strchr(form, '\n');
    const size_t n = end != nullptr ? size_t(end - form) : strlen(form);
    out += std::string(form, n) + "\n";
    form += n;
    if (*form == '\n') {
      ++form;
      out += "  or:  ";
    }
  }
  return out;
}

}  // namespace

int UsageError(const Tool& tool, const std::string& problem) {
  fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", tool.name, problem.c_str(),
          UsageLines(tool).c_str(), tool.name);
  return kUsageError;
}

std::string HelpText(const Tool& tool, const Option* options, size_t count) {
  std::string out = UsageLines(tool) + "\n" + tool.about + "\n\nOptions:\n";
  for (size_t i = 0; i < count; ++i) AppendOption(&out, Spelling(options[i]), options[i].help);
  AppendOption(&out, "-h, --help", "print this text and exit");
  AppendOption(&out, "--version", "print the version and the commit built from, and exit");
  if (tool.epilog != nullptr) out += std::string("\n") + tool.epilog;
  if (out.back() != '\n') out += "\n";
  return out;
}

const char* Version() { return kVersion; }
const char* Commit() { return kCommit; }

std::string VersionText(const char* name) {
  return std::string(name) + " " + kVersion + "\n" +
         (kCommit[0] != 0 ? std::string("commit ") + kCommit : "unknown commit") + "\n";
}

// Callbacks run as the arguments are read, so those before a bad argument have already taken
// effect when an error is returned.
int Parse(const Tool& tool, const Option* options, size_t count, int argc, char** argv, int first) {
  bool options_end = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" and an empty string count as positional arguments, as does everything after "--".
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      if (tool.positional == nullptr)
        return UsageError(tool, "unexpected argument \"" + arg + "\"");
      tool.positional->push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // --name=VALUE for a long option; a short one takes its value apart.
    const size_t equals = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
    // With no equals sign the whole argument is the name. "-o=x" is therefore looked up whole, not
    // split.
    const std::string name = arg.substr(0, equals);
    if (name == "--help" || name == "-h") {
      fputs(HelpText(tool, options, count).c_str(), stdout);
      return 0;
    }
    if (name == "--version") {
      fputs(VersionText(tool.name).c_str(), stdout);
      return 0;
    }
    const Option* o = Find(options, count, name);
    if (o == nullptr) return UsageError(tool, "unknown option " + name);
    std::string value;
    if (o->value == nullptr) {
      if (equals != std::string::npos) return UsageError(tool, name + " takes no value");
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      // The next argument is taken as it stands, even if it starts with a dash.
      value = argv[++i];
    } else {
      return UsageError(tool, name + " needs a value (" + o->value + ")");
    }
    const Problem problem = o->set(value);
    if (!problem.empty()) return UsageError(tool, name + ": " + problem);
  }
  return kContinue;
}

}  // namespace cli
