/*
 * Answers guest reads of firmware variables from a list in memory, through an interface placed in
 * the guest arena. The arena gets each entry point together with a checker for its arguments, and
 * the static thunks lead from the interface pointer back to the owning object. A vector holds the
 * variables in walk order and a map gives their positions, so Set and Remove must keep the two in
 * step. GetVariable records its calls for later assertions; NextVariableName does not.
 */
#include "sim/ppis/variable_ppi.h"

#include <string.h>

#include "premem/guids.h"
#include "sim/foundation/guid.h"
#include "sim/foundation/pei_foundation.h"

namespace sim {

namespace {

// Only the address matters: it tags the Binding in the arena, and both checkers pass the same
// address to Owner for the This argument.
const char kBindingTag = 0;

// The guest's arguments: the interface is a variable PPI's, the name a
// string, every buffer as large as the size the caller gives for it.
uint32_t Word(uint32_t address) {
  uint32_t v;
  memcpy(&v, reinterpret_cast<const void*>(uintptr_t(address)), 4);
  return v;
}

// The first failed check wins, since each later one runs only while error is empty. The order
// matters for Word(a[4]) too: the size is read only after its four bytes have passed In.
std::string CheckGetVariable(const GuestMemory& m, const uint32_t* a) {
  using namespace guest_check;
  std::string error;
  Owner("This", a[0], &kBindingTag, &error);
  if (error.empty()) error = String16(m, "VariableName", a[1], 0x8000);
  if (error.empty()) error = In(m, "VariableGuid", a[2], 16, 4);
  if (error.empty()) error = Out(m, "Attributes", a[3], 4, 4);
  if (error.empty()) error = In(m, "DataSize", a[4], 4, 4);
  if (error.empty()) error = Out(m, "DataSize", a[4], 4, 4);
  // A null DataSize is not dereferenced here; GetVariable answers it with EFI_INVALID_PARAMETER.
  if (error.empty() && a[4] != 0) error = Out(m, "Data", a[5], Word(a[4]));
  return error;
}

std::string CheckNextVariableName(const GuestMemory& m, const uint32_t* a) {
  using namespace guest_check;
  std::string error;
  Owner("This", a[0], &kBindingTag, &error);
  if (error.empty()) error = In(m, "VariableNameSize", a[1], 4, 4);
  if (error.empty()) error = Out(m, "VariableNameSize", a[1], 4, 4);
  // The buffer holds the current name on entry and the next one on return, so its whole stated
  // size is checked for reading and for writing.
  if (error.empty() && a[1] != 0) error = In(m, "VariableName", a[2], Word(a[1]), 2);
  if (error.empty() && a[1] != 0) error = Out(m, "VariableName", a[2], Word(a[1]), 2);
  if (error.empty()) error = In(m, "VendorGuid", a[3], 16, 4);
  if (error.empty()) error = Out(m, "VendorGuid", a[3], 16, 4);
  return error;
}

// Lossy: each code unit from 0x80 up becomes one '?', so two names can look alike in calls().
// Lookups use the UTF-16 name.
std::string Ascii(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

}  // namespace

VariablePpi::VariablePpi() : VariablePpi(std::vector<Variable>()) {}

VariablePpi::VariablePpi(std::vector<Variable> variables)
    : binding_(NewInArena<Binding>(&kBindingTag, this)) {
  GuestArena& arena = GuestArena::Get();
  binding_->ppi.GetVariable = arena.ThunkFor(&GetVariableThunk, "GetVariable", &CheckGetVariable);
  binding_->ppi.NextVariableName =
      arena.ThunkFor(&NextVariableNameThunk, "NextVariableName", &CheckNextVariableName);
  binding_->self = this;
  binding_->guid = premem::kReadOnlyVariable2PpiGuid;
  // The descriptor points at the guid and ppi beside it in the same Binding, so that block must
  // not move while the descriptor is in use.
  binding_->descriptor = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                          &binding_->guid, &binding_->ppi};
  // Set fills index_ as well. A duplicate in the list replaces the earlier entry but keeps its
  // position.
  for (Variable& v : variables) Set(std::move(v));
}

// The fixed-length prefix keeps different pairs from sharing a key; a name of 4 units gives a key
// of 12.
std::u16string VariablePpi::Key(const std::u16string& name, const pi::Guid& vendor) {
  // The vendor's 16 bytes as 8 code units, then the name.
  std::u16string key(8, u'\0');
  memcpy(key.data(), &vendor, sizeof(vendor));
  return key + name;
}

size_t VariablePpi::IndexOf(const std::u16string& name, const pi::Guid& vendor) const {
  auto it = index_.find(Key(name, vendor));
  return it == index_.end() ? variables_.size() : it->second;
}

void VariablePpi::Set(Variable variable) {
  // The key is built before the variable is moved from, and size() is the position push_back will
  // give it. A replaced variable keeps its place in the walk.
  auto [it, added] = index_.emplace(Key(variable.name, variable.vendor), variables_.size());
  if (!added) {
    variables_[it->second] = std::move(variable);
    return;
  }
  variables_.push_back(std::move(variable));
}

void VariablePpi::Set(std::u16string name, const pi::Guid& vendor, uint32_t attributes,
                      std::vector<uint8_t> data) {
  Variable v;
  v.name = std::move(name);
  v.vendor = vendor;
  v.attributes = attributes;
  v.data = std::move(data);
  Set(std::move(v));
}

bool VariablePpi::Remove(const std::u16string& name, const pi::Guid& vendor) {
  const size_t at = IndexOf(name, vendor);
  if (at == variables_.size()) return false;
  variables_.erase(variables_.begin() + ptrdiff_t(at));
  index_.erase(Key(name, vendor));
  // Erasing closes the gap in the vector, so later positions drop by one: with position 1 of three
  // removed, the variable at 2 is now at 1.
  for (auto& [key, position] : index_) {
    if (position > at) --position;
  }
  return true;
}

bool VariablePpi::LoadStore(const std::vector<uint8_t>& bytes, std::string* error) {
  std::vector<Variable> loaded;
  // Parsing fills a separate list, so a failed load leaves the present variables as they were.
  if (!LoadVariableStoreFile(bytes, &loaded, error)) return false;
  for (Variable& v : loaded) Set(std::move(v));
  return true;
}

pi::Status VariablePpi::Install(PeiFoundation& foundation) {
  return foundation.InstallPpi(&binding_->descriptor);
}

// The result points into variables_, so it must not be kept across a Set or Remove.
const Variable* VariablePpi::Find(const std::u16string& name, const pi::Guid& vendor) const {
  const size_t at = IndexOf(name, vendor);
  return at == variables_.size() ? nullptr : &variables_[at];
}

pi::Status VariablePpi::GetVariableThunk(const pi::ReadOnlyVariable2Ppi* self, const char16_t* name,
                                         const pi::Guid* vendor, uint32_t* attributes,
                                         pi::Uintn* data_size, void* data) {
  // The cast relies on ppi being the first member of Binding, at the same address as the whole.
  return reinterpret_cast<const Binding*>(self)->self->GetVariable(name, vendor, attributes,
                                                                   data_size, data);
}

pi::Status VariablePpi::NextVariableNameThunk(const pi::ReadOnlyVariable2Ppi* self,
                                              pi::Uintn* name_size, char16_t* name,
                                              pi::Guid* vendor) {
  return reinterpret_cast<const Binding*>(self)->self->NextVariableName(name_size, name, vendor);
}

pi::Status VariablePpi::GetVariable(const char16_t* name, const pi::Guid* vendor,
                                    uint32_t* attributes, pi::Uintn* data_size, void* data) {
  if (name == nullptr || vendor == nullptr || data_size == nullptr) {
    calls_.push_back({name == nullptr ? "" : Ascii(name), vendor ? *vendor : pi::Guid{},
                      pi::EFI_INVALID_PARAMETER});
    return pi::EFI_INVALID_PARAMETER;
  }
  std::u16string wanted(name);
  // Recorded as a success first, then corrected by whichever return is taken. The reference stays
  // valid because nothing else is appended to calls_ before that.
  Call& call = calls_.emplace_back(Call{Ascii(wanted), *vendor, pi::EFI_SUCCESS});
  const Variable* v = Find(wanted, *vendor);
  if (v == nullptr) return call.status = pi::EFI_NOT_FOUND;
  // The size is tested before the data pointer, so a caller can ask for it with a null buffer and
  // size 0: for 12 bytes of data it gets 12 back.
  if (*data_size < v->data.size()) {
    *data_size = pi::Uintn(v->data.size());
    return call.status = pi::EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr && !v->data.empty()) return call.status = pi::EFI_INVALID_PARAMETER;
  // An empty variable may come with null data, which memcpy must not be given even for zero bytes.
  if (!v->data.empty()) memcpy(data, v->data.data(), v->data.size());
  *data_size = pi::Uintn(v->data.size());
  if (attributes != nullptr) *attributes = v->attributes;
  return call.status = pi::EFI_SUCCESS;
}

pi::Status VariablePpi::NextVariableName(pi::Uintn* name_size, char16_t* name, pi::Guid* vendor) {
  if (name_size == nullptr || name == nullptr || vendor == nullptr) {
    return pi::EFI_INVALID_PARAMETER;
  }
  // The current name must end inside the buffer the caller says it has.
  size_t length = 0;
  while (length * 2 < *name_size && name[length] != 0) ++length;
  // With *name_size 6, "AB" and its 0 give length 2 and pass (4 < 6), while three letters without
  // a 0 give length 3 and fail. Size 0 fails too, even to start the walk.
  if (length * 2 >= *name_size) return pi::EFI_INVALID_PARAMETER;
  std::u16string current(name, length);

  size_t next = 0;
  if (!current.empty()) {
    next = IndexOf(current, *vendor);
    if (next == variables_.size()) return pi::EFI_INVALID_PARAMETER;
    ++next;
  }
  // Covers an empty list as well as the step past the last variable.
  if (next == variables_.size()) return pi::EFI_NOT_FOUND;
  const Variable& v = variables_[next];
  pi::Uintn needed = pi::Uintn((v.name.size() + 1) * 2);
  // A name of 4 units needs (4 + 1) * 2 = 10 bytes. When the buffer is smaller, name and vendor
  // stay untouched, so the caller can repeat the step with more room.
  if (*name_size < needed) {
    *name_size = needed;
    return pi::EFI_BUFFER_TOO_SMALL;
  }
  memcpy(name, v.name.c_str(), needed);
  *name_size = needed;
  *vendor = v.vendor;
  return pi::EFI_SUCCESS;
}

}  // namespace sim
