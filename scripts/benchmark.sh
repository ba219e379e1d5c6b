#!/usr/bin/env bash
# Speed and size figures of the module and of its simulator, as a table and
# as JSON, each with its change against the recorded baseline
# (scripts/benchmark-baseline.json). Builds what it needs (the host preset;
# the target preset for the image figures) and measures:
#  - image bytes and the deepest stack (scripts/image-report.sh);
#  - virtual time of the default boot, by phase (premem-boot --json);
#  - instructions of one whole default boot, process start included, without
#    and with --trace, and of the module's own functions (callgrind: the
#    counts do not depend on the machine's load);
#  - the cost of one trace event (the instructions --trace adds, divided by
#    the events the trace file holds);
#  - default boots per second in one process on one core
#    (premem-boot-bench: host time, so it moves with the machine's load).
#  - with the image: what the image itself uses booting every shipped
#    scenario on the execution engine (premem-boot --image, at the first
#    copy's address): the instructions of its own code and the deepest stack
#    written, per scenario (the services and other modules' PPIs run on the
#    host's stack and are not in it); the scenarios that replace the
#    module's compiled-in tables are the host build's only.
# Usage: scripts/benchmark.sh [-j N] [--update] [--no-image] [--json FILE]
#   -j N         build and boot the image's scenarios with N jobs (or JOBS=N;
#                default: the machine's cores)
#   --update     write the figures to the baseline file and their tables
#                (and the image report's) into docs/performance.md
#   --no-image   skip the target build and the image figures
#   --json FILE  also write the figures as JSON to FILE
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/benchmark.sh [-j N] [--update] [--no-image] [--json FILE]"
update=0 image=1 json_out= jobs=${JOBS:-$(nproc)}
while [ $# -gt 0 ]; do
  case $1 in
    --update) update=1 ;;
    --no-image) image=0 ;;
    --json) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; json_out=$2; shift ;;
    -j | --jobs) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; jobs=$2; shift ;;
    -j[0-9]*) jobs=${1#-j} ;;
    --jobs=*) jobs=${1#--jobs=} ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "benchmark: the job count must be a positive number, not '$jobs'" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "benchmark: valgrind is not installed (scripts/install-deps.sh)" >&2; exit 1; }
baseline=scripts/benchmark-baseline.json
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs" --target premem-boot premem-boot-bench >/dev/null
boot=build/host/tools/premem-boot/premem-boot
bench=build/host/tools/boot-bench/premem-boot-bench

if [ $image = 1 ]; then
  # With --update the image report writes its tables into the docs page too.
  docs=--no-docs; [ $update = 0 ] || docs=
  JOBS=$jobs scripts/image-report.sh $docs >"$work/image.txt"
  mkdir "$work/engine"
  printf '%s\n' built-in-default scenarios/*.json |
    xargs -P "$jobs" -I{} sh -c 'n=$(basename {} .json); s=; [ {} = built-in-default ] || s="--scenario {}"
      "$0" --image build/target/image/PreMemBoardPeim.efi $s >/dev/null 2>"$1/$n.txt"
      rc=$?; [ $rc = 0 ] || [ $rc = 3 ] || grep -q "keeps its compiled-in tables" "$1/$n.txt" ||
      { cat "$1/$n.txt" >&2; exit 255; }' \
      "$boot" "$work/engine"
fi
"$boot" --json >"$work/boot.json"
"$boot" >"$work/report.txt"
valgrind --tool=callgrind --callgrind-out-file="$work/plain.cg" "$boot" >/dev/null 2>"$work/plain.log"
valgrind --tool=callgrind --callgrind-out-file="$work/trace.cg" "$boot" --trace "$work/trace.json" \
  >/dev/null 2>"$work/trace.log"
callgrind_annotate --threshold=100 "$work/plain.cg" >"$work/plain.txt" 2>/dev/null
"$bench" --seconds 3 --json >"$work/bench.json"

python3 - "$work" "$baseline" "$update" "$image" "$json_out" "$(git rev-parse --short=10 HEAD)" <<'EOF'
import json, os, re, sys
work, baseline_file, update, image, json_out, commit = sys.argv[1:]

def total_ir(log):
    m = re.search(r"refs:\s+([\d,]+)", open(log).read())
    return int(m.group(1).replace(",", ""))

def module_ir(annotated):
    # Exclusive instructions of every function whose source is in peim/.
    total = 0
    for line in open(annotated):
        m = re.match(r"\s*([\d,]+) \([ \d.]+%\)\s+(\S+):", line)
        if m and re.search(r"(^|/)peim/", m.group(2)):
            total += int(m.group(1).replace(",", ""))
    return total

figures = {}
if image == "1":
    text = open(os.path.join(work, "image.txt")).read()
    figures["image_bytes"] = int(re.search(r"image file (\d+) bytes", text).group(1))
    figures["deepest_stack_bytes"] = int(re.search(r"deepest over all roots: (\d+) bytes", text).group(1))
    engine = {}
    for name in sorted(os.listdir(os.path.join(work, "engine"))):
        m = re.search(r"(\d+) instructions, deepest stack (\d+) bytes", open(os.path.join(work, "engine", name)).read())
        if m:
            engine[name[:-len(".txt")]] = {"instructions": int(m.group(1)), "deepest_stack": int(m.group(2))}
    figures["image_instructions_boot"] = engine["built-in-default"]["instructions"]
    figures["image_stack_bytes_boot"] = engine["built-in-default"]["deepest_stack"]
    figures["image_stack_bytes_deepest"] = max(e["deepest_stack"] for e in engine.values())
boot = json.load(open(os.path.join(work, "boot.json")))
for phase in boot["phases"]:
    if phase.get("ran"):
        figures["virtual_us_" + phase["name"]] = round((phase["end_ns"] - phase["start_ns"]) / 1000, 1)
last = [p for p in boot["phases"] if p.get("ran")][-1]
figures["virtual_us_boot"] = round(last["end_ns"] / 1000, 1)
# The boot's virtual time by cause: the "boot" row of the report's table.
causes = ["calibration", "smbus_polls", "handshakes", "plain_accesses", "unclaimed"]
for line in open(os.path.join(work, "report.txt")):
    m = re.match(r"\s+boot\s+" + r"\s+".join([r"([\d.]+) us"] * len(causes)) + r"\s*$", line)
    if m:
        for cause, value in zip(causes, m.groups()):
            figures["virtual_us_" + cause] = float(value)
        break
plain = total_ir(os.path.join(work, "plain.log"))
traced = total_ir(os.path.join(work, "trace.log"))
figures["instructions_boot"] = plain
figures["instructions_module"] = module_ir(os.path.join(work, "plain.txt"))
figures["instructions_boot_traced"] = traced
events = len(json.load(open(os.path.join(work, "trace.json")))["traceEvents"])
figures["trace_events"] = events
figures["instructions_per_trace_event"] = round((traced - plain) / events)
bench = json.load(open(os.path.join(work, "bench.json")))
load = os.getloadavg()[0]  # just after the boots per second: what they shared the machine with
figures["boots_per_second"] = round(bench["boots_per_second"])

old = {}
if os.path.exists(baseline_file):
    old = json.load(open(baseline_file)).get("figures", {})
print(f"figure                          {'now':>14} {'baseline':>14} {'change':>9}")
for key, value in figures.items():
    base = old.get(key)
    change = ""
    if isinstance(base, (int, float)) and base:
        change = f"{(value - base) * 100.0 / base:+.1f}%"
    print(f"{key:<31} {value:>14} {base if base is not None else '-':>14} {change:>9}")
print(f"(commit {commit}; boots per second is host time, the rest does not depend on the load)")
result = {"commit": commit, "figures": figures}
if image == "1":
    print(f"\nthe image on the execution engine ({len(engine)} scenarios; static stack estimate "
          f"{figures['deepest_stack_bytes']} bytes)\n{'scenario':<36} {'instructions':>14} {'deepest stack':>14}")
    for name, e in engine.items():
        print(f"{name:<36} {e['instructions']:>14} {e['deepest_stack']:>14}")
    result["image_scenarios"] = engine
if json_out:
    json.dump(result, open(json_out, "w"), indent=1)
    print("JSON:", json_out)
if update == "1":
    kept = dict(old)  # figures not measured this time (--no-image) stay as recorded
    kept.update(figures)
    kept_commit = commit if image == "1" or not old else commit + " (the image figures from an earlier run)"
    json.dump({"commit": commit, "figures": kept}, open(baseline_file, "w"), indent=1)
    open(baseline_file, "a").write("\n")
    print("baseline updated:", baseline_file)

    # The same figures as the tables of docs/performance.md.
    import subprocess
    labels = {
        "image_bytes": "image file (bytes)",
        "deepest_stack_bytes": "deepest stack, static estimate (bytes)",
        "image_instructions_boot": "instructions of the image's own code, default boot on the engine",
        "image_stack_bytes_boot": "stack the image uses, default boot (bytes)",
        "image_stack_bytes_deepest": "stack the image uses, deepest scenario (bytes)",
        "virtual_us_boot": "virtual time of the default boot (us)",
        "instructions_boot": "instructions, whole `premem-boot` process",
        "instructions_module": "of them in the module's own functions",
        "instructions_boot_traced": "instructions with `--trace`",
        "trace_events": "trace events of the default boot",
        "instructions_per_trace_event": "instructions per trace event",
        "boots_per_second": "default boots per second, one process, one core",
    }
    def label(key):
        if key in labels:
            return labels[key]
        if key.startswith("virtual_us_"):
            return "virtual time: " + key[len("virtual_us_"):].replace("_", " ") + " (us)"
        return key
    def block(name, text):
        subprocess.run(["scripts/doc-block.sh", "docs/performance.md", name], input=text, text=True, check=True)
    def number(value):
        return f"{value:,}" if isinstance(value, int) else str(value)
    lines = [f"Figures at commit {kept_commit}, written by `scripts/benchmark.sh --update`; the load "
             f"average was {load:.1f} on {os.cpu_count()} cores while the boots per second were measured.", "",
             "| figure | key | value |", "|---|---|---:|"]
    for key in list(figures) + [k for k in kept if k not in figures]:
        lines.append(f"| {label(key)} | `{key}` | {number(kept[key])} |")
    block("benchmark.sh: figures", "\n".join(lines) + "\n")
    if image == "1":
        lines = [f"Figures at commit {commit}, written by `scripts/benchmark.sh --update`.", "",
                 "| scenario | instructions | deepest stack (bytes) |", "|---|---:|---:|"]
        for name, e in engine.items():
            lines.append(f"| {name} | {e['instructions']:,} | {e['deepest_stack']} |")
        block("benchmark.sh: image scenarios", "\n".join(lines) + "\n")
    print("tables written into docs/performance.md")
EOF
