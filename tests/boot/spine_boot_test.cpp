// A whole boot in the host world from bare reset: the Foundation stand-in
// dispatches the module, the variable PPI starts the main sequence, which
// runs to its end and leaves the reset PPI; a reset through it ends the run.
#include <gtest/gtest.h>
#include <string.h>

#include "platform/module_entry.h"
#include "premem/guids.h"
#include "premem/variable_ppi.h"
#include "sim/machine/board/board_machine.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/machine/gpio/gpio_communities.h"
#include "sim/machine/machine_exceptions.h"
#include "sim/testing/module_world.h"
#include "sim/testing/processor_stub.h"
#include "sim/testing/variable_stub.h"

namespace {

constexpr uint64_t kMs = 1000000;

struct Boot {
  explicit Boot(const sim::PchConfig& config) {
    pch = sim::BuildPchMachine(world.machine, config);
    sim::SetPlainProcessor(world.machine);
    board = sim::AddBoard(world.machine, pch);
    sim::GpioOptions gpio;
    gpio.ports = &pch.sideband;
    sim::AddGpioCommunities(world.machine, sim::GpioSeries::kH, gpio);
    // Coarse pauses keep multi-second waits quick; delays stay within 1%.
    world.machine.costs().pause_ns = 10000;
  }
  // Returns the virtual time the boot took.
  uint64_t Run() {
    const uint64_t start = world.machine.clock().now_ns();
    entry_status = world.foundation.Dispatch(&ModuleEntry);
    variable_status = sim::InstallEmptyVariablePpi(world.foundation);
    return world.machine.clock().now_ns() - start;
  }
  const pi::ResetPpi* ResetPpi() {
    pi::PpiDescriptor* descriptor = nullptr;
    void* ppi = nullptr;
    if (world.foundation.LocatePpi(&premem::kResetPpiGuid, 0, &descriptor, &ppi) !=
        pi::EFI_SUCCESS) {
      return nullptr;
    }
    return static_cast<const pi::ResetPpi*>(ppi);
  }
  bool MainSequenceReturned(pi::Status* status) {
    for (const sim::Event& e : world.foundation.events()) {
      if (e.kind == sim::EventKind::kNotifyInvoked &&
          memcmp(&e.guid, &premem::kReadOnlyVariable2PpiGuid, sizeof e.guid) == 0) {
        *status = e.status;
        return true;
      }
    }
    return false;
  }

  sim::ModuleWorld world;
  sim::PchDevices pch;
  sim::BoardDevices board;
  pi::Status entry_status = pi::EFI_NOT_FOUND;
  pi::Status variable_status = pi::EFI_NOT_FOUND;
};

sim::PchConfig BareReset() {
  sim::PchConfig config;
  config.io_decode_open_at_reset = false;
  return config;
}

TEST(SpineBoot, ColdBootRunsToTheResetPpiAndResetEndsTheRun) {
  Boot boot(BareReset());
  boot.Run();
  EXPECT_EQ(boot.entry_status, pi::EFI_SUCCESS);
  EXPECT_EQ(boot.variable_status, pi::EFI_SUCCESS);
  pi::Status main_status = pi::EFI_NOT_FOUND;
  ASSERT_TRUE(boot.MainSequenceReturned(&main_status));
  EXPECT_EQ(main_status, pi::EFI_SUCCESS);

  sim::PeiFoundation& f = boot.world.foundation;
  EXPECT_EQ(f.GuidHobs(premem::kEarlyStatusHobGuid).size(), 1u);
  EXPECT_EQ(f.GuidHobs(premem::kPlatformInfoHobGuid).size(), 1u);
  // The chipset is left decoding what the rest of the boot relies on.
  EXPECT_TRUE(boot.pch.p2sb->WindowOpen());
  EXPECT_EQ(boot.pch.pmc->acpi_decode_base(), 0x1800);
  EXPECT_EQ(boot.pch.smbus->timer_decode_base(), 0x400);
  EXPECT_EQ(boot.pch.lpc->Get16(0x82), 0x3F0F);
  EXPECT_EQ(boot.pch.lpc->Get32(0x84), 0x000C06A1u) << "0x6A0..0x6AF decoded";
  EXPECT_EQ(boot.pch.acpi->sleep_type(), 7u);
  EXPECT_EQ(boot.pch.sideband[0xBA]->Get(0x61C) & 0x100, 0u) << "device 22 function 0 on";
  EXPECT_EQ(boot.pch.sideband[0xBA]->Get(0x41C) & 0x100, 0x100u) << "device 22 function 1 off";
  EXPECT_TRUE(boot.world.machine.unclaimed().empty()) << boot.world.machine.UnclaimedReport();

  const pi::ResetPpi* reset = boot.ResetPpi();
  ASSERT_NE(reset, nullptr);
  try {
    reset->ResetSystem(boot.world.services());
    FAIL() << "the reset returned";
  } catch (const sim::ResetRequested& r) {
    EXPECT_EQ(r.type(), 0x0E);
  }
  const sim::TraceEntry& last = boot.world.machine.trace().entries().back();
  EXPECT_EQ(last.kind, sim::AccessKind::kPortWrite);
  EXPECT_EQ(last.address, 0xCF9u);
  EXPECT_EQ(last.value, 0x0Eu);
}

// Every wait is bounded: with the timer block stuck and every device 22
// function busy for ever the boot still ends, after the bit-13 wait's 1.5 s
// and function 0's two waits of 5 s.
TEST(SpineBoot, DevicesBusyForeverStillEndAfterTheBoundedWaits) {
  sim::PchConfig config = BareReset();
  config.smi_status_bit13 = true;
  config.timer_tick_ns = sim::kBusyForever;
  config.HoldDev22BusyForever();
  Boot boot(config);
  const uint64_t took = boot.Run();
  pi::Status main_status = pi::EFI_NOT_FOUND;
  ASSERT_TRUE(boot.MainSequenceReturned(&main_status));
  EXPECT_EQ(main_status, pi::EFI_SUCCESS);
  EXPECT_NE(boot.ResetPpi(), nullptr);
  EXPECT_GE(took, 11500 * kMs);
  EXPECT_LT(took, 11500 * kMs + 300 * kMs);
  EXPECT_TRUE(boot.world.machine.unclaimed().empty()) << boot.world.machine.UnclaimedReport();
}

TEST(SpineBoot, ReadyDevicesCostOnlyTheirBusyTime) {
  sim::PchConfig config = BareReset();
  config.smi_status_bit13 = true;  // the timer runs out after two 0.6 s ticks
  Boot boot(config);
  const uint64_t took = boot.Run();
  EXPECT_GE(took, 1200 * kMs);
  EXPECT_LT(took, 1300 * kMs);
  EXPECT_NE(boot.ResetPpi(), nullptr);
}

}  // namespace
