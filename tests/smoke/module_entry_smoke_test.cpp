// The module's entry, dispatched by the Foundation stand-in on a bare machine:
// it installs its PPIs and registers its notifications, and returns success.
#include <gtest/gtest.h>

#include "platform/module_entry.h"
#include "sim/foundation/guid.h"
#include "sim/testing/module_world.h"

namespace {

TEST(ModuleEntrySmoke, DispatchReturnsSuccessAndRegistersNotifications) {
  sim::ModuleWorld world;
  EXPECT_EQ(world.foundation.Dispatch(&ModuleEntry), pi::EFI_SUCCESS);
  bool registered = false;
  for (const sim::Event& e : world.foundation.events()) {
    if (e.kind == sim::EventKind::kNotifyRegistered) registered = true;
  }
  EXPECT_TRUE(registered);
}

}  // namespace
