// premem-ovmf-insert: adds the module to a virtual-machine firmware CODE file
// as an apriori PEIM of its compressed PEI volume.
//
//   premem-ovmf-insert --code IN.fd --image PreMemBoardPeim.efi --out OUT.fd [--xz PATH]
//
// Prints where the module will run (key=value lines, hex), for debuggers and
// tests.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "tools/cli/command_line.h"
#include "tools/cli/input_file.h"
#include "tools/ovmf-insert/ovmf_insert.h"

namespace {

// A firmware CODE file is a few MiB; the module far less.
tools::ovmf::Bytes ReadFile(const std::string& path) {
  tools::ovmf::Bytes bytes;
  const std::string problem =
      cli::ReadInputFile(path, 64u << 20, "64 MiB (no flash part holds more)", &bytes);
  if (!problem.empty()) throw std::runtime_error(problem);
  return bytes;
}

void WriteFile(const std::string& path, const tools::ovmf::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

const cli::Tool kTool = {
    "premem-ovmf-insert",
    "premem-ovmf-insert --code IN.fd --image MODULE.efi --out OUT.fd [--xz PATH]",
    "Adds the module to a virtual-machine firmware CODE file as an apriori PEIM\n"
    "of its compressed PEI volume, and prints where the module will run\n"
    "(key=value lines, hex).",
    "Exit status:\n"
    "  0  done\n"
    "  1  an input cannot be read or the module cannot be added\n"
    "  2  a usage error\n"};

}  // namespace

int main(int argc, char** argv) {
  std::string code_path, image_path, out_path;
  tools::ovmf::InsertOptions options;
  const cli::Option rows[] = {
      {"--code", "IN.fd", "the firmware CODE file to add the module to", cli::Store(&code_path)},
      {"--image", "MODULE.efi", "the module's PE32 image (the target build)",
       cli::Store(&image_path)},
      {"--out", "OUT.fd", "the CODE file to write", cli::Store(&out_path)},
      {"--xz", "PATH", "the xz program that repacks the PEI volume (default: xz)",
       cli::Store(&options.xz)},
  };
  const int parsed = cli::Parse(kTool, rows, argc, argv);
  if (parsed != cli::kContinue) return parsed;
  for (const auto& [value, option] : {std::pair{&code_path, "--code IN.fd"},
                                      {&image_path, "--image MODULE.efi"},
                                      {&out_path, "--out OUT.fd"}}) {
    if (value->empty()) return cli::UsageError(kTool, std::string("needs ") + option);
  }
  try {
    tools::ovmf::InsertResult r =
        tools::ovmf::InsertPeim(ReadFile(code_path), ReadFile(image_path), options);
    WriteFile(out_path, r.code);
    printf(
        "volume_address=0x%08X\nfile_offset=0x%08X\nimage_base=0x%08X\nimage_entry=0x%08X\n"
        "unpacked_size=0x%X\npacked_size=0x%X\nvolume_room=0x%X\n",
        r.volume_address, r.file_offset, r.image_base, r.image_entry, r.unpacked_size,
        r.packed_size, r.volume_room);
  } catch (const std::exception& e) {
    fprintf(stderr, "premem-ovmf-insert: %s\n", e.what());
    return 1;
  }
  return 0;
}
