// The shipped image, mutated, booted on the execution engine: whatever its
// headers, relocations, code and data hold, the boot ends within its bounds,
// either whole (and its report can be made) or with the engine's fault, the
// "the image failed: ..." of premem-boot; nothing of it reaches the host (no
// crash, no sanitizer report, no hang).
//
// The input is a list of edits of the image (PREMEM_TARGET_IMAGE, read once),
// 4 bytes each, so that every input is an image near the shipped one:
//   byte 0, bits 1..0: the region: 0 the headers, 1 the base relocations,
//           2 the code, 3 the other sections;
//   byte 0, bits 3..2: the edit: 0 xor, 1 set the byte, 2 set the word there
//           to one of kWords, 3 add;
//   bytes 1..2: where, from the region's start (little endian, modulo its
//           size);
//   byte 3: the value (for a word: its index in kWords, modulo their count).
// An empty input boots the image as shipped.
//
// The emulator's code generator aborts on some invalid instructions a
// corrupted image reaches (it prints "tcg fatal error"): the engine returns
// from that abort and fails the boot naming the code, as for any other
// fault (the seed code-untranslatable puts a far jump through a register at
// the entry).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/engine/image_engine.h"
#include "sim/engine/memory_init_bridge.h"
#include "sim/firmware/pe_image.h"
#include "sim/report/reports.h"
#include "sim/scenario/boot_runner.h"

namespace {

using sim::engine::ImageEngine;

constexpr uint32_t kAddress = 0xFFF81000;
constexpr uint32_t kExecutable = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
// Words that broken images hold: null, all ones, the stack's paint, a wild
// pointer, the image's own addresses and ones near it, the guest arena's
// thunks and pools, the devices' windows.
constexpr uint32_t kWords[] = {
    0x00000000, 0xFFFFFFFF, 0xA5A5A5A5, 0x12345678, kAddress,   kAddress + 1, kAddress + 0x1000,
    0xFFFFF000, 0xFFF80FFF, 0x6C000000, 0x6C000004, 0x6C010000, 0x70000000,   0x7003FFFC,
    0xE0000000, 0xE00FC000, 0xFED10000, 0x00000F00, 0x00001000, 0x7FFFFFFF,
};

struct Region {
  uint32_t begin = 0, size = 0;
};

struct Shipped {
  std::vector<uint8_t> image;
  Region regions[4];
};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fuzzing service runs the harness where it unpacked it, with the image
// beside it (fuzz/build.sh puts it there).
std::string ImageBesideHarness() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  const std::string path(self, size_t(n));
  return path.substr(0, path.rfind('/') + 1) + "PreMemBoardPeim.efi";
}

const Shipped& ShippedImage() {
  static const Shipped shipped = [] {
    Shipped s;
    s.image = ReadFile(PREMEM_TARGET_IMAGE);
    if (s.image.empty()) s.image = ReadFile(ImageBesideHarness());
    if (s.image.empty()) {
      fprintf(stderr, "image_fuzz: no target image at %s (build the target preset first)\n",
              PREMEM_TARGET_IMAGE);
      __builtin_trap();
    }
    const fwimage::PeInfo pe = fwimage::ReadPe(s.image);
    s.regions[0] = {0, pe.size_of_headers};
    s.regions[1] = {pe.FileOffset(pe.reloc_rva, pe.reloc_size, s.image), pe.reloc_size};
    for (const fwimage::PeSection& section : pe.sections) {
      Region& r = s.regions[(section.characteristics & kExecutable) ? 2 : 3];
      if (r.size == 0 && section.raw_size != 0 && section.raw_offset != s.regions[1].begin)
        r = {section.raw_offset, section.raw_size};
    }
    for (Region& r : s.regions) {
      if (r.size == 0) r = {0, uint32_t(s.image.size())};
    }
    return s;
  }();
  return shipped;
}

std::vector<uint8_t> Mutated(const uint8_t* data, size_t size) {
  const Shipped& shipped = ShippedImage();
  std::vector<uint8_t> image = shipped.image;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const Region& r = shipped.regions[data[i] & 3];
    const uint32_t at = r.begin + uint32_t(data[i + 1] | data[i + 2] << 8) % r.size;
    const uint8_t value = data[i + 3];
    switch ((data[i] >> 2) & 3) {
      case 0:
        image[at] ^= value;
        break;
      case 1:
        image[at] = value;
        break;
      case 2: {
        const uint32_t word = kWords[value % (sizeof kWords / sizeof kWords[0])];
        for (uint32_t k = 0; k < 4 && at + k < image.size(); ++k)
          image[at + k] = uint8_t(word >> 8 * k);
        break;
      }
      case 3:
        image[at] = uint8_t(image[at] + value);
        break;
    }
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The image runs at the top of 4 GiB, where this process's stack may lie.
  sim::engine::RelaunchUnlessFlashWindowFree(*argv);
  (void)ShippedImage();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> image = Mutated(data, size);
  sim::BootRun run{sim::Scenario()};
  run.machine().trace().set_enabled(false);
  try {
    ImageEngine engine(image, kAddress, run.world());
    // Bounds for a fuzzing pace under the sanitizers, where a device access
    // or a store to memory costs some microseconds: the shipped image's
    // default boot runs 0.63 M instructions and 8,131 device accesses, its
    // longest stretch without one 117,474 instructions.
    engine.set_instruction_limit(6000000);
    engine.set_quiet_limit(1000000);
    engine.set_device_access_limit(100000);
    run.set_entry(engine.entry());
    run.set_memory_init_runner([&](const void* const* services, const MemInitClientConfig* config,
                                   MemInitClientResult* result) {
      return sim::engine::RunMemoryInitClient(engine, run.foundation(), services, config, result);
    });
    run.Run();
    if (!engine.fault().empty()) return 0;  // "the image failed: ..."
    // A boot that ended whole: its report reads what the image published.
    const sim::BootFacts facts = sim::CollectFacts(run);
    (void)sim::HumanReport(facts);
  } catch (const sim::engine::EngineFault&) {
    // The image cannot run or failed: "the image failed: ...".
  }
  return 0;
}
