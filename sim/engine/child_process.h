// The image's boot in a child process, so that nothing the emulator does
// (an abort of its code generator, an internal limit, a crash) takes the
// program's report with it: the parent reports how the child ended.
#pragma once

#include <stdint.h>

namespace sim::engine {

// Where the engine of this process was last: updated at every translated
// block the guest starts, read by the parent when its child died.
struct EngineProgress {
  uint64_t instructions;  // guest instructions executed so far
  uint32_t block;         // where the block running begins (0: none yet)
  uint32_t engines;       // engines made so far
};

// The progress page of this process; null unless ContinueInChildProcess
// made one.
EngineProgress* Progress();

// Forks. In the child, returns (the program goes on: boots, reports, exits).
// The parent waits for the child and ends the process with the child's
// exit status; when the child ends by a signal, it first prints
// "PROGRAM: the image failed: ..." with the signal and where the engine
// was, and exits 1. Returns in the process itself, with a message on
// standard error, when it cannot fork.
void ContinueInChildProcess(const char* program);

}  // namespace sim::engine
