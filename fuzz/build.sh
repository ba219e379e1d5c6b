#!/usr/bin/env bash
# Builds the fuzz harnesses the way continuous-fuzzing services expect a
# project's build script to: with the compilers and flags they give, into the
# directory they give, so the project can be fuzzed there without changes.
#
#   CC, CXX                the compilers (default clang-14, clang++-14)
#   CFLAGS, CXXFLAGS       the sanitizer and coverage flags, used as given
#                          (default: -fsanitize=address,fuzzer-no-link)
#   LIB_FUZZING_ENGINE     what the harnesses link with (default -fsanitize=fuzzer)
#   OUT                    where the harnesses go (required)
#   WORK                   the build directory (default: a temporary one)
#   JOBS                   build jobs (default: the machine's cores)
#
# Into OUT go, for every harness of fuzz/CMakeLists.txt: the harness, its
# seed corpus fuzz/corpus/<harness>/ as <harness>_seed_corpus.zip, its
# libFuzzer options as <harness>.options (the limits its short runs use) and,
# where there is one, its dictionary as <harness>.dict; and the image that
# image_fuzz mutates, PreMemBoardPeim.efi, built as the target preset builds
# it (the mingw-w64 i686 cross compiler of scripts/install-deps.sh). The host
# world is i386 code: the flags must build for it (-m32; the project adds
# -m32 too).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
: "${OUT:?OUT must name the directory the harnesses go to}"
export CC=${CC:-clang-14} CXX=${CXX:-clang++-14}
export CFLAGS=${CFLAGS:--fsanitize=address,fuzzer-no-link} CXXFLAGS=${CXXFLAGS:--fsanitize=address,fuzzer-no-link}
LIB_FUZZING_ENGINE=${LIB_FUZZING_ENGINE:--fsanitize=fuzzer}
jobs=${JOBS:-$(nproc)}
command -v zip >/dev/null || { echo "fuzz/build.sh: zip is not installed (scripts/install-deps.sh)" >&2; exit 1; }
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
if [ -n "${WORK:-}" ]; then
  build=$WORK/premem-fuzz
else
  build=$(mktemp -d)
  trap 'rm -rf "$build"' EXIT
fi

# Every harness the project's fuzz build defines.
mapfile -t harnesses < <(sed -n 's/^ *premem_add_fuzzer( *\([A-Za-z0-9_]*\).*/\1/p' "$src/fuzz/CMakeLists.txt")
[ ${#harnesses[@]} -gt 0 ] || { echo "fuzz/build.sh: no harness in fuzz/CMakeLists.txt" >&2; exit 1; }

# The harness of the image mutates the shipped image: it is built as the
# target preset builds it (its cross compiler and flags, none of the
# service's) and goes into OUT, where the harness finds it beside itself.
image_option=()
if grep -q PREMEM_FUZZ_TARGET_IMAGE "$src/fuzz/CMakeLists.txt"; then
  env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS \
    cmake -S "$src" -B "$build/target" --toolchain "$src/cmake/toolchain-i686-pe.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DPREMEM_BUILD=target >/dev/null
  env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS \
    cmake --build "$build/target" -j "$jobs" --target premem_image >/dev/null
  cp "$build/target/image/PreMemBoardPeim.efi" "$OUT/PreMemBoardPeim.efi"
  image_option=(-DPREMEM_FUZZ_TARGET_IMAGE="$OUT/PreMemBoardPeim.efi")
fi

# No build type: the optimisation comes with the service's flags.
cmake -S "$src" -B "$build/host" -DCMAKE_BUILD_TYPE= -DPREMEM_BUILD=host -DPREMEM_FUZZ=ON \
  -DPREMEM_FUZZ_ENGINE="$LIB_FUZZING_ENGINE" "${image_option[@]}" >/dev/null
cmake --build "$build/host" -j "$jobs" --target "${harnesses[@]}"

for h in "${harnesses[@]}"; do
  cp "$build/host/fuzz/$h" "$OUT/$h"
  rm -f "$OUT/${h}_seed_corpus.zip"
  if [ -d "$src/fuzz/corpus/$h" ]; then
    (cd "$src/fuzz/corpus/$h" && zip -q -r "$OUT/${h}_seed_corpus.zip" .)
  fi
  # The limits of fuzz/run-fuzzer.sh: a slow input, or one that asks for
  # more memory than any real input needs, is a finding.
  printf '[libfuzzer]\ntimeout = 10\nrss_limit_mb = 2048\nmalloc_limit_mb = 512\n' >"$OUT/$h.options"
  if [ -f "$src/fuzz/dict/$h.dict" ]; then
    cp "$src/fuzz/dict/$h.dict" "$OUT/$h.dict"
    printf 'dict = %s.dict\n' "$h" >>"$OUT/$h.options"
  fi
done
# The scenario reader's dictionary gains every key name of the key table.
if [ -f "$OUT/scenario_fuzz.dict" ] && [ -f "$src/scenarios/README.md" ]; then
  grep -o '^| `[^|]*' "$src/scenarios/README.md" | grep -o '`[^`]*`' | tr -d '`' | tr '.[]' '\n\n\n' |
    grep -E '^[a-z_0-9]+$' | sort -u | while read -r key; do printf 'key_%s="\\"%s\\""\n' "$key" "$key"; done \
    >>"$OUT/scenario_fuzz.dict"
fi
echo "fuzz/build.sh: ${#harnesses[@]} harnesses in $OUT: ${harnesses[*]}"
