#!/usr/bin/env bash
# Fuzzing with libFuzzer: builds the fuzz targets with clang and
# AddressSanitizer + UndefinedBehaviorSanitizer in build-fuzz (see
# tarvel_build_dir in deps.sh), then runs each target for a fixed time on a
# copy of its seed corpus (fuzz/corpus/<target>, which stays untouched).  Fails on any finding; the input that caused it is
# kept in fuzz/artifacts/.
#
#   scripts/check-fuzz.sh                      every target, 60 s each
#   TARVEL_FUZZ_SECONDS=3600 scripts/check-fuzz.sh fuzz_est_rk
#                                              one target, one hour
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}" clang-14 libfuzzer-14-dev libclang-rt-14-dev
jobs="$(tarvel_jobs)"
seconds="${TARVEL_FUZZ_SECONDS:-60}"
# Every target in fuzz/ (fuzz/<target>.cpp, seeds in fuzz/corpus/<target>/).
mapfile -t all_targets < <(find fuzz -maxdepth 1 -name 'fuzz_*.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
[ ${#all_targets[@]} -gt 0 ] || { echo "no fuzz targets in fuzz/" >&2; exit 1; }
if [ $# -gt 0 ]; then targets=("$@"); else targets=("${all_targets[@]}"); fi
start=$SECONDS
build="$(tarvel_build_dir fuzz)"

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVEL_BUILD_FUZZ=ON -DTARVEL_BUILD_TESTS=OFF -DTARVEL_BUILD_CLI=ON -DTARVEL_SANITIZE=address,undefined
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvel-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for t in "${targets[@]}"; do
  [ -d "fuzz/corpus/$t" ] || { echo "fuzz target $t has no seed corpus in fuzz/corpus/$t" >&2; exit 1; }
  mkdir -p "$work/$t"
  cp fuzz/corpus/"$t"/* "$work/$t"/
  echo "== $t: ${seconds} s on $(ls "$work/$t" | wc -l) seed inputs"
  log="$work/$t.log"
  if "$build"/fuzz/"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="fuzz/artifacts/$t-" "$work/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "   passed: ${runs:-?} runs, ${cov:-cov: ?}, corpus grew to $(ls "$work/$t" | wc -l) inputs"
  else
    echo "   FINDING in $t (artifact in fuzz/artifacts/):" >&2
    grep -E 'ERROR|fuzz target exited|invariant broken|SUMMARY|runtime error|Test unit written|deadly signal|Run-Time Error' "$log" | head -20 >&2 || true
    tail -40 "$log" >&2
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  echo "reproduce with: $build/fuzz/<target> fuzz/artifacts/<file>" >&2
  exit 1
fi
echo "== fuzzing: all targets passed in $((SECONDS - start)) s"
