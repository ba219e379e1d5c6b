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
#include <iterator>
#include <stdexcept>
#include <string>

#include "tools/ovmf-insert/ovmf_insert.h"

namespace {

tools::ovmf::Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return tools::ovmf::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const tools::ovmf::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

int Usage() {
  fprintf(stderr,
          "usage: premem-ovmf-insert --code IN.fd --image MODULE.efi --out OUT.fd [--xz PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string code_path, image_path, out_path;
  tools::ovmf::InsertOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--code")
      code_path = argv[++i];
    else if (arg == "--image")
      image_path = argv[++i];
    else if (arg == "--out")
      out_path = argv[++i];
    else if (arg == "--xz")
      options.xz = argv[++i];
    else
      return Usage();
  }
  if (code_path.empty() || image_path.empty() || out_path.empty()) return Usage();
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
