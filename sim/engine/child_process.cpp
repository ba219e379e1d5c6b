/*
 * Splits the program in two around a page of shared memory: the child goes on with the boot and
 * writes its progress there, while the parent only waits. The page must exist before the fork, or
 * the parent could not see what the child wrote. The parent never returns to the caller once the
 * fork succeeds.
 */
#include "sim/engine/child_process.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sim::engine {
namespace {

EngineProgress* g_progress = nullptr;

}  // namespace

EngineProgress* Progress() { return g_progress; }

void ContinueInChildProcess(const char* program) {
  void* page = mmap(nullptr, sizeof(EngineProgress), PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    fprintf(stderr, "%s: no shared page for the image's boot (%s): it runs in this process\n",
            program, strerror(errno));
    return;
  }
  g_progress = static_cast<EngineProgress*>(page);
  *g_progress = {};
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) return;
  if (child < 0) {
    fprintf(stderr, "%s: cannot fork for the image's boot (%s): it runs in this process\n", program,
            strerror(errno));
    return;
  }
  int status = 0;
  // A signal handled by the parent can interrupt the wait; only other errors end it.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      fprintf(stderr, "%s: the image's boot cannot be waited for: %s\n", program, strerror(errno));
      _exit(1);
    }
  }
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const EngineProgress where = *g_progress;
  char at[96] = "before the engine ran the image";
  // The page starts zeroed, so block 0 means that no block was recorded before the child died.
  if (where.block != 0) {
    snprintf(at, sizeof at, "after %llu instructions of the image, in the block at 0x%08x",
             static_cast<unsigned long long>(where.instructions), where.block);
  }
  fprintf(stderr,
          "%s: the image failed: the emulator ended the boot with signal %d (%s) %s; no report\n",
          program, signal, strsignal(signal), at);
  _exit(1);
}

}  // namespace sim::engine
