#!/usr/bin/env bash
# A check that cannot run fails under CI and is skipped elsewhere:
#  1. tarvel_cannot_run (scripts/deps.sh) under each value of CI: status,
#     where the lines go, and that they say why and how to fix it;
#  2. scripts/check-windows.sh with a wine64 that cannot start programs
#     (a stand-in first in PATH), under CI=true: it fails before it builds
#     anything, naming wine.
#
#   check_cannot_run.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

# CI value, expected status, the stream that must hold the lines, its first word.
cases=(
  "true 1 err check-x:"
  "unset 0 out SKIPPED:"
  "false 0 out SKIPPED:"
  "1 1 err check-x:"
  "0 0 out SKIPPED:"
)
for c in "${cases[@]}"; do
  read -r ci want stream head <<<"$c"
  status=0
  if [ "$ci" = unset ]; then
    (unset CI; . "$source_dir/scripts/deps.sh"; tarvel_cannot_run check-x "no frobnicator" "install one") \
      >"$work/out" 2>"$work/err" || status=$?
  else
    (export CI="$ci"; . "$source_dir/scripts/deps.sh"; tarvel_cannot_run check-x "no frobnicator" "install one") \
      >"$work/out" 2>"$work/err" || status=$?
  fi
  [ "$status" -eq "$want" ] || fail "CI=$ci: status $status, not $want"
  other=out; [ "$stream" = out ] && other=err
  [ ! -s "$work/$other" ] || fail "CI=$ci: lines on std$other: $(cat "$work/$other")"
  [ "$(head -1 "$work/$stream" | cut -d' ' -f1)" = "$head" ] || fail "CI=$ci: first line $(head -1 "$work/$stream")"
  grep -q 'why: no frobnicator' "$work/$stream" || fail "CI=$ci: the reason is not given"
  grep -q 'fix: install one' "$work/$stream" || fail "CI=$ci: the fix is not given"
  echo "ok: CI=$ci: status $status, $(head -1 "$work/$stream")"
done

# check-windows with a wine that cannot run anything.
mkdir -p "$work/bin"
cat >"$work/bin/wine64" <<'FAKE'
#!/bin/sh
echo "wine: could not load kernel32.dll, status c0000135" >&2
exit 1
FAKE
chmod +x "$work/bin/wine64"
status=0
CI=true PATH="$work/bin:$PATH" TARVEL_BUILD_PREFIX="$work/build" TMPDIR="$work" \
  bash "$source_dir/scripts/check-windows.sh" >"$work/windows.out" 2>"$work/windows.err" </dev/null || status=$?
[ "$status" -eq 1 ] || { cat "$work/windows.out" "$work/windows.err" >&2; fail "check-windows: status $status, not 1"; }
grep -q 'check-windows: FAILED' "$work/windows.err" || fail "check-windows: no FAILED line: $(cat "$work/windows.err")"
grep -q 'could not load kernel32.dll' "$work/windows.err" || fail "check-windows: wine's own words are not shown"
[ ! -e "$work/build-mingw" ] || fail "check-windows built before it found that wine cannot run"
! grep -q SKIPPED "$work/windows.out" || fail "check-windows printed SKIPPED under CI=true"
echo "ok: check-windows under CI=true with a wine that cannot run: status 1, $(grep -m1 'why:' "$work/windows.err" | cut -c1-100)"
