// The encodings the engine stops the guest before, against the CPU emulator
// itself: each candidate instruction is translated and run in a child
// process (the emulator's code generator aborts the process on the ones it
// cannot translate). Every encoding the emulator aborts on must be one the
// engine stops at; every one it stops at must be one the processor refuses.
// The candidates: every one- and two-byte opcode, without and with LOCK,
// with a ModRM byte of each register field, for a memory and a register
// operand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/engine/system_instruction.h"

namespace sim::engine {
namespace {

constexpr uint32_t kCode = 0x1000;
constexpr uint32_t kStack = 0x3000;

enum class Outcome { kRan, kInvalid, kAborted, kOther };

// Runs the code (two instructions at most) on `uc` in a child process.
Outcome RunInChild(uc_engine* uc, const std::vector<uint8_t>& code) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    const int null = open("/dev/null", O_WRONLY);  // the emulator's own message of its abort
    if (null >= 0) dup2(null, 2);
    uc_mem_write(uc, kCode, code.data(), code.size());
    const uint32_t sp = kStack + 0x800;
    uc_reg_write(uc, UC_X86_REG_ESP, &sp);
    const uc_err status = uc_emu_start(uc, kCode, kCode + code.size(), 0, 2);
    _exit(status == UC_ERR_INSN_INVALID ? 3 : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return Outcome::kOther;
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGABRT ? Outcome::kAborted : Outcome::kOther;
  return WEXITSTATUS(status) == 3 ? Outcome::kInvalid : Outcome::kRan;
}

std::string Text(const std::vector<uint8_t>& bytes, size_t count) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < count; ++i) snprintf(b, sizeof b, "%02x ", bytes[i]), out += b;
  return out;
}

TEST(Untranslatable, AgreesWithTheEmulator) {
  uc_engine* uc = nullptr;
  ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), UC_ERR_OK);
  ASSERT_EQ(uc_mem_map(uc, kCode, 0x1000, UC_PROT_ALL), UC_ERR_OK);
  ASSERT_EQ(uc_mem_map(uc, kStack, 0x1000, UC_PROT_READ | UC_PROT_WRITE), UC_ERR_OK);
  const std::vector<std::vector<uint8_t>> maps = {{}, {0xF0}, {0x0F}, {0xF0, 0x0F}};
  std::vector<std::string> missed, refused_but_ran, other;
  size_t aborted = 0;
  for (const std::vector<uint8_t>& map : maps) {
    for (unsigned op = 0; op < 256; ++op) {
      for (unsigned mod : {0u, 3u}) {
        for (unsigned reg = 0; reg < 8; ++reg) {
          std::vector<uint8_t> code = map;
          code.push_back(uint8_t(op));
          code.push_back(uint8_t(mod << 6 | reg << 3));
          const size_t length = code.size();
          code.resize(24, 0x90);  // displacements, immediates, then NOPs
          const bool stops = UntranslatableInstruction(code.data(), code.size()) != nullptr;
          const Outcome outcome = RunInChild(uc, code);
          aborted += outcome == Outcome::kAborted;
          if (outcome == Outcome::kAborted && !stops) missed.push_back(Text(code, length));
          if (outcome == Outcome::kRan && stops) refused_but_ran.push_back(Text(code, length));
          if (outcome == Outcome::kOther) other.push_back(Text(code, length));
        }
      }
    }
  }
  uc_close(uc);
  EXPECT_GT(aborted, 0u) << "the emulator translates everything now: the engine's exits can go";
  EXPECT_TRUE(missed.empty()) << "the emulator aborts on " << missed.size()
                              << " encodings the engine lets through, e.g. " << missed[0];
  EXPECT_TRUE(refused_but_ran.empty()) << refused_but_ran.size() << " encodings the engine stops "
                                       << "at run on the emulator, e.g. " << refused_but_ran[0];
  EXPECT_TRUE(other.empty()) << other.size() << " candidates ended otherwise, e.g. " << other[0];
}

}  // namespace
}  // namespace sim::engine
