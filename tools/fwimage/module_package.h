// Packaging of the execute-in-place module: its FFS file (PEIM with a PE32
// section, the always-true PEI dependency and a user-interface name) and a
// firmware volume that carries rebased copies of it, each placed so that its
// PE32 image lies exactly at the address it was rebased to.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "pi/pi_types.h"
#include "sim/firmware/ffs_builder.h"
#include "sim/firmware/pe_image.h"

namespace fwimage {

// The FFS file name the tool gives the module (a packaging choice, not part
// of the module's interface). Further copies in one volume take this name
// with the last byte increased by the copy's index, as file names in a
// volume must differ.
inline constexpr pi::Guid kModuleFileGuid = {
    0x5E0A7B3C, 0x91D4, 0x4F26, {0xA8, 0x3B, 0x6C, 0x1D, 0x2E, 0x4F, 0x70, 0x00}};
inline constexpr const char* kModuleUiName = "PreMemBoardPeim";

pi::Guid CopyGuid(const pi::Guid& first, unsigned index);

// The module's FFS file. The PE32 image starts `image_data_offset` bytes
// into the file data (0: the smallest offset its section alignment allows);
// the file's data alignment attribute covers the image's section alignment.
Bytes MakeModuleFile(const Bytes& image, const pi::Guid& name, const std::string& ui_name,
                     uint32_t image_data_offset = 0);
// Offset of the PE32 image from the start of the file made with these
// arguments (header included).
uint32_t ModuleImageOffset(const Bytes& file);

struct ModuleCopy {
  Bytes image;       // as built (any base); rebased by BuildModuleVolume
  uint32_t address;  // where its image is to run
};

struct ModuleVolumeOptions {
  uint32_t size = 0;
  uint32_t base = 0;  // address the volume is mapped at
  uint32_t block_size = 0x1000;
  pi::Guid first_name = kModuleFileGuid;
  std::string ui_name = kModuleUiName;
};

// A volume at `base` with one module file per copy, each image rebased to
// its address and placed at address - base. Throws (ImageError or
// std::invalid_argument) when a copy cannot be placed there: outside the
// volume, overlapping the header or another copy, or misaligned.
Bytes BuildModuleVolume(const ModuleVolumeOptions& options, std::vector<ModuleCopy> copies);

// What a file is, by its structure: a PE32 image (the "MZ" and "PE"
// signatures), a firmware volume (the "_FVH" signature and its header
// checksum) or an FFS file (its header checksum, a size inside the file).
// kNone sets `why_not` to what each of the three lacks.
enum class ImageFileKind { kNone, kPe32, kVolume, kFfsFile };
ImageFileKind IdentifyImageFile(const Bytes& bytes, std::string* why_not = nullptr);

// A readable description of a PE32 image, an FFS file or a volume (mapped
// at top of 4 GiB unless `base` is given): for volumes, each PE32 image with
// its ImageBase and whether that is the address where the volume maps it.
// Throws an ImageError naming what was expected for anything else.
std::string DescribeImageFile(const Bytes& bytes, bool have_base = false, uint32_t base = 0);

}  // namespace fwimage
