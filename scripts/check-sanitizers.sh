#!/usr/bin/env bash
# Sanitizer checks, each in a build directory of its own (see
# tarvel_build_dir in deps.sh):
#  1. build-asan: AddressSanitizer (with LeakSanitizer) and
#     UndefinedBehaviorSanitizer on every target; the whole test suite runs
#     with leak detection on and every report fatal.  This is also the leak
#     check of the suite.
#  2. build-tsan: ThreadSanitizer; only the concurrency test and the
#     command line's input test (BGZF inflated on threads) run.
# Tests that need an address-space limit skip themselves in these builds.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}"
jobs="$(tarvel_jobs)"
start=$SECONDS
asan="$(tarvel_build_dir asan)"
tsan="$(tarvel_build_dir tsan)"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite ($asan)"
cmake -S . -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEL_SANITIZE=address,undefined \
  -DTARVEL_BUILD_TESTS=ON -DTARVEL_BUILD_CLI=ON
cmake --build "$asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan" --output-on-failure -j "$jobs" --timeout 900
echo "== address,undefined: passed after $((SECONDS - start)) s"

echo "== ThreadSanitizer: concurrency and input tests ($tsan)"
tsan_start=$SECONDS
cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEL_SANITIZE=thread \
  -DTARVEL_BUILD_TESTS=ON -DTARVEL_BUILD_CLI=ON -DTARVEL_BUILD_MAN=OFF
cmake --build "$tsan" -j "$jobs" --target concurrency_test cli_input_test
# Some kernels randomise mappings more than ThreadSanitizer's fixed layout
# allows ("unexpected memory mapping"); the test then runs with address
# randomisation turned off for this one process tree.
tsan_run() {
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$@" \
    ctest --test-dir "$tsan" --output-on-failure -R '^(Concurrency|Input)\.' --no-tests=error --timeout 900
}
if ! probe=$(TSAN_OPTIONS=halt_on_error=1 "$tsan"/tests/concurrency/concurrency_test --gtest_list_tests 2>&1); then
  if grep -q "unexpected memory mapping" <<<"$probe" && command -v setarch >/dev/null 2>&1; then
    echo "ThreadSanitizer cannot map its shadow with this kernel's randomisation: running under setarch -R"
    tsan_run setarch "$(uname -m)" -R
  else
    printf '%s\n' "$probe" >&2
    exit 1
  fi
else
  tsan_run
fi
echo "== thread: passed after $((SECONDS - tsan_start)) s"
echo "== sanitizers: all passed in $((SECONDS - start)) s"
