// premem-fwimage: rebase the module image, pack it as an FFS file, place
// rebased copies in a firmware volume, describe any of these files.
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "sim/foundation/guid.h"
#include "tools/cli/command_line.h"
#include "tools/cli/input_file.h"
#include "tools/fwimage/module_package.h"

namespace {

using fwimage::Bytes;

// The largest volume the tool builds: flash parts hold far less, and the
// whole volume is built in the memory of a 32-bit process.
constexpr uint64_t kMaxVolumeSize = 256ull << 20;

struct Settings {
  std::string command, out, guid, name, size, base;
  std::vector<std::string> positional;
  std::vector<std::string> given;  // the options given, by name
};

const cli::Tool kTool = {
    "premem-fwimage",
    "premem-fwimage rebase IMAGE ADDRESS -o OUT\n"
    "premem-fwimage ffs IMAGE [--guid G] [--name N] -o OUT\n"
    "premem-fwimage fv --size S [--base B] [--guid G] [--name N] IMAGE@ADDRESS... -o OUT\n"
    "premem-fwimage info FILE [--base B]",
    "Rebases the module image, packs it as an FFS file, places rebased copies\n"
    "in a firmware volume, or describes any of these files.\n"
    "\n"
    "Commands:\n"
    "  rebase  apply the base relocations for ADDRESS and set ImageBase\n"
    "  ffs     a PEIM file: PE32 section, PEI dependency TRUE, user-interface name\n"
    "  fv      a volume mapped at B (default 4 GiB - S) with each image rebased to\n"
    "          its ADDRESS and placed so that it lies there; copy n (from 0) is\n"
    "          named G with n added to its last byte\n"
    "  info    describe a PE32 image, an FFS file or a volume, identified by its\n"
    "          structure (anything else is refused)",
    "numbers: decimal, 0x hex, or with K/M suffix; G defaults to the module's file GUID.\n"
    "\n"
    "Exit status:\n"
    "  0  done (info: the file has no problem)\n"
    "  1  an input is not what the command takes, or the file described has a problem\n"
    "  2  a usage error\n"};

// Ends the process with status 1 instead of returning, so callers need no error path after it.
[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "premem-fwimage: " << message << "\n";
  exit(1);
}

std::vector<cli::Option> Options(Settings& s) {
  auto set = [&s](const char* name, std::string* field) {
    return [&s, name, field](const std::string& v) {
      *field = v;
      s.given.push_back(name);
      return cli::kAccepted;
    };
  };
  return {
      {"--output", "OUT", "the file to write (rebase, ffs, fv)", set("-o", &s.out), "-o"},
      {"--guid", "G", "the FFS file name (ffs, fv)", set("--guid", &s.guid)},
      {"--name", "N", "the user-interface name (ffs, fv)", set("--name", &s.name)},
      {"--size", "S", "the volume's size (fv), at most 256 MiB", set("--size", &s.size)},
      {"--base", "B",
       "the address the volume is mapped at (fv; info of a\n"
       "volume: default 4 GiB less its size)",
       set("--base", &s.base)},
  };
}

uint64_t Number(const std::string& text) {
  if (text.empty()) Fail("empty number");
  char* end = nullptr;
  unsigned long long value = strtoull(text.c_str(), &end, 0);
  std::string suffix = end;
  if (suffix == "K" || suffix == "k")
    value <<= 10;
  else if (suffix == "M" || suffix == "m")
    value <<= 20;
  else if (!suffix.empty() || text[0] < '0' || text[0] > '9')
    Fail("not a number: " + text);
  if (value > 0xFFFFFFFFull + 1) Fail("number above 4 GiB: " + text);
  return value;
}

uint32_t Address(const std::string& text) {
  uint64_t value = Number(text);
  if (value > 0xFFFFFFFFull) Fail("address above 4 GiB: " + text);
  return uint32_t(value);
}

// No input the tool takes is larger than the largest volume it builds.
Bytes ReadAll(const std::string& path) {
  Bytes bytes;
  const std::string problem =
      cli::ReadInputFile(path, kMaxVolumeSize, "the 256 MiB a volume may have", &bytes);
  if (!problem.empty()) Fail(problem);
  return bytes;
}

// The image at `path`, refused unless it is a PE32 image.
Bytes ReadImage(const std::string& path) {
  Bytes image = ReadAll(path);
  try {
    fwimage::ReadPe(image);
  } catch (const fwimage::ImageError& e) {
    Fail(path + ": " + e.what());
  }
  return image;
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  // Truncation replaces an existing file. Run computes the bytes before it calls this, so a failed
  // rebase or packing leaves an earlier output as it was.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A stream that failed to open stays failed, so this one check covers the open as well as the
  // write.
  if (!out) Fail("cannot write " + path);
}

pi::Guid FileGuid(const Settings& s) {
  if (s.guid.empty()) return fwimage::kModuleFileGuid;
  pi::Guid guid;
  if (!sim::ParseGuid(s.guid, &guid)) Fail("not a GUID: " + s.guid);
  return guid;
}

int Info(const Settings& s) {
  const std::string& path = s.positional[0];
  std::string text;
  try {
    text = fwimage::DescribeImageFile(ReadAll(path), !s.base.empty(),
                                      s.base.empty() ? 0 : Address(s.base));
  } catch (const std::exception& e) {
    Fail(path + ": " + e.what());
  }
  std::cout << text;
  // A problem the description lists is a failed check for whoever runs it.
  const bool problem =
      text.compare(0, 9, "problem: ") == 0 || text.find("\nproblem: ") != std::string::npos;
  if (problem) std::cerr << "premem-fwimage: " << path << ": the file has problems (listed)\n";
  return problem ? 1 : 0;
}

int Rebase(const Settings& s) {
  Bytes image = ReadImage(s.positional[0]);
  fwimage::Rebase(image, Address(s.positional[1]));
  WriteAll(s.out, image);
  return 0;
}

int Ffs(const Settings& s) {
  const Bytes image = ReadImage(s.positional[0]);
  WriteAll(s.out, fwimage::MakeModuleFile(image, FileGuid(s),
                                          s.name.empty() ? fwimage::kModuleUiName : s.name));
  return 0;
}

int Fv(const Settings& s) {
  const uint64_t size = Number(s.size);
  if (size == 0) Fail("--size: a volume cannot be empty");
  if (size > kMaxVolumeSize) {
    Fail("--size: " + s.size + " bytes is larger than the 256 MiB (0x10000000) a volume " +
         "built by this tool may have");
  }
  fwimage::ModuleVolumeOptions options;
  options.size = uint32_t(size);
  options.base = s.base.empty() ? uint32_t(0x100000000ull - size) : Address(s.base);
  if (uint64_t(options.base) + size > 0x100000000ull) Fail("the volume would end above 4 GiB");
  options.first_name = FileGuid(s);
  if (!s.name.empty()) options.ui_name = s.name;
  std::vector<fwimage::ModuleCopy> copies;
  for (const std::string& spec : s.positional) {
    const size_t at = spec.rfind('@');
    if (at == std::string::npos) Fail("expected IMAGE@ADDRESS, got " + spec);
    copies.push_back({ReadImage(spec.substr(0, at)), Address(spec.substr(at + 1))});
  }
  WriteAll(s.out, fwimage::BuildModuleVolume(options, std::move(copies)));
  return 0;
}

// One row per command: what it takes and what runs it.
struct CommandRow {
  const char* name;
  const char* usage;
  size_t min_args, max_args;
  const char* args;     // the positional arguments, for messages
  const char* options;  // the options it takes, space-separated ("-o" first when it writes)
  int (*run)(const Settings&);
};
constexpr CommandRow kCommands[] = {
    {"rebase", "premem-fwimage rebase IMAGE ADDRESS -o OUT", 2, 2, "IMAGE ADDRESS", "-o", Rebase},
    {"ffs", "premem-fwimage ffs IMAGE [--guid G] [--name N] -o OUT", 1, 1, "one IMAGE",
     "-o --guid --name", Ffs},
    {"fv", "premem-fwimage fv --size S [--base B] [--guid G] [--name N] IMAGE@ADDRESS... -o OUT", 1,
     SIZE_MAX, "at least one IMAGE@ADDRESS", "-o --size --base --guid --name", Fv},
    {"info", "premem-fwimage info FILE [--base B]", 1, 1, "one FILE", "--base", Info},
};

// The command's arguments checked, then the command run.
int Run(const CommandRow& c, const Settings& s) {
  const std::string command = c.name;
  cli::Tool tool = kTool;  // usage errors show this command's usage
  tool.usage = c.usage;
  const std::string takes = std::string(" ") + c.options + " ";
  for (const std::string& option : s.given) {
    if (takes.find(" " + option + " ") == std::string::npos)
      return cli::UsageError(tool, command + " does not take " + option);
  }
  if (s.positional.size() < c.min_args || s.positional.size() > c.max_args)
    return cli::UsageError(tool, command + " takes " + c.args);
  if (takes.compare(0, 4, " -o ") == 0 && s.out.empty())
    return cli::UsageError(tool, command + " needs -o OUT");
  if (command == "fv" && s.size.empty()) return cli::UsageError(tool, "fv needs --size S");
  try {
    return c.run(s);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  cli::Tool tool = kTool;
  tool.positional = &s.positional;
  const int parsed = cli::Parse(tool, Options(s), argc, argv);
  if (parsed != cli::kContinue) return parsed;
  if (s.positional.empty()) return cli::UsageError(kTool, "no command given");
  const std::string command = s.positional[0];
  s.positional.erase(s.positional.begin());
  for (const CommandRow& c : kCommands) {
    if (command == c.name) return Run(c, s);
  }
  return cli::UsageError(kTool, "unknown command \"" + command + "\" (rebase, ffs, fv or info)");
}
