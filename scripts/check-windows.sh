#!/usr/bin/env bash
# Windows build check: cross-builds the library with MinGW-w64 in build-mingw
# (Tarvel.dll, GCC's runtimes linked in statically), checks that its export
# table holds exactly the functions declared in include/tarvel.h, and, when
# wine can run here, runs a host program that loads the DLL with
# LoadLibrary/GetProcAddress and calls it (tests/windows/host_test.c).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages cmake make g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
jobs="$(tarvel_jobs)"
start=$SECONDS
objdump=x86_64-w64-mingw32-objdump

echo "== cross-building Tarvel.dll (build-mingw)"
cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DTARVEL_BUILD_TESTS=OFF -DTARVEL_BUILD_CLI=OFF -DTARVEL_BUILD_BENCH=OFF -DTARVEL_BUILD_FUZZ=OFF
cmake --build build-mingw -j "$jobs" --target tarvel
dll=build-mingw/Tarvel.dll
[ -f "$dll" ] || { echo "no $dll was produced" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvel-windows.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "== export table of Tarvel.dll against include/tarvel.h"
# The declared names: the identifier before the parameter list of every
# TARVEL_API declaration (declarations may span lines; preprocessor lines
# and comments are left out first).
grep -v '^[[:space:]]*#' include/tarvel.h | sed 's://.*$::' | tr '\n' ' ' |
  sed -E 's:/\*([^*]|\*+[^*/])*\*+/: :g' | grep -oE 'TARVEL_API[^;]*;' |
  sed -E 's/\(.*//; s/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*$/\1/' | sort >"$work/declared"
"$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -nE 's/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+([A-Za-z_][A-Za-z0-9_]*)$/\1/p' | sort >"$work/exported"
declared=$(wc -l <"$work/declared")
exported=$(wc -l <"$work/exported")
if [ "$declared" -ne 38 ]; then
  echo "expected 38 declarations in include/tarvel.h, found $declared:" >&2
  cat "$work/declared" >&2
  exit 1
fi
if ! diff -u "$work/declared" "$work/exported" >"$work/exports.diff"; then
  echo "the export table differs from the header (- declared only, + exported only):" >&2
  cat "$work/exports.diff" >&2
  exit 1
fi
echo "   $exported exports, exactly the declared names"
# Runtime dependencies: only system DLLs, so the file runs on its own.
deps=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
echo "   imports from: $deps"
for d in $deps; do
  case "${d,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*) ;;
    *) echo "Tarvel.dll depends on $d, which Windows does not provide" >&2; exit 1 ;;
  esac
done

echo "== host test under wine"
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
if [ -z "$wine" ]; then
  echo "SKIPPED: wine64 is not installed and could not be installed (Debian package wine64);"
  echo "         the export check above passed.  Done in $((SECONDS - start)) s."
  exit 0
fi

x86_64-w64-mingw32-gcc -std=c99 -O2 -Wall -Wextra -Werror -ffp-contract=off \
  -static-libgcc -o "$work/host_test.exe" tests/windows/host_test.c
cp "$dll" "$work/"
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
run_wine() { (cd "$work" && timeout 300 "$wine" "$@"); }

# wine must first be able to create its prefix and run a program at all; if
# it cannot (no usable kernel features, a restricted container), say why and
# stop here: the DLL itself has been checked above.
if ! probe=$(run_wine cmd.exe /c echo wine-ready 2>&1) || ! grep -q wine-ready <<<"$probe"; then
  echo "SKIPPED: wine ($wine) cannot run programs on this machine:"
  printf '   %s\n' "$probe" | tail -5
  echo "         the export check above passed.  Done in $((SECONDS - start)) s."
  exit 0
fi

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
echo "== windows: passed in $((SECONDS - start)) s"
