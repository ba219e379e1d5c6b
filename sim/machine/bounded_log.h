// A per-boot log a device model keeps for the report or a test: the first
// `capacity` entries in order, the rest only counted. The module, or an image
// writing a port in a loop, can fill it and no more: its memory is bounded
// by capacity * sizeof(T) whatever the boot does.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace sim {

// What a device model keeps of a log that tests read (the writes to a
// register, the messages sent, the transactions run): a shipped boot makes at
// most a few thousand of each, 65,536 keep any of them whole.
constexpr size_t kDeviceLogKept = size_t{1} << 16;

template <typename T>
class BoundedLog {
 public:
  explicit BoundedLog(size_t capacity) : capacity_(capacity) {}

  // Keeps `entry` when there is room; returns whether it did.
  bool Add(const T& entry) {
    if (entries_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    entries_.push_back(entry);
    return true;
  }
  // The entries kept, in the order they came.
  const std::vector<T>& entries() const { return entries_; }
  // The entry kept last, to complete it (the log must not be empty).
  T& back() { return entries_.back(); }
  // The entries that came when the log was full.
  uint64_t dropped() const { return dropped_; }
  size_t capacity() const { return capacity_; }
  void set_capacity(size_t capacity) { capacity_ = capacity; }
  void Clear() {
    entries_.clear();
    dropped_ = 0;
  }

 private:
  size_t capacity_;
  uint64_t dropped_ = 0;
  std::vector<T> entries_;
};

}  // namespace sim
