// Assembling and publishing the silicon policy PPIs.
#include "policy/policy.h"

#include "foundation/hob.h"
#include "foundation/pei_services.h"
#include "policy/policy_steps.h"
#include "premem/guids.h"
#include "premem/me_policy.h"
#include "premem/memory_map.h"
#include "premem/platform_info.h"
#include "premem/policy_ppis.h"

namespace peim {

namespace {

// A single-entry descriptor for one PPI, from the pool; the GUID is
// referenced, never copied. Null when the pool is exhausted.
pi::PpiDescriptor* NewDescriptor(const pi::Guid* guid, void* record) {
  auto* descriptor = static_cast<pi::PpiDescriptor*>(PoolAllocateZeroed(sizeof(pi::PpiDescriptor)));
  if (descriptor == nullptr) return nullptr;
  // The terminate flag ends the list after this entry; without it PpiInstall would read on past
  // the descriptor.
  descriptor->flags = pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST;
  descriptor->guid = guid;
  descriptor->ppi = record;
  return descriptor;
}

[[nodiscard]] pi::Status InstallPolicy(const pi::Guid* guid, void* record) {
  const pi::PpiDescriptor* descriptor = NewDescriptor(guid, record);
  if (descriptor == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  return PpiInstall(descriptor);
}

[[nodiscard]] pi::Status InstallEarlyResourcePolicy() {
  auto* policy = static_cast<premem::EarlyResourcePolicy*>(
      PoolAllocateZeroed(sizeof(premem::EarlyResourcePolicy)));
  if (policy == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  policy->revision = premem::kEarlyResourcePolicyRevision;
  policy->byte1 = 2;
  policy->byte2 = 10;
  policy->mmio_base = uint32_t(premem::kEarlyResourceMmioWindow.base);
  policy->mmio_length = uint32_t(premem::kEarlyResourceMmioWindow.size);
  policy->io_base = uint16_t(premem::kEarlyResourceIoWindow.base);
  policy->io_length = uint16_t(premem::kEarlyResourceIoWindow.size);
  void* data = nullptr;
  if (FindPlatformInfo(&data) == pi::EFI_SUCCESS) {
    const auto* info = static_cast<const premem::PlatformInfoRecord*>(data);
    policy->flags = (policy->flags & ~premem::kEarlyResourceNotIdentified) |
                    (info->not_identified & premem::kEarlyResourceNotIdentified);
  }
  return InstallPolicy(&premem::kEarlyResourcePolicyPpiGuid, policy);
}

// Each policy is published on its own: a record whose update stopped goes out
// with what it holds (its defaults and the fills made), an installation the
// foundation refuses leaves that one PPI missing, and the next is still built.
// Kept out of the main sequence: its run-time part and the template would
// otherwise be inlined there and push the board GPIO step out of line, onto
// the deepest stack path.
[[gnu::noinline]] void InstallPchPolicy() {
  void* handle = nullptr;
  if (CreatePchPolicy(&handle) != pi::EFI_SUCCESS || handle == nullptr) return;
  (void)UpdatePchPolicy(handle);
  (void)InstallPolicy(&premem::kPchPolicyPpiGuid, handle);
}

void BuildCpuPolicy() {
  void* handle = nullptr;
  if (CreateCpuPolicy(&handle) != pi::EFI_SUCCESS || handle == nullptr) return;
  // A record whose update could not run is not published half decided.
  if (UpdateCpuPolicy(handle) != pi::EFI_SUCCESS) return;
  (void)InstallCpuPolicy(handle);
}

void InstallFlagsPolicy() {
  auto* policy = static_cast<premem::FlagsPolicy*>(PoolAllocateZeroed(sizeof(premem::FlagsPolicy)));
  if (policy == nullptr) return;
  policy->flags |= premem::kFlagsPolicyFlags;
  policy->revision = premem::kFlagsPolicyRevision;
  (void)InstallPolicy(&premem::kFlagsPolicyPpiGuid, policy);
}

// Kept out of the main sequence too: its locals (the block lookup, the S3
// memory words) would otherwise add to the main sequence's frame, which is
// on the deepest stack path.
[[gnu::noinline]] void InstallSaPolicy() {
  void* handle = nullptr;
  if (CreateSaPolicy(&handle) != pi::EFI_SUCCESS || handle == nullptr) return;
  (void)UpdateSaPolicy(handle);
  (void)InstallPolicy(&premem::kSaPolicyPpiGuid, handle);
}

}  // namespace

pi::Status InstallCpuPolicy(void* record) {
  return InstallPolicy(&premem::kCpuPolicyPpiGuid, record);
}

pi::Status AssemblePolicies() {
  (void)InstallEarlyResourcePolicy();
  InstallPchPolicy();
  BuildCpuPolicy();
  InstallFlagsPolicy();
  InstallSaPolicy();

  auto* me = static_cast<premem::MePolicy*>(PoolAllocateZeroed(sizeof(premem::MePolicy)));
  if (me == nullptr) return pi::EFI_SUCCESS;
  me->flags |= premem::kMePolicyDefaultFlags;
  me->revision = premem::kMePolicyRevision;
  (void)UpdateMePolicy(me);
  const pi::PpiDescriptor* descriptor = NewDescriptor(&premem::kMePolicyPpiGuid, me);
  if (descriptor == nullptr) return pi::EFI_SUCCESS;
  return PpiInstall(descriptor);
}

}  // namespace peim
