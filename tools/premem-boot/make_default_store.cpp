// make-default-store FILE: writes the sample firmware volume with the
// default variable store file that the recovery and defaults scenarios use
// (scenarios/default-store.fv is this program's output).
#include <stdio.h>

#include <fstream>

#include "sim/scenario/sample_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make-default-store FILE\n");
    return 2;
  }
  const std::vector<uint8_t> volume = sim::SampleDefaultStoreVolume();
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(volume.data()), std::streamsize(volume.size()));
  if (!out.flush()) {
    fprintf(stderr, "make-default-store: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
