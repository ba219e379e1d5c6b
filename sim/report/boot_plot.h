// A picture of a boot: the phases and the module's steps on the virtual-time
// axis, one row each, the steps in the order they began and indented as they
// nest, with the boot's long waits drawn inside each bar in the colour of
// their cause (the causes of the report's "Where the virtual time went":
// calibration, SMBus polls, handshakes, unclaimed accesses). One
// self-contained SVG file: no script, no font or style from outside.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/report/boot_facts.h"
#include "sim/report/time_causes.h"

namespace sim {

// A stretch of virtual time that went to one cause: from an access to a
// device of that cause to the next access to a device of another.
struct TimeSpan {
  uint64_t start_ns, end_ns;
  TimeCause cause;
};

// What a plot needs of a boot as it runs: set as the machine's trace sink
// before the boot (the boot then records the module's steps too), it keeps
// the spans of the causes the plot marks (all but plain accesses) and hands
// every access and step on to `next` (a trace writer), if any. Its memory
// grows with the number of such spans, not with the accesses.
class BootPlotRecorder : public TraceSink {
 public:
  explicit BootPlotRecorder(TraceSink* next = nullptr) : next_(next) {}

  void OnAccess(const TraceEntry& entry) override;
  void OnStepBegin(const char* name, uint64_t ns) override {
    if (next_ != nullptr) next_->OnStepBegin(name, ns);
  }
  void OnStepEnd(const char* name, uint64_t ns) override {
    if (next_ != nullptr) next_->OnStepEnd(name, ns);
  }

  // The marked spans in time order, the last one ending at `end_ns` (the
  // boot's end); the time before the first access is unclaimed.
  std::vector<TimeSpan> Spans(uint64_t end_ns) const;

 private:
  TraceSink* next_;
  std::vector<TimeSpan> spans_;   // the marked spans that ended
  TimeCause cause_ = kUnclaimed;  // of the span under way
  uint64_t since_ns_ = 0;
  const char* device_ = nullptr;  // the last access's device, of cause_
};

// The SVG of a boot: its facts (the phases, the steps of a boot recorded with
// a trace sink) and the spans of its recorder up to the boot's end.
std::string BootPlotSvg(const BootFacts& facts, const std::vector<TimeSpan>& spans);
std::string BootPlotSvg(const BootFacts& facts, const BootPlotRecorder& recorder);
// The end of the boot's last phase.
uint64_t BootEndNs(const BootFacts& facts);

}  // namespace sim
