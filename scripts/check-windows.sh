#!/usr/bin/env bash
# Windows build check: cross-builds both libraries with MinGW-w64 in
# build-mingw (see tarvel_build_dir in deps.sh): Tarvel.dll and
# tarvel_fdr.dll, GCC's runtimes linked in statically.  Checks that each
# export table holds exactly the functions its header declares (the names
# the build derives from include/tarvel.h and include/tarvel_fdr.h, which
# the Linux suite checks against its own reading of the headers), that
# tarvel_fdr.dll exports only tarvel_ names, and that both need only DLLs
# of Windows itself.  When wine can run here, it runs a host program that
# loads Tarvel.dll with LoadLibrary/GetProcAddress and calls it
# (tests/windows/host_test.c).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
start=$SECONDS
objdump=x86_64-w64-mingw32-objdump

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvel-windows.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# wine first: whether it can run programs here decides, before anything is
# built, whether this check can be made at all.  Without it the host tests
# cannot run: under CI=true that fails at once (tarvel_cannot_run), and
# elsewhere the export checks run and the host tests are skipped.
wine=""
if command -v wine64 >/dev/null 2>&1; then
  wine=$(command -v wine64)
elif [ -x /usr/lib/wine/wine64 ]; then
  wine=/usr/lib/wine/wine64
else
  if ensure_packages wine64 >/dev/null 2>&1; then
    [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
    command -v wine64 >/dev/null 2>&1 && wine=$(command -v wine64)
  fi
fi
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
run_wine() { (cd "$work" && timeout 300 "$wine" "$@"); }
wine_problem=""
wine_fix=""
if [ -z "$wine" ]; then
  wine_problem="wine64 is not installed and could not be installed (Debian package wine64)"
  wine_fix="install it: apt-get install wine64 (as root, with the Debian archive reachable)"
# wine must be able to create its prefix and run a program at all (it
# cannot without some kernel features, or in some restricted containers).
elif ! probe=$(run_wine cmd.exe /c echo wine-ready 2>&1) || ! grep -q wine-ready <<<"$probe"; then
  wine_problem="wine ($wine) cannot run programs on this machine: $(printf '%s' "$probe" | tail -3 | tr '\n' ' ')"
  wine_fix="run the check where wine64 can start Windows programs (try: WINEPREFIX=\$(mktemp -d) $wine cmd.exe /c echo ok)"
fi
if [ -n "$wine_problem" ] && tarvel_in_ci; then
  tarvel_cannot_run check-windows "$wine_problem" "$wine_fix"
fi

ensure_packages cmake make g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
jobs="$(tarvel_jobs)"
build="$(tarvel_build_dir mingw)"

echo "== cross-building Tarvel.dll and tarvel_fdr.dll ($build)"
# The configure step stops unless include/tarvel.h declares the contracted
# number of exports.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DTARVEL_BUILD_TESTS=OFF -DTARVEL_BUILD_CLI=OFF -DTARVEL_BUILD_BENCH=OFF -DTARVEL_BUILD_FUZZ=OFF
cmake --build "$build" -j "$jobs" --target tarvel tarvel_fdr
dll="$build/Tarvel.dll"
fdr_dll="$build/fdr/tarvel_fdr.dll"
for f in "$dll" "$fdr_dll"; do
  [ -f "$f" ] || { echo "no $f was produced" >&2; exit 1; }
done

# check_dll DLL NAMES HEADER: the export table of DLL is exactly the names
# listed in NAMES (one a line, derived from HEADER by the build), and DLL
# imports from no DLL that Windows lacks.
check_dll() {
  local dll="$1" names="$2" header="$3" base declared exported deps d
  base=$(basename "$dll")
  echo "== export table of $base against $header"
  sort "$names" >"$work/$base.declared"
  "$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -nE 's/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+([A-Za-z_][A-Za-z0-9_]*)$/\1/p' | sort >"$work/$base.exported"
  declared=$(wc -l <"$work/$base.declared")
  exported=$(wc -l <"$work/$base.exported")
  if [ "$declared" -eq 0 ]; then
    echo "no names read from $names" >&2
    exit 1
  fi
  if ! diff -u "$work/$base.declared" "$work/$base.exported" >"$work/$base.diff"; then
    echo "the export table of $base differs from $header (- declared only, + exported only):" >&2
    cat "$work/$base.diff" >&2
    exit 1
  fi
  echo "   $exported exports, exactly the declared names"
  # Runtime dependencies: only system DLLs, so the file runs on its own.
  deps=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
  echo "   imports from: $deps"
  for d in $deps; do
    case "${d,,}" in
      kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*) ;;
      *) echo "$base depends on $d, which Windows does not provide" >&2; exit 1 ;;
    esac
  done
}
check_dll "$dll" "$build/exports/tarvel.exports" include/tarvel.h
check_dll "$fdr_dll" "$build/fdr/tarvel_fdr.exports" include/tarvel_fdr.h
if grep -v '^tarvel_' "$work/tarvel_fdr.dll.exported" >"$work/unprefixed"; then
  echo "tarvel_fdr.dll exports names without the tarvel_ prefix:" >&2
  cat "$work/unprefixed" >&2
  exit 1
fi

echo "== host test under wine"
if [ -n "$wine_problem" ]; then
  echo "   the export checks above passed in $((SECONDS - start)) s; the host tests need wine."
  tarvel_cannot_run check-windows "$wine_problem" "$wine_fix"
fi

# The hosts take the build's floating-point options.
read -r -a fp_flags <"$build/tarvel-fp-flags.txt"
[ ${#fp_flags[@]} -gt 0 ] || { echo "no floating-point options in $build/tarvel-fp-flags.txt" >&2; exit 1; }
x86_64-w64-mingw32-gcc -std=c99 -O2 -Wall -Wextra -Werror "${fp_flags[@]}" \
  -static-libgcc -o "$work/host_test.exe" tests/windows/host_test.c
# The C example of the host library, linked with the import library.
x86_64-w64-mingw32-gcc -std=c99 -O2 -Wall -Wextra -Werror "${fp_flags[@]}" -Iinclude \
  -static-libgcc -o "$work/fdr_example.exe" examples/fdr/main.c "$build/fdr/libtarvel_fdr.dll.a"
cp "$dll" "$fdr_dll" data/example-pvalues.txt "$work/"
printf '0.25\n0.5\n2\n' >"$work/out-of-range.txt"

status=0
run_wine host_test.exe Tarvel.dll >"$work/host.out" 2>"$work/host.err" || status=$?
sed 's/^/   /' "$work/host.out"
if [ "$status" -ne 0 ] || ! grep -q '^all checks passed' "$work/host.out"; then
  echo "host_test.exe failed (exit status $status)" >&2
  cat "$work/host.err" >&2
  exit 1
fi

# The fatal path on Windows: status 1 and the three lines on standard error
# (written in text mode, so each line ends in CR LF there), nothing on
# standard output.
status=0
run_wine host_test.exe --fatal Tarvel.dll >"$work/fatal.out" 2>"$work/fatal.err" || status=$?
printf 'Run-Time Error...\nBad x in Routine betai\n...now exiting to system...\n' >"$work/fatal.want"
tr -d '\r' <"$work/fatal.err" >"$work/fatal.got"
if [ "$status" -ne 1 ] || [ -s "$work/fatal.out" ] || ! cmp -s "$work/fatal.got" "$work/fatal.want"; then
  echo "fatal path under wine: exit status $status (want 1)" >&2
  echo "stdout:" >&2; cat "$work/fatal.out" >&2
  echo "stderr:" >&2; cat "$work/fatal.err" >&2
  exit 1
fi
echo "   ok: the fatal path ends with status 1 and its three lines on standard error"

# The host library: the example on the bundled sample prints the lines it
# documents, and a value out of range is refused with the library's message
# (whose index is formatted with %zu), status 1 and nothing on standard
# output.
status=0
run_wine fdr_example.exe example-pvalues.txt >"$work/fdr.out" 2>"$work/fdr.err" || status=$?
tr -d '\r' <"$work/fdr.out" >"$work/fdr.got"
sed 's/^/   /' "$work/fdr.got"
if [ "$status" -ne 0 ] || [ -s "$work/fdr.err" ] ||
   ! grep -Eq '^n = 10000 \(0 missing\)$' "$work/fdr.got" ||
   ! grep -Eq '^r = [0-9]+, k = [0-9]+$' "$work/fdr.got" ||
   ! grep -Eq '^pi0 = [0-9]+\.[0-9]{6} \+/- [0-9]+\.[0-9]{6}$' "$work/fdr.got" ||
   ! grep -Eq '^discoveries at q <= 0\.05: [0-9]+$' "$work/fdr.got"; then
  echo "fdr_example.exe on the bundled sample: exit status $status" >&2
  cat "$work/fdr.err" >&2
  exit 1
fi
status=0
run_wine fdr_example.exe out-of-range.txt >"$work/bad.out" 2>"$work/bad.err" || status=$?
tr -d '\r' <"$work/bad.err" >"$work/bad.got"
if [ "$status" -ne 1 ] || [ -s "$work/bad.out" ] ||
   ! grep -Fq 'out-of-range.txt: p[2] = 2: must be in [0, 1]' "$work/bad.got"; then
  echo "fdr_example.exe on a value out of range: exit status $status (want 1)" >&2
  echo "stdout:" >&2; cat "$work/bad.out" >&2
  echo "stderr:" >&2; cat "$work/bad.got" >&2
  exit 1
fi
echo "   ok: a value out of range: status 1, $(cat "$work/bad.got")"
echo "== windows: passed in $((SECONDS - start)) s"
