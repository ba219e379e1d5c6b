// A firmware volume held by the foundation: a validated copy in stable,
// aligned memory of the guest arena, and the walk of its firmware files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "pi/pi_fv.h"
#include "pi/pi_types.h"

namespace sim {

// The state of a file as the highest set bit of its state byte, taken after
// undoing erase polarity (with polarity 1 the stored bits are complemented).
// 0 when no bit is set.
uint8_t FfsFileState(const pi::FfsFileHeader& file, bool erase_polarity);

// Size of the header: 28 with the large-file attribute, else 24.
uint32_t FfsHeaderSize(const pi::FfsFileHeader& file);
// Size of the whole file, header included (extended size for large files).
uint32_t FfsFileSize(const pi::FfsFileHeader& file);

// Empty when the bytes start with a volume header this foundation accepts:
// signature, revision 2, an FFS2 or FFS3 file system, even header length
// inside the volume, a 16-bit header sum of 0, a volume length equal to the
// bytes given, and an extension header (when present) inside the volume.
// Otherwise a one-line reason.
std::string CheckVolumeHeader(const uint8_t* bytes, size_t size);

class FirmwareVolume {
 public:
  // Copies a volume that passed CheckVolumeHeader.
  FirmwareVolume(const uint8_t* bytes, size_t size);

  const pi::FvHeader* header() const { return reinterpret_cast<const pi::FvHeader*>(data_.get()); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(data_.get()); }
  uint32_t length() const { return length_; }
  bool erase_polarity() const;
  // Offset of the first file: after the header, or after the extension header
  // when there is one, rounded up to 8.
  uint32_t first_file_offset() const;
  bool Contains(const void* address) const;

  // The next file after `after` (null: from the start) whose type matches and
  // whose state is data valid or marked for update. FV_FILETYPE_ALL matches
  // every type except pad files. EFI_NOT_FOUND at erased space, at the end of
  // the volume, or at a file whose size is malformed; EFI_INVALID_PARAMETER
  // when `after` is not a file position in this volume.
  [[nodiscard]] pi::Status FindNextFile(uint8_t type, const void* after,
                                        const pi::FfsFileHeader** found) const;

 private:
  enum class Step { kFile, kSkip, kEnd };
  // Classifies the file at `offset`; sets *next to where the walk goes on.
  Step Examine(uint32_t offset, uint32_t* next) const;
  bool Matches(const pi::FfsFileHeader& file, uint8_t type) const;

  // In the guest arena's constant pool (the module reads it): 16-byte
  // aligned, never moves.
  struct ArenaFree {
    void operator()(uint64_t* data) const;
  };
  std::unique_ptr<uint64_t[], ArenaFree> data_;
  uint32_t length_;
};

}  // namespace sim
