// Record templates: every record comes back byte for byte from its template
// (gaps past 255 bytes, runs past 127, repeats that overlap what they write,
// short zero runs inside a run), repeats make repeated ports cheap, and the
// image's policy templates equal the build-time fills evaluated at run time
// over the shipped options.
#include "policy/record_template.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "config/build_config.h"
#include "policy/build_time_part.h"
#include "policy/policy_templates.h"

namespace peim {
namespace {

template <size_t N, typename F>
constexpr RecordBytes<N> Make(F byte_at) {
  RecordBytes<N> r{};
  for (size_t i = 0; i < N; ++i) r.byte[i] = uint8_t(byte_at(i));
  return r;
}

// Offsets where the two records differ, at most ten.
std::string Diff(const uint8_t* got, const uint8_t* want, size_t size) {
  std::string diff;
  int reported = 0;
  for (size_t i = 0; i < size && reported < 10; ++i) {
    if (got[i] == want[i]) continue;
    ++reported;
    char line[48];
    snprintf(line, sizeof line, "0x%04zX: 0x%02X, want 0x%02X\n", i, got[i], want[i]);
    diff += line;
  }
  return diff;
}

template <size_t N, size_t S>
std::string RoundTrip(const RecordBytes<N>& record, const RecordTemplate<S>& t) {
  uint8_t out[N + 1];
  memset(out, 0, sizeof out);
  out[N] = 0x5A;  // nothing past the record is written
  ApplyRecordTemplate(out, t);
  if (out[N] != 0x5A) return "wrote past the record";
  return Diff(out, record.byte, N);
}

#define TEMPLATE_OF(r) MakeTemplate<TemplateSize(r)>(r)

constexpr auto kAllZero = Make<64>([](size_t) { return 0; });
constexpr auto kFarByte = Make<700>([](size_t i) { return i == 699 ? 7 : 0; });
constexpr auto kLongRun =
    Make<400>([](size_t i) { return i >= 3 && i < 300 ? (i * 37) % 251 + 1 : 0; });
constexpr auto kShortZeros = Make<40>([](size_t i) { return i % 3 == 0 || i % 7 == 0 ? 0 : i; });
constexpr auto kOverlapping = Make<80>([](size_t i) { return i >= 10 && i < 70 ? 0xAA : 0; });
// Ten 16-byte ports alike but for their index.
constexpr auto kPorts = Make<160>([](size_t i) {
  const size_t at = i % 16;
  return at == 0 ? 0x25 : at == 1 ? 2 : at == 4 ? i / 16 : at >= 8 && at < 12 ? at : 0;
});

TEST(RecordTemplate, EveryRecordComesBackByteForByte) {
  EXPECT_EQ(TemplateSize(kAllZero), 0u);
  EXPECT_EQ(RoundTrip(kFarByte, TEMPLATE_OF(kFarByte)), "");
  EXPECT_EQ(TemplateSize(kFarByte), 2u + 2u + 3u) << "two gap-only operations, then the byte";
  EXPECT_EQ(RoundTrip(kLongRun, TEMPLATE_OF(kLongRun)), "");
  EXPECT_EQ(RoundTrip(kShortZeros, TEMPLATE_OF(kShortZeros)), "");
  EXPECT_EQ(RoundTrip(kOverlapping, TEMPLATE_OF(kOverlapping)), "");
  EXPECT_LE(TemplateSize(kOverlapping), 2u + 1u + 3u) << "one byte, then a repeat of it";
  EXPECT_EQ(RoundTrip(kPorts, TEMPLATE_OF(kPorts)), "");
  // Bytes alone take 140 (a 12-byte run and its header per port).
  EXPECT_LE(TemplateSize(kPorts), 14u + 9u * 6u) << "the ports after the first are repeats";
}

TEST(RecordTemplate, PchPolicyTemplateEqualsTheRunTimeFillOfTheShippedOptions) {
  premem::PchPolicy from_template = {};
  ApplyRecordTemplate(&from_template, kPchPolicyTemplate);
  // The host build's evaluation, over the compiled-in options read at run
  // time (no override is in effect).
  premem::PchPolicy evaluated = {};
  WritePchPolicyBuildTimePart(&evaluated);
  EXPECT_EQ(Diff(reinterpret_cast<const uint8_t*>(&from_template),
                 reinterpret_cast<const uint8_t*>(&evaluated), sizeof evaluated),
            "");
  EXPECT_NE(evaluated.revision, 0) << "the fill ran";
}

TEST(RecordTemplate, SaPolicyTemplateEqualsTheRunTimeFill) {
  SaPolicyTable from_template = {};
  ApplyRecordTemplate(&from_template, kSaPolicyTemplate);
  SaPolicyTable evaluated = {};
  WriteSaPolicyBuildTimePart(&evaluated);
  EXPECT_EQ(Diff(reinterpret_cast<const uint8_t*>(&from_template),
                 reinterpret_cast<const uint8_t*>(&evaluated), sizeof evaluated),
            "");
  EXPECT_EQ(evaluated.header.block_count, 10);
}

}  // namespace
}  // namespace peim
