#!/usr/bin/env bash
# Builds the fuzz target with clang++ and runs it on the seed corpus.
#
#   fuzz/run.sh [SECONDS [FOLDER]]
#
# SECONDS defaults to 60. The target, the corpus it grows and the input of
# any crash go into FOLDER; without one, into a new temporary folder that is
# removed after a clean run and kept after a failing one. The exit status is
# non-zero when the build fails, the target crashes, a sanitizer reports, or
# the target finds a result that no input may give. FUZZ_CXX picks another
# clang++.
set -euo pipefail

seconds=${1:-60}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
if [ $# -ge 2 ]; then
  out=$2
  cleanup=false
else
  out=$(mktemp -d "${TMPDIR:-/tmp}/segraker-fuzz-XXXXXX")
  cleanup=true
fi
mkdir -p "$out/obj" "$out/corpus"
out=$(cd "$out" && pwd)

cxx=${FUZZ_CXX:-clang++}
# The version comes from the one place it is written, CMake's project().
version=$(sed -n 's/^project(segraker VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "fuzz: no version in CMakeLists.txt" >&2; exit 2; }
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -D_FILE_OFFSET_BITS=64 -DSEGRAKER_VERSION="\"$version\"" -DSEGRAKER_NO_MAIN -I"$root/src")

echo "fuzz: building $out/fuzz_run with $cxx"
pids=()
for src in "$root"/src/*.cpp "$root"/src/*/*.cpp "$here/fuzz_run.cpp"; do
  # The Windows halves of the platform layer build only with mingw.
  case $src in *_win32.cpp) continue ;; esac
  "$cxx" "${flags[@]}" -c "$src" -o "$out/obj/$(basename "$src" .cpp).o" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
"$cxx" "${flags[@]}" "$out"/obj/*.o -o "$out/fuzz_run"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in "$(command -v llvm-symbolizer || true)" /usr/lib/llvm-*/bin/llvm-symbolizer; do
    if [ -x "$s" ]; then export ASAN_SYMBOLIZER_PATH=$s; break; fi
  done
fi

# New inputs go into the first folder, so the seeds in the project stay as
# they are.
echo "fuzz: running for ${seconds}s"
log="$out/fuzz.log"
status=0
"$out/fuzz_run" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -dict="$here/nodelist.dict" -artifact_prefix="$out/" -print_final_stats=1 \
  "$out/corpus" "$here/corpus" >"$log" 2>&1 || status=$?

if [ "$status" -ne 0 ] ||
   grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|^fuzz_run: ' "$log"; then
  tail -n 80 "$log"
  echo "fuzz: FAILED (status $status); the log, the target and any crash input are in $out" >&2
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$log" || true
echo "fuzz: no fault in ${seconds}s"
if $cleanup; then rm -rf "$out"; fi
