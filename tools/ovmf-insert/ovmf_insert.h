// Adds a PEI module to a virtual-machine firmware CODE file whose PEI volume
// sits, LZMA-compressed, in a GUID-defined section of the main volume and runs
// from RAM after decompression.
//
// The module is packed as the image tool packs it (PEIM file, dependency
// TRUE, PE32 image at its alignment, user-interface name), placed right after
// the last file of the PEI volume (a pad file fills the space up to its data
// alignment), rebased to the address where it will execute inside the
// decompressed volume and listed last in the volume's apriori file so that it
// is dispatched before permanent memory. The section is compressed again
// and put back into the main volume in place of the old file.
//
// Compression goes through the `xz` command-line tool (LZMA "alone" format)
// over pipes: the host build is 32-bit and no 32-bit LZMA library is
// installed. Errors are thrown as std::runtime_error with what was wrong.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pi/pi_types.h"

namespace tools::ovmf {

using Bytes = std::vector<uint8_t>;

// The GUID-defined section format of LZMA-compressed data.
inline constexpr pi::Guid kLzmaSectionGuid = {
    0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};
// The file of a PEI volume that lists the modules dispatched first.
inline constexpr pi::Guid kPeiAprioriFileGuid = {
    0x1B45CC0A, 0x156A, 0x428A, {0xAF, 0x62, 0x49, 0x86, 0x4D, 0xA0, 0xE6, 0xE6}};
// The FFS file name our module gets.
inline constexpr pi::Guid kPreMemBoardPeimFileGuid = {
    0x6F1C7B2E, 0x4D3A, 0x4E8B, {0x9A, 0x51, 0x2C, 0x7E, 0x0D, 0x44, 0x83, 0xB6}};

// The most the tool unpacks of the LZMA section: the virtual machine's own
// firmware unpacks 3.6 MB to 12.9 MiB; 64 MiB is room for any real one and
// refuses a bomb before it is held.
inline constexpr size_t kMaxUnpackedSize = size_t{64} << 20;

struct InsertOptions {
  pi::Guid file_name = kPreMemBoardPeimFileGuid;
  std::string ui_name = "PreMemBoardPeim";
  std::string xz = "xz";  // the command, looked up on PATH unless a path
  // The LZMA section is unpacked to at most the size its header states and
  // never more than this.
  size_t max_unpacked = kMaxUnpackedSize;
};

struct InsertResult {
  Bytes code;                   // the new CODE file
  uint32_t volume_address = 0;  // where the PEI volume runs
  uint32_t volume_size = 0;     // of the PEI volume
  uint32_t file_offset = 0;     // of our file in the PEI volume
  uint32_t image_base = 0;      // where our PE32 image runs
  uint32_t image_entry = 0;     // address of its entry point
  uint32_t unpacked_size = 0;   // of the section contents
  uint32_t packed_size = 0;     // of the new LZMA data
  uint32_t volume_room = 0;     // erased bytes left after the new file in the main volume
};

// Inserts `pe_image` (a PE32 image with base relocations) into `code`.
InsertResult InsertPeim(const Bytes& code, const Bytes& pe_image, const InsertOptions& options);

// The contents of the first LZMA GUID-defined section of the main volume,
// decompressed (for checks of a patched file).
Bytes UnpackMainSection(const Bytes& code, const std::string& xz = "xz");

// Runs `argv` with `input` on its standard input and returns its standard
// output; throws when it cannot run or exits with a failure.
Bytes RunFilter(const std::vector<std::string>& argv, const Bytes& input);
// The same, reading at most `max_output` bytes: when the command writes
// more, it is killed, *cut is set and the output so far returned.
Bytes RunFilter(const std::vector<std::string>& argv, const Bytes& input, size_t max_output,
                bool* cut);

}  // namespace tools::ovmf
