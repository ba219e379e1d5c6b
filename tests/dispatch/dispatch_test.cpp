// A small module entry, written here, dispatched through the Foundation
// stand-in: it finds the services through SIDT as module code does, installs
// a PPI, and a notification registered before the install and one registered
// after it both run.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/pei_services.h"
#include "sim/testing/module_world.h"

namespace {

constexpr pi::Guid kTestPpiGuid = {0x6D1F0E2A, 0x51B3, 0x4C70, {0x9A, 1, 2, 3, 4, 5, 6, 7}};
constexpr uint32_t kNotifyEnd =
    pi::PPI_DESCRIPTOR_NOTIFY_CALLBACK | pi::PPI_DESCRIPTOR_TERMINATE_LIST;

struct Fired {
  const char* who;
  void* ppi;
  bool services_match;  // the callback's argument is what SIDT leads to
};
std::vector<Fired>* g_fired = nullptr;

pi::Status Before(pi::Services services, const pi::NotifyDescriptor*, void* ppi) {
  g_fired->push_back({"before", ppi, services == peim::CurrentPeiServices()});
  return pi::EFI_SUCCESS;
}
pi::Status After(pi::Services services, const pi::NotifyDescriptor*, void* ppi) {
  g_fired->push_back({"after", ppi, services == peim::CurrentPeiServices()});
  return pi::EFI_SUCCESS;
}

const uint32_t kInterface = 0x7E57;
const pi::PpiDescriptor kPpiList[] = {{pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                                       &kTestPpiGuid, const_cast<uint32_t*>(&kInterface)}};
const pi::NotifyDescriptor kBeforeList[] = {{kNotifyEnd, &kTestPpiGuid, &Before}};
const pi::NotifyDescriptor kAfterList[] = {{kNotifyEnd, &kTestPpiGuid, &After}};

pi::Status TestEntry(pi::FileHandle, pi::Services services) {
  if (peim::CurrentPeiServices() != services) return pi::EFI_DEVICE_ERROR;
  if (peim::PpiNotify(kBeforeList) != pi::EFI_SUCCESS) return pi::EFI_LOAD_ERROR;
  if (peim::PpiInstall(kPpiList) != pi::EFI_SUCCESS) return pi::EFI_LOAD_ERROR;
  if (g_fired->size() != 1) return pi::EFI_NOT_READY;  // ran inside InstallPpi
  if (peim::PpiNotify(kAfterList) != pi::EFI_SUCCESS) return pi::EFI_LOAD_ERROR;
  void* found = nullptr;
  if (peim::PpiLocate(&kTestPpiGuid, &found) != pi::EFI_SUCCESS || found != &kInterface) {
    return pi::EFI_NOT_FOUND;
  }
  return pi::EFI_SUCCESS;
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { g_fired = &fired; }
  void TearDown() override { g_fired = nullptr; }
  std::vector<Fired> fired;
};

TEST_F(Dispatch, EntryInstallsAPpiAndNotificationsBeforeAndAfterBothFire) {
  sim::ModuleWorld world;
  ASSERT_EQ(world.foundation.Dispatch(&TestEntry), pi::EFI_SUCCESS);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_STREQ(fired[0].who, "before");
  EXPECT_STREQ(fired[1].who, "after");
  for (const Fired& f : fired) {
    EXPECT_EQ(f.ppi, &kInterface) << f.who;
    EXPECT_TRUE(f.services_match) << f.who;
  }
  const auto installed = world.foundation.InstalledPpis();
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0].descriptor, kPpiList);
  EXPECT_TRUE(world.machine.unclaimed().empty()) << world.machine.UnclaimedReport();

  // The Foundation's events carry the machine's virtual time, which every
  // SIDT of the module moved on.
  uint64_t dispatched = 0, last = 0;
  for (const sim::Event& e : world.foundation.events()) {
    if (e.kind == sim::EventKind::kDispatch) dispatched = e.time;
    EXPECT_GE(e.time, last);
    last = e.time;
  }
  EXPECT_GT(last, dispatched);
  EXPECT_LE(last, world.machine.clock().now_ns());
}

TEST_F(Dispatch, ServicesComeFromTheIdtTheProcessorReports) {
  sim::ModuleWorld world;
  sim::PeiFoundation elsewhere;
  world.machine.set_idt_base(elsewhere.idt_base());
  // The entry is handed this world's services but SIDT leads to another table.
  EXPECT_EQ(world.foundation.Dispatch(&TestEntry), pi::EFI_DEVICE_ERROR);
  EXPECT_TRUE(fired.empty());
  EXPECT_TRUE(world.foundation.InstalledPpis().empty());
}

}  // namespace
