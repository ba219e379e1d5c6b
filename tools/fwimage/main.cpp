// premem-fwimage: rebase the module image, pack it as an FFS file, place
// rebased copies in a firmware volume, describe any of these files.
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/foundation/guid.h"
#include "tools/fwimage/module_package.h"

namespace {

using fwimage::Bytes;

const char kUsage[] =
    "usage:\n"
    "  premem-fwimage rebase IMAGE ADDRESS -o OUT\n"
    "      apply the base relocations for ADDRESS and set ImageBase\n"
    "  premem-fwimage ffs IMAGE [--guid G] [--name N] -o OUT\n"
    "      a PEIM file: PE32 section, PEI dependency TRUE, user-interface name\n"
    "  premem-fwimage fv --size S [--base B] [--guid G] [--name N] IMAGE@ADDRESS... -o OUT\n"
    "      a volume mapped at B (default 4 GiB - S) with each image rebased to\n"
    "      its ADDRESS and placed so that it lies there; copy n (from 0) is\n"
    "      named G with n added to its last byte\n"
    "  premem-fwimage info FILE [--base B]\n"
    "      describe a PE32 image, an FFS file or a volume\n"
    "numbers: decimal, 0x hex, or with K/M suffix; G defaults to the module's file GUID\n";

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "premem-fwimage: " << message << "\n";
  exit(1);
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
  else if (!suffix.empty())
    Fail("not a number: " + text);
  if (value > 0xFFFFFFFFull + 1) Fail("number above 4 GiB: " + text);
  return value;
}

uint32_t Address(const std::string& text) {
  uint64_t value = Number(text);
  if (value > 0xFFFFFFFFull) Fail("address above 4 GiB: " + text);
  return uint32_t(value);
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  try {
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {  // a directory, say
    Fail("cannot read " + path + ": " + e.what());
  }
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) Fail("cannot write " + path);
}

struct Arguments {
  std::vector<std::string> positional;
  std::string out, guid, name, size, base;
};

Arguments Parse(int argc, char** argv) {
  Arguments args;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "-o")
      args.out = value();
    else if (a == "--guid")
      args.guid = value();
    else if (a == "--name")
      args.name = value();
    else if (a == "--size")
      args.size = value();
    else if (a == "--base")
      args.base = value();
    else if (a.size() > 1 && a[0] == '-')
      Fail("unknown option " + a);
    else
      args.positional.push_back(a);
  }
  return args;
}

pi::Guid FileGuid(const Arguments& args) {
  if (args.guid.empty()) return fwimage::kModuleFileGuid;
  pi::Guid guid;
  if (!sim::ParseGuid(args.guid, &guid)) Fail("not a GUID: " + args.guid);
  return guid;
}

int Run(const std::string& command, const Arguments& args) {
  if (command == "info") {
    if (args.positional.size() != 1) Fail("info takes one FILE");
    Bytes bytes = ReadAll(args.positional[0]);
    std::cout << fwimage::DescribeImageFile(bytes, !args.base.empty(),
                                            args.base.empty() ? 0 : Address(args.base));
    return 0;
  }
  if (args.out.empty()) Fail(command + " needs -o OUT");
  if (command == "rebase") {
    if (args.positional.size() != 2) Fail("rebase takes IMAGE ADDRESS");
    Bytes image = ReadAll(args.positional[0]);
    fwimage::Rebase(image, Address(args.positional[1]));
    WriteAll(args.out, image);
    return 0;
  }
  if (command == "ffs") {
    if (args.positional.size() != 1) Fail("ffs takes one IMAGE");
    Bytes image = ReadAll(args.positional[0]);
    WriteAll(args.out,
             fwimage::MakeModuleFile(image, FileGuid(args),
                                     args.name.empty() ? fwimage::kModuleUiName : args.name));
    return 0;
  }
  if (command == "fv") {
    if (args.size.empty()) Fail("fv needs --size S");
    if (args.positional.empty()) Fail("fv needs at least one IMAGE@ADDRESS");
    uint64_t size = Number(args.size);
    if (size == 0 || size > 0xFFFFFFFFull) Fail("volume size out of range: " + args.size);
    fwimage::ModuleVolumeOptions options;
    options.size = uint32_t(size);
    options.base = args.base.empty() ? uint32_t(0x100000000ull - size) : Address(args.base);
    if (uint64_t(options.base) + size > 0x100000000ull) Fail("the volume would end above 4 GiB");
    options.first_name = FileGuid(args);
    if (!args.name.empty()) options.ui_name = args.name;
    std::vector<fwimage::ModuleCopy> copies;
    for (const std::string& spec : args.positional) {
      size_t at = spec.rfind('@');
      if (at == std::string::npos) Fail("expected IMAGE@ADDRESS, got " + spec);
      copies.push_back({ReadAll(spec.substr(0, at)), Address(spec.substr(at + 1))});
    }
    WriteAll(args.out, fwimage::BuildModuleVolume(options, std::move(copies)));
    return 0;
  }
  Fail("unknown command " + command + "\n" + kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::cout << kUsage;
    return argc < 2 ? 2 : 0;
  }
  try {
    return Run(argv[1], Parse(argc, argv));
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}
