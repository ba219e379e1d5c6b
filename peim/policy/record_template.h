// A record's build-time part stored compactly. The records are mostly zero
// and repeat themselves port after port, so a template is a list of
// operations on the zero-filled record, each [gap][code]...: skip `gap` zero
// bytes (at most 255), then for a code below 0x80 copy the `code` bytes that
// follow, else repeat code - 0x80 bytes of the record from the distance given
// by the next byte (1-255 bytes back; the copy runs forward, byte by byte, so
// a distance shorter than the length repeats a pattern). The template is
// computed from the record's bytes when the image is compiled and applied by
// one small routine.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace peim {

template <size_t N>
struct RecordBytes {
  uint8_t byte[N];
};

template <size_t N>
struct RecordTemplate {
  uint8_t byte[N];
};

namespace record_template {

inline constexpr size_t kMaxGap = 255;
inline constexpr size_t kMaxLength = 127;
inline constexpr size_t kMaxDistance = 255;
inline constexpr uint8_t kRepeat = 0x80;
// A repeat shorter than this is stored as bytes; a zero run shorter than
// kSplitAt stays inside its run of bytes (a new operation costs two bytes).
inline constexpr size_t kMinRepeat = 4;
inline constexpr size_t kSplitAt = 3;

struct Op {
  size_t gap;
  size_t first;     // bytes: the record offset of the first byte
  size_t length;    // 0: a gap only
  size_t distance;  // 0: bytes, else a repeat
};

// The longest repeat at `at` (its length and distance), without trailing
// zeros (those are the gap's).
template <size_t N>
constexpr Op LongestRepeat(const RecordBytes<N>& r, size_t at) {
  Op best = {0, at, 0, 0};
  for (size_t d = 1; d <= kMaxDistance && d <= at; ++d) {
    size_t length = 0;
    while (at + length < N && length < kMaxLength &&
           r.byte[at + length] == r.byte[at - d + length]) {
      ++length;
    }
    while (length > 0 && r.byte[at + length - 1] == 0) --length;
    if (length > best.length) best = {0, at, length, d};
  }
  return best;
}

// Calls emit(op) for each operation of the template of `r`, in order.
template <size_t N, typename Emit>
constexpr void ForEachOp(const RecordBytes<N>& r, Emit emit) {
  size_t gap = 0;
  size_t literal_first = 0;
  size_t literal_length = 0;
  auto put = [&](Op op) {
    for (; gap > kMaxGap; gap -= kMaxGap) emit(Op{kMaxGap, 0, 0, 0});
    op.gap = gap;
    gap = 0;
    emit(op);
  };
  auto flush = [&]() {
    if (literal_length == 0) return;
    put(Op{0, literal_first, literal_length, 0});
    literal_length = 0;
  };
  size_t at = 0;
  while (at < N) {
    if (r.byte[at] != 0) {
      const Op repeat = LongestRepeat(r, at);
      if (repeat.length >= kMinRepeat) {
        flush();
        put(repeat);
        at += repeat.length;
        continue;
      }
    } else {
      size_t zeros = 0;
      while (at + zeros < N && r.byte[at + zeros] == 0) ++zeros;
      if (literal_length == 0 || zeros >= kSplitAt || at + zeros == N) {
        flush();
        gap += zeros;
        at += zeros;
        continue;
      }
    }
    if (literal_length == 0) literal_first = at;
    ++literal_length;
    ++at;
    if (literal_length == kMaxLength) flush();
  }
  flush();
}

}  // namespace record_template

// Bytes of the template of `record`.
template <size_t N>
constexpr size_t TemplateSize(const RecordBytes<N>& record) {
  size_t size = 0;
  record_template::ForEachOp(record, [&size](const record_template::Op& op) {
    size += 2 + (op.distance != 0 ? 1 : op.length);
  });
  return size;
}

template <size_t Size, size_t N>
constexpr RecordTemplate<Size> MakeTemplate(const RecordBytes<N>& record) {
  RecordTemplate<Size> t{};
  size_t out = 0;
  record_template::ForEachOp(record, [&](const record_template::Op& op) {
    t.byte[out++] = uint8_t(op.gap);
    if (op.distance != 0) {
      t.byte[out++] = uint8_t(record_template::kRepeat | op.length);
      t.byte[out++] = uint8_t(op.distance);
      return;
    }
    t.byte[out++] = uint8_t(op.length);
    for (size_t k = 0; k < op.length; ++k) t.byte[out++] = record.byte[op.first + k];
  });
  return t;
}

// Applies the operations of a template to the zero-filled record.
void ApplyRecordTemplate(void* record, const uint8_t* ops, uint32_t size);

template <size_t Size>
void ApplyRecordTemplate(void* record, const RecordTemplate<Size>& t) {
  ApplyRecordTemplate(record, t.byte, Size);
}

}  // namespace peim
