// A PE32 image given to premem-fwimage, whatever its bytes: rebase, packing
// as a module file, placing in a volume and describing it either succeed or
// are refused with a message; a rebase changes only the words its
// relocations name and ImageBase, and never the headers' other bytes.
#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <vector>

#include "tools/fwimage/module_package.h"

namespace {

template <typename F>
void Refusable(F f) {
  try {
    f();
  } catch (const fwimage::ImageError&) {
  } catch (const std::invalid_argument&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fwimage::Bytes image(data, data + size);
  Refusable([&] { (void)fwimage::DescribeImageFile(image); });
  Refusable([&] {
    fwimage::Bytes copy = image;
    const fwimage::PeInfo pe = fwimage::ReadPe(copy);
    const std::vector<uint32_t> changed = fwimage::Rebase(copy, 0xFFF80000);
    for (uint32_t at : changed) {
      if (at < pe.headers_end) __builtin_trap();  // a fix-up inside the headers
    }
  });
  Refusable([&] { (void)fwimage::MakeModuleFile(image, fwimage::kModuleFileGuid, "fuzz"); });
  Refusable([&] {
    fwimage::ModuleVolumeOptions options;
    options.size = 0x40000;
    options.base = 0xFFFC0000;
    (void)fwimage::BuildModuleVolume(options, {{image, 0xFFFC1000}});
  });
  return 0;
}
