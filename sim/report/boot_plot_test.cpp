// The boot plot: its spans of time by cause agree with the report's table and
// lie where the waits are; its rows are the phases and the steps, placed on
// the time axis; what it prints of the scenario is escaped.
#include "sim/report/boot_plot.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "sim/report/chrome_trace.h"
#include "sim/scenario/boot_runner.h"

namespace sim {
namespace {

struct Plotted {
  BootFacts facts;
  std::vector<TimeSpan> spans;
};

Plotted PlotBoot(const Scenario& scenario, TraceSink* next = nullptr) {
  BootRun run(scenario);
  BootPlotRecorder recorder(next);
  run.machine().trace().set_sink(&recorder);
  run.Run();
  run.machine().trace().set_sink(nullptr);
  Plotted p{CollectFacts(run), {}};
  p.spans = recorder.Spans(BootEndNs(p.facts));
  return p;
}

const StepSpanRecord* StepOf(const BootFacts& facts, const std::string& name) {
  for (const StepSpanRecord& s : facts.steps) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// The spans are the report's "Where the virtual time went" laid on the time
// axis: per cause they add up to its totals, one after another; the longest
// calibration and handshake waits are the steps that wait for them.
TEST(BootPlot, SpansAddUpToTheReportsTimeByCauseAndLieInTheirSteps) {
  const Plotted p = PlotBoot(Scenario());
  uint64_t report[kTimeCauses] = {}, plotted[kTimeCauses] = {};
  for (const PhaseRecord& phase : p.facts.phases) {
    if (!phase.ran) continue;
    uint64_t ns[kTimeCauses];
    PhaseTimeByCause(phase, ns);
    for (int c = 0; c < kTimeCauses; ++c) report[c] += ns[c];
  }
  const TimeSpan* longest[kTimeCauses] = {};
  uint64_t last_end = 0;
  for (const TimeSpan& s : p.spans) {
    EXPECT_LT(s.start_ns, s.end_ns);
    EXPECT_GE(s.start_ns, last_end) << "one after another";
    EXPECT_NE(s.cause, kPlainAccesses) << "plain accesses are not marked";
    last_end = s.end_ns;
    plotted[s.cause] += s.end_ns - s.start_ns;
    if (longest[s.cause] == nullptr ||
        s.end_ns - s.start_ns > longest[s.cause]->end_ns - longest[s.cause]->start_ns)
      longest[s.cause] = &s;
  }
  for (int c : {kCalibration, kSmbusPolls, kHandshakes, kUnclaimed}) {
    EXPECT_EQ(plotted[c], report[c]) << kTimeCauseNames[c];
  }
  EXPECT_GT(report[kSmbusPolls], 0u);
  const struct {
    TimeCause cause;
    const char* step;
  } waits[] = {{kCalibration, "TSC calibration"}, {kHandshakes, "device 22 handshake"}};
  for (const auto& w : waits) {
    const StepSpanRecord* step = StepOf(p.facts, w.step);
    ASSERT_NE(step, nullptr) << w.step;
    ASSERT_NE(longest[w.cause], nullptr) << kTimeCauseNames[w.cause];
    // It begins in the step and covers most of it (the wait after the
    // step's last access goes to that access's device too).
    const uint64_t start = longest[w.cause]->start_ns, end = longest[w.cause]->end_ns;
    EXPECT_GE(start, step->start_ns) << w.step;
    EXPECT_LT(start, step->end_ns) << w.step;
    EXPECT_GE(std::min(end, step->end_ns) - start, (step->end_ns - step->start_ns) * 9 / 10)
        << w.step;
  }
}

// A plot and a trace of one boot: the recorder hands every access and step
// on, so the trace is the one the boot writes without a plot.
TEST(BootPlot, TheRecorderHandsTheTraceEverything) {
  auto trace_of = [](bool plot) {
    char* text = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&text, &size);
    uint64_t events = 0, accesses = 0;
    {
      ChromeTraceWriter writer(memory);
      if (plot) {
        BootRun run{Scenario()};
        BootPlotRecorder recorder(&writer);
        run.machine().trace().set_sink(&recorder);
        run.Run();
        run.machine().trace().set_sink(nullptr);
        EXPECT_TRUE(writer.Finish(run));
      } else {
        BootRun run{Scenario()};
        run.machine().trace().set_sink(&writer);
        run.Run();
        run.machine().trace().set_sink(nullptr);
        EXPECT_TRUE(writer.Finish(run));
      }
      events = writer.events();
      accesses = writer.accesses();
    }
    fclose(memory);
    free(text);
    return std::make_pair(events, accesses);
  };
  const auto plotted = trace_of(true), alone = trace_of(false);
  EXPECT_EQ(plotted, alone);
  EXPECT_GT(plotted.first, 1000u);
}

struct SvgRow {
  std::string kind, name;
  unsigned depth;
  double x, width;
};

std::vector<SvgRow> Rows(const std::string& svg) {
  static const std::regex row(
      "<g class=\"row\" data-kind=\"(\\w+)\" data-name=\"([^\"]*)\" data-depth=\"(\\d+)\"[\\s\\S]*?"
      "<rect class=\"bar\" x=\"([\\d.]+)\" y=\"[\\d.]+\" width=\"([\\d.]+)\"");
  std::vector<SvgRow> rows;
  for (auto m = std::sregex_iterator(svg.begin(), svg.end(), row); m != std::sregex_iterator();
       ++m) {
    rows.push_back(
        {(*m)[1], (*m)[2], unsigned(std::stoul((*m)[3])), std::stod((*m)[4]), std::stod((*m)[5])});
  }
  return rows;
}

// One row per phase that ran, in the order they ran, then one per step in
// the order they began, each bar where its span lies on the axis.
TEST(BootPlot, OneRowPerPhaseAndStepPlacedOnTheTimeAxis) {
  Scenario scenario;
  scenario.memory.before_variables = true;  // the memory phase runs first
  const Plotted p = PlotBoot(scenario);
  const std::vector<SvgRow> rows = Rows(BootPlotSvg(p.facts, p.spans));
  std::vector<const PhaseRecord*> phases;
  for (const PhaseRecord& phase : p.facts.phases) {
    if (phase.ran) phases.push_back(&phase);
  }
  ASSERT_EQ(rows.size(), phases.size() + p.facts.steps.size());
  const double scale = [&] {
    const PhaseRecord* variables = p.facts.phases.data();
    for (const PhaseRecord* phase : phases) {
      if (phase->name == "variables") variables = phase;
    }
    const SvgRow* row = nullptr;
    for (const SvgRow& r : rows) {
      if (r.name == "variables") row = &r;
    }
    EXPECT_NE(row, nullptr);
    return row ? row->width / double(variables->end_ns - variables->start_ns) : 0;
  }();
  const double zero = rows[0].x;  // the first phase begins the boot
  std::vector<std::string> phase_rows;
  for (size_t i = 0; i < phases.size(); ++i) {
    EXPECT_EQ(rows[i].kind, "phase");
    phase_rows.push_back(rows[i].name);
    EXPECT_NEAR(rows[i].x, zero + phases[i]->start_ns * scale, 0.01) << rows[i].name;
  }
  EXPECT_EQ(phase_rows, (std::vector<std::string>{"platform", "dispatch", "memory", "variables"}));
  for (size_t i = 0; i < p.facts.steps.size(); ++i) {
    const SvgRow& r = rows[phases.size() + i];
    const StepSpanRecord& s = p.facts.steps[i];
    EXPECT_EQ(r.kind, "step");
    EXPECT_EQ(r.name, s.name);
    EXPECT_EQ(r.depth, s.depth) << s.name;
    EXPECT_NEAR(r.x, zero + s.start_ns * scale, 0.01) << s.name;
    EXPECT_NEAR(r.width, std::max((s.end_ns - s.start_ns) * scale, 1.0), 0.02) << s.name;
    if (i > 0) {
      EXPECT_GE(s.start_ns, p.facts.steps[i - 1].start_ns) << "in the order they began";
    }
  }
}

TEST(BootPlot, TheScenariosWordsAreEscapedAndABootWithoutStepsSaysSo) {
  Plotted p = PlotBoot(Scenario());
  p.facts.scenario = "a <b> & \"c\"";
  p.facts.description = "x < y && y > z\x01";
  p.facts.steps.clear();
  const std::string svg = BootPlotSvg(p.facts, p.spans);
  EXPECT_NE(svg.find("a &lt;b&gt; &amp; &quot;c&quot;"), std::string::npos);
  EXPECT_NE(svg.find("x &lt; y &amp;&amp; y &gt; z "), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  EXPECT_EQ(svg.find('\x01'), std::string::npos);
  EXPECT_NE(svg.find("No steps of the module"), std::string::npos);
  EXPECT_EQ(Rows(svg).size(), 4u) << "the phases alone";
}

}  // namespace
}  // namespace sim
