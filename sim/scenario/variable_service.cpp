/*
 * Serves variable reads and enumeration from a list that is fixed at construction. The constructor
 * fills the interface with two static functions and a pointer back to the object; a caller reaches
 * them through the descriptor, and each recovers its object from the interface pointer passed in.
 * Both look a variable up with Find, and GetVariable also logs how the call ended.
 */
#include "sim/scenario/variable_service.h"

#include <string.h>

#include "sim/foundation/guid.h"

namespace sim {
namespace {

std::u16string NameFrom(const char16_t* name) {
  std::u16string text;
  // Names are bounded: no variable name in a store comes near this.
  for (size_t i = 0; name[i] != 0 && i < 1024; ++i) text += name[i];
  return text;
}

}  // namespace

// The descriptor points into this object, so the service must outlive every use of it and stay at
// the same address; copying is deleted for that reason.
VariableService::VariableService(std::vector<Variable> variables) : variables_(std::move(variables)) {
  binding_.ppi.GetVariable = &VariableService::GetVariable;
  binding_.ppi.NextVariableName = &VariableService::NextVariableName;
  binding_.self = this;
  descriptor_.flags = pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST;
  descriptor_.guid = &kReadOnlyVariable2PpiGuid;
  descriptor_.ppi = &binding_.ppi;
}

const Variable* VariableService::Find(const char16_t* name, const pi::Guid& vendor) const {
  std::u16string wanted = NameFrom(name);
  for (const Variable& v : variables_) {
    if (v.name == wanted && SameGuid(v.guid, vendor)) return &v;
  }
  return nullptr;
}

pi::Status VariableService::GetVariable(const pi::ReadOnlyVariable2Ppi* ppi, const char16_t* name,
                                        const pi::Guid* vendor, uint32_t* attributes,
                                        pi::Uintn* data_size, void* data) {
  VariableService* self = reinterpret_cast<const Binding*>(ppi)->self;
  // Taken before *data_size is overwritten below, so the log keeps the size the caller passed in.
  // Null arguments are logged as an empty name, a zero GUID or size 0.
  Read read = {name ? NameFrom(name) : u"", vendor ? *vendor : pi::Guid{}, data_size ? *data_size : 0,
               pi::EFI_SUCCESS};
  auto done = [&](pi::Status status) {
    read.status = status;
    self->reads_.push_back(read);
    return status;
  };
  if (name == nullptr || vendor == nullptr || data_size == nullptr) return done(pi::EFI_INVALID_PARAMETER);
  const Variable* v = self->Find(name, *vendor);
  if (v == nullptr) return done(pi::EFI_NOT_FOUND);
  if (*data_size < v->data.size()) {
    *data_size = pi::Uintn(v->data.size());
    return done(pi::EFI_BUFFER_TOO_SMALL);
  }
  // Reached only when the size was large enough; a null buffer is accepted just for a variable
  // without data.
  if (data == nullptr && !v->data.empty()) return done(pi::EFI_INVALID_PARAMETER);
  if (!v->data.empty()) memcpy(data, v->data.data(), v->data.size());
  *data_size = pi::Uintn(v->data.size());
  if (attributes != nullptr) *attributes = v->attributes;
  return done(pi::EFI_SUCCESS);
}

pi::Status VariableService::NextVariableName(const pi::ReadOnlyVariable2Ppi* ppi, pi::Uintn* name_size,
                                             char16_t* name, pi::Guid* vendor) {
  VariableService* self = reinterpret_cast<const Binding*>(ppi)->self;
  if (name_size == nullptr || name == nullptr || vendor == nullptr) return pi::EFI_INVALID_PARAMETER;
  size_t next = 0;
  if (name[0] != 0) {
    const Variable* current = self->Find(name, *vendor);
    if (current == nullptr) return pi::EFI_INVALID_PARAMETER;
    // Find returns a pointer into variables_, so the subtraction gives the index.
    next = size_t(current - self->variables_.data()) + 1;
  }
  if (next >= self->variables_.size()) return pi::EFI_NOT_FOUND;
  const Variable& v = self->variables_[next];
  // In bytes with the terminating NUL: "BootState" has 9 characters and needs 20.
  pi::Uintn needed = pi::Uintn((v.name.size() + 1) * sizeof(char16_t));
  if (*name_size < needed) {
    *name_size = needed;
    return pi::EFI_BUFFER_TOO_SMALL;
  }
  memcpy(name, v.name.c_str(), needed);
  *vendor = v.guid;
  *name_size = needed;
  return pi::EFI_SUCCESS;
}

}  // namespace sim
