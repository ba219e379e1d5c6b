// The module's waits on a machine without its chipset, as the QEMU virtual
// machine is: no PM timer to calibrate the TSC against and an SMBus host
// whose status reads all ones. Every wait must still end at its bound.
#include <gtest/gtest.h>

#include "board/board.h"
#include "foundation/time_base.h"
#include "premem/platform_info.h"
#include "tests/qemu/virtual_machine_world.h"

namespace {

constexpr uint64_t kTscHz = 2400000000ull;
constexpr uint64_t kSecond = 1000000000ull;

TEST(AbsentHardware, IdentificationEndsAfterTheSmbusWaitBoundAndFallsBack) {
  auto world = qemu_probe::VirtualMachineWorld(pi::BOOT_WITH_FULL_CONFIGURATION);
  world->machine().clock().set_tsc_hz(kTscHz);
  world->machine().trace().set_enabled(false);

  premem::PlatformInfoRecord record{};
  record.not_identified = 1;
  const uint64_t start = world->machine().clock().now_ns();
  peim::IdentifyBoard(&record);
  const uint64_t took = world->machine().clock().now_ns() - start;

  EXPECT_EQ(record.not_identified, 1);
  EXPECT_EQ(record.board_id, premem::kFallbackBoardId);
  // The host never goes idle: 1,000,000 rounds of 10 us, longer by at most
  // the ceiling's factor over the real TSC rate (and the rounds' own port
  // accesses). A calibration that believed its 65536 stuck polls were 1 ms
  // made this wait some 65 times longer.
  EXPECT_GE(took, 10 * kSecond);
  const uint64_t ceiling_factor = (peim::kTscHzCeiling + kTscHz - 1) / kTscHz;
  EXPECT_LE(took, 10 * kSecond * ceiling_factor + 10 * kSecond);
}

}  // namespace
