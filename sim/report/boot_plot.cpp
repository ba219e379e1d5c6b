/*
 * Draws a boot as an SVG timeline, with a bar for each phase that ran and each step, and coloured
 * marks where time went to something other than plain accesses. During the boot the recorder turns
 * the stream of accesses into time spans, one per stretch of the same cause. Afterwards
 * BootPlotSvg takes the spans and the boot's facts, fixes one time scale and draws axis, rows and
 * key. The drawing helpers append to one string, so call order is element order and later elements
 * paint over earlier ones.
 */
#include "sim/report/boot_plot.h"

#include <stdio.h>

#include <algorithm>

namespace sim {

void BootPlotRecorder::OnAccess(const TraceEntry& e) {
  // Passed on before the early return below, so the next listener gets each access whether or not
  // the cause changes.
  if (next_ != nullptr) next_->OnAccess(e);
  // The time from this access to the next goes to its device; a poll's
  // accesses go to one device, whose cause is found once.
  TimeCause cause;
  if (e.fault != nullptr || e.device == nullptr) {
    cause = kUnclaimed;
  } else if (e.device == device_) {
    cause = cause_;
  } else {
    cause = TimeCauseOf(e.device);
  }
  // A fault clears the device because cause_ then holds kUnclaimed; if the device stayed, its next
  // good access would take the shortcut above and inherit that cause.
  device_ = e.fault != nullptr ? nullptr : e.device;
  // since_ns_ stays put here, so one span runs on across different devices of the same cause.
  if (cause == cause_) return;
  // Time of plain accesses is not stored, and neither are spans of no length. The stored spans
  // therefore lie in time order without overlap, which MarksIn relies on.
  if (cause_ != kPlainAccesses && e.time_ns > since_ns_)
    spans_.push_back({since_ns_, e.time_ns, cause_});
  cause_ = cause;
  since_ns_ = e.time_ns;
}

// The last span is still open, as only a change of cause closes one. It is closed at end_ns in a
// copy, so the recorder's own state is untouched.
std::vector<TimeSpan> BootPlotRecorder::Spans(uint64_t end_ns) const {
  std::vector<TimeSpan> spans = spans_;
  if (cause_ != kPlainAccesses && end_ns > since_ns_) spans.push_back({since_ns_, end_ns, cause_});
  return spans;
}

namespace {

// The picture's geometry, in pixels: a column of labels, the time axis, a
// margin for the last bar's duration; one row per phase and step.
constexpr double kLabels = 240, kChart = 960, kMargin = 100;
constexpr double kWidth = kLabels + kChart + kMargin;
constexpr double kAxisY = 64, kRowsY = 76, kRow = 20, kBar = 14;
constexpr double kIndent = 14;  // per level of nesting

constexpr const char* kPhaseColour = "#9fbfdf";
constexpr const char* kStepColour = "#d5dde2";
// The colour of each cause; plain accesses are the bar's own colour.
constexpr const char* kCauseColours[kTimeCauses] = {"#f0a030", "#d9534f", "#8e6bbf", nullptr,
                                                    "#8c8c8c"};

void Escaped(std::string* out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&quot;";
        break;
      // The unsigned cast keeps bytes from 0x80 up, such as those of UTF-8 text, from comparing as
      // negative and turning into spaces.
      default:
        // A control character is no XML character: shown as a space.
        *out += (static_cast<unsigned char>(c) < 0x20 && c != '\t') ? ' ' : c;
    }
  }
}

// Every argument is a double, so formats may use only floating-point conversions; unused ones are
// ignored. Output past 255 characters is cut off, which is why names and descriptions go through
// Escaped instead.
std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char text[256];
  snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

std::string Micros(uint64_t ns) { return Format("%.2f us", ns / 1000.0); }

// A bar of the picture: a phase or a step.
struct Row {
  std::string name;
  // DrawRow tells the two apart by the first letter.
  const char* kind;  // "phase" or "step"
  uint64_t start_ns, end_ns;
  unsigned depth;
};

struct Plot {
  std::string svg;
  double scale;  // pixels per nanosecond
  // Time 0 falls at 240 and the end of the boot at 1200, the right edge of the chart.
  double X(uint64_t ns) const { return kLabels + ns * scale; }
};

// The axis: a tick and a grid line at each round number of microseconds,
// milliseconds or seconds, some ten of them over the boot.
void Axis(Plot* p, uint64_t end_ns, double rows_end) {
  // Microseconds below 10 ms, milliseconds below 10 s, seconds from there on.
  const double unit_ns = end_ns < 10000000ull ? 1e3 : end_ns < 10000000000ull ? 1e6 : 1e9;
  const char* unit = unit_ns == 1e3 ? "us" : unit_ns == 1e6 ? "ms" : "s";
  const double end = end_ns / unit_ns;
  double step = 1;
  // Step runs through 1, 2, 5, 10, 20, 50 and so on until at most ten steps fit. With end = 250, 2
  // and 5 are too small, so step becomes 10; then 20 gives 12.5 and 50 gives 5, so ticks stand 50
  // apart.
  while (end / step > 10) {
    if (end / (step * 2) <= 10) {
      step *= 2;
    } else if (end / (step * 5) <= 10) {
      step *= 5;
    } else {
      step *= 10;
    }
  }
  for (double at = 0; at <= end + step / 1000; at += step) {
    const double x = p->X(uint64_t(at * unit_ns));
    p->svg += Format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#e4e4e4\"/>\n",
                     x, kAxisY + 4, x, rows_end);
    p->svg +=
        Format("<text x=\"%.2f\" y=\"%.2f\" font-size=\"11\" fill=\"#555\" text-anchor=\"middle\">",
               x, kAxisY);
    p->svg += Format("%.10g ", at) + unit + "</text>\n";
  }
}

// The spans of `spans` inside [start, end), clipped to it; a span follows
// the one before it of its cause when less than a pixel lies between.
std::vector<TimeSpan> MarksIn(const Plot& p, const std::vector<TimeSpan>& spans, uint64_t start,
                              uint64_t end) {
  std::vector<TimeSpan> marks;
  // Nanoseconds per pixel, about 10000 for a boot of 9.6 ms. For a boot under 960 ns it is 0 and
  // nothing is joined.
  const uint64_t pixel = uint64_t(1 / p.scale);
  for (const TimeSpan& s : spans) {
    if (s.end_ns <= start || s.start_ns >= end) continue;
    const TimeSpan clipped{std::max(s.start_ns, start), std::min(s.end_ns, end), s.cause};
    // Only the last mark is compared, so a mark of another cause in between prevents joining. The
    // unsigned difference cannot wrap as long as the spans are sorted and do not overlap.
    if (!marks.empty() && marks.back().cause == s.cause &&
        clipped.start_ns - marks.back().end_ns < pixel) {
      marks.back().end_ns = clipped.end_ns;
      continue;
    }
    marks.push_back(clipped);
  }
  return marks;
}

void DrawRow(Plot* p, const Row& r, size_t index, const std::vector<TimeSpan>& spans) {
  // Row 2 starts at y = 116; its bar, centred in the row, covers 119 to 133.
  const double y = kRowsY + index * kRow;
  const double x = p->X(r.start_ns);
  const double width = std::max(p->X(r.end_ns) - x, 1.0);  // a step of no time still shows
  p->svg += "<g class=\"row\" data-kind=\"";
  p->svg += r.kind;
  p->svg += "\" data-name=\"";
  Escaped(&p->svg, r.name);
  p->svg += Format("\" data-depth=\"%.0f\" data-start-ns=\"%.0f\" data-end-ns=\"%.0f\">\n<title>",
                   r.depth, r.start_ns, r.end_ns);
  Escaped(&p->svg, r.name);
  p->svg += Format(": %.2f to %.2f us (%.2f us)", r.start_ns / 1000.0, r.end_ns / 1000.0,
                   (r.end_ns - r.start_ns) / 1000.0);
  const std::vector<TimeSpan> marks = MarksIn(*p, spans, r.start_ns, r.end_ns);
  uint64_t by_cause[kTimeCauses] = {};
  for (const TimeSpan& m : marks) by_cause[m.cause] += m.end_ns - m.start_ns;
  for (int c = 0; c < kTimeCauses; ++c) {
    if (by_cause[c] == 0) continue;
    p->svg += std::string(", ") + kTimeCauseNames[c] + " " + Micros(by_cause[c]);
  }
  p->svg += "</title>\n";
  const bool phase = r.kind[0] == 'p';
  p->svg +=
      Format("<text x=\"%.2f\" y=\"%.2f\" font-size=\"12\"", 8 + r.depth * kIndent, y + kBar - 2);
  p->svg += phase ? " font-weight=\"bold\">" : ">";
  Escaped(&p->svg, r.name);
  p->svg += "</text>\n";
  p->svg += Format("<rect class=\"bar\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"", x,
                   y + (kRow - kBar) / 2, width, kBar);
  p->svg += std::string(" fill=\"") + (phase ? kPhaseColour : kStepColour) + "\"/>\n";
  // The marks lie over the bar drawn just before. Those too narrow to draw are already counted in
  // the title's times.
  for (const TimeSpan& m : marks) {
    const double mx = p->X(m.start_ns), mw = p->X(m.end_ns) - mx;
    if (mw < 0.3) continue;  // less than a third of a pixel
    p->svg += Format("<rect class=\"wait\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"",
                     mx, y + (kRow - kBar) / 2, mw, kBar);
    // A cause without a colour would put a null pointer into the string here, so spans of plain
    // accesses must not be passed in; the recorder makes none.
    p->svg += std::string(" data-cause=\"") + kTimeCauseNames[m.cause] + "\" fill=\"" +
              kCauseColours[m.cause] + "\"/>\n";
  }
  p->svg += Format("<text x=\"%.2f\" y=\"%.2f\" font-size=\"11\" fill=\"#444\">", x + width + 4,
                   y + kBar - 2);
  p->svg += Micros(r.end_ns - r.start_ns) + "</text>\n</g>\n";
}

// The colours' key, and each phase's time by cause as the report gives it.
void Legend(Plot* p, const BootFacts& facts, double y) {
  // These times come from the phase records, not from the spans that colour the bars.
  uint64_t total[kTimeCauses] = {};
  std::vector<std::string> lines;
  for (const PhaseRecord& phase : facts.phases) {
    if (!phase.ran) continue;
    // Left unset, so PhaseTimeByCause has to fill every entry.
    uint64_t ns[kTimeCauses];
    PhaseTimeByCause(phase, ns);
    std::string line = phase.name + " " + Micros(phase.end_ns - phase.start_ns) + ":";
    for (int c = 0; c < kTimeCauses; ++c) {
      total[c] += ns[c];
      line += std::string(c == 0 ? " " : ", ") + kTimeCauseNames[c] + " " + Micros(ns[c]);
    }
    lines.push_back(line);
  }
  struct Key {
    const char* colour;
    std::string text;
  };
  std::vector<Key> keys = {{kPhaseColour, "phase"},
                           {kStepColour, "step of the module (its own work, plain accesses)"}};
  for (int c = 0; c < kTimeCauses; ++c) {
    if (kCauseColours[c] != nullptr)
      keys.push_back({kCauseColours[c], std::string(kTimeCauseNames[c]) + " " + Micros(total[c])});
  }
  double x = 8;
  for (const Key& k : keys) {
    p->svg += Format("<rect class=\"key\" x=\"%.2f\" y=\"%.2f\" width=\"12\" height=\"12\" fill=\"",
                     x, y - 10);
    p->svg += k.colour;
    p->svg += Format("\"/>\n<text x=\"%.2f\" y=\"%.2f\" font-size=\"12\">", x + 16, y);
    Escaped(&p->svg, k.text);
    p->svg += "</text>\n";
    // 28 is the 12-pixel box, a gap of 4 and 12 before the next key; 6.5 estimates the width of a
    // character. After "phase" x moves from 8 to 68.5.
    x += 28 + 6.5 * k.text.size();
  }
  y += 22;
  p->svg += Format("<text x=\"8\" y=\"%.2f\" font-size=\"12\" font-weight=\"bold\">", y);
  p->svg +=
      "Where the virtual time went, by phase (each access and the wait after it, by the device it "
      "went to)</text>\n";
  for (const std::string& line : lines) {
    y += 16;
    p->svg += Format("<text x=\"8\" y=\"%.2f\" font-size=\"12\">", y);
    Escaped(&p->svg, line);
    p->svg += "</text>\n";
  }
}

}  // namespace

std::string BootPlotSvg(const BootFacts& facts, const std::vector<TimeSpan>& spans) {
  std::vector<Row> rows;
  for (const PhaseRecord& phase : facts.phases) {
    if (phase.ran) rows.push_back({phase.name, "phase", phase.start_ns, phase.end_ns, 0});
  }
  // In the order they ran (a firmware that reports memory first runs the
  // memory phase before the variables).
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.start_ns < b.start_ns; });
  uint64_t end_ns = 0;
  for (const Row& r : rows) end_ns = std::max(end_ns, r.end_ns);
  // Steps are added after the sort, so they stand below all phases in the order of the facts. They
  // may also extend the time axis past the last phase.
  for (const StepSpanRecord& s : facts.steps) {
    rows.push_back({s.name, "step", s.start_ns, s.end_ns, s.depth});
    end_ns = std::max(end_ns, s.end_ns);
  }
  Plot p;
  // The minimum of 1 avoids a division by zero when nothing ran.
  p.scale = kChart / double(std::max<uint64_t>(end_ns, 1));
  const double rows_end = kRowsY + rows.size() * kRow;
  const size_t phase_lines = std::count_if(facts.phases.begin(), facts.phases.end(),
                                           [](const PhaseRecord& r) { return r.ran; });
  // Must match Legend, which starts 40 below the rows, puts its heading 22 further down and adds
  // 16 for each phase that ran. That leaves 8 pixels under the last line.
  const double height = rows_end + 70 + 16 * phase_lines;
  p.svg = Format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
      "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
      kWidth, height, kWidth, height);
  p.svg += Format("<rect width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", kWidth, height);
  p.svg += "<text x=\"8\" y=\"22\" font-size=\"15\" font-weight=\"bold\">Boot of ";
  Escaped(&p.svg, facts.scenario.empty() ? "the default scenario" : facts.scenario);
  p.svg += std::string(": boot mode ") + BootModeName(facts.final_boot_mode) + ", " +
           Micros(end_ns) + " of virtual time</text>\n";
  p.svg += "<text x=\"8\" y=\"40\" font-size=\"12\" fill=\"#444\">";
  Escaped(&p.svg, facts.description);
  p.svg += "</text>\n";
  Axis(&p, end_ns, rows_end);
  for (size_t i = 0; i < rows.size(); ++i) DrawRow(&p, rows[i], i, spans);
  if (facts.steps.empty()) {
    p.svg += Format("<text x=\"8\" y=\"%.2f\" font-size=\"12\" fill=\"#444\">", rows_end + 14);
    p.svg += "No steps of the module: the image runs without the host build's hooks.</text>\n";
  }
  Legend(&p, facts, rows_end + 40);
  p.svg += "</svg>\n";
  return p.svg;
}

// Gives 0 when no phase ran; Spans then adds no open span.
uint64_t BootEndNs(const BootFacts& facts) {
  uint64_t end_ns = 0;
  for (const PhaseRecord& phase : facts.phases) {
    if (phase.ran) end_ns = std::max(end_ns, phase.end_ns);
  }
  return end_ns;
}

// Ends the recorder's open span where the last phase ends, since the recorder itself does not know
// when the boot stopped.
std::string BootPlotSvg(const BootFacts& facts, const BootPlotRecorder& recorder) {
  return BootPlotSvg(facts, recorder.Spans(BootEndNs(facts)));
}

}  // namespace sim
