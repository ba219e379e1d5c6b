// The firmware CODE file premem-ovmf-insert reads, whatever its bytes: the
// main volume, its LZMA section (unpacked through xz), the PEI volume in it
// and its apriori file either take the module or are refused with a message.
#include <stddef.h>
#include <stdint.h>

#include <stdexcept>

#include "sim/firmware/test_pe.h"
#include "tools/ovmf-insert/ovmf_insert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tools::ovmf::Bytes image = fwimage::testing::MakeTestPe(fwimage::testing::TestPe());
  try {
    (void)tools::ovmf::InsertPeim(tools::ovmf::Bytes(data, data + size), image,
                                  tools::ovmf::InsertOptions());
  } catch (const std::runtime_error&) {
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
