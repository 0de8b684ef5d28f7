#!/usr/bin/env bash
# Installs a built Tarvel into a scratch prefix and checks it the way a host
# meets it: the installed files, the SONAME chains of libtarvel and
# libtarvel_fdr, the CMake package with its two targets and the two
# pkg-config files, and the example hosts (examples/c and examples/cpp on
# libtarvel, examples/fdr on libtarvel_fdr) built against the installed
# tree both ways and run.
#
# Arguments are NAME=VALUE pairs (tests/install/CMakeLists.txt passes them):
#   BUILD_DIR SOURCE_DIR CONFIG VERSION LIBDIR INCLUDEDIR BINDIR DOCDIR
#   CMAKE GENERATOR MAKE_PROGRAM CC CXX READELF SANITIZE FP_FLAGS CLI
# FP_FLAGS are the floating-point options of the build, which every host
# built here is compiled with too.  The scratch prefix is removed when every
# check passes and kept otherwise.
set -euo pipefail

BUILD_DIR='' SOURCE_DIR='' CONFIG=Release VERSION='' LIBDIR=lib INCLUDEDIR=include BINDIR=bin DOCDIR=share/doc/Tarvel MANDIR=''
CMAKE=cmake GENERATOR='' MAKE_PROGRAM='' CC=cc CXX=c++ READELF=readelf SANITIZE='' FP_FLAGS='' CLI=''
for arg in "$@"; do
  case "$arg" in
    BUILD_DIR=* | SOURCE_DIR=* | CONFIG=* | VERSION=* | LIBDIR=* | INCLUDEDIR=* | BINDIR=* | DOCDIR=* | MANDIR=* | \
    CMAKE=* | GENERATOR=* | MAKE_PROGRAM=* | CC=* | CXX=* | READELF=* | SANITIZE=* | FP_FLAGS=* | CLI=*)
      printf -v "${arg%%=*}" '%s' "${arg#*=}" ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done
if [ -z "$BUILD_DIR" ] || [ -z "$SOURCE_DIR" ] || [ -z "$VERSION" ]; then
  echo "usage: $0 BUILD_DIR=... SOURCE_DIR=... VERSION=x.y.z [NAME=VALUE...]" >&2
  exit 2
fi
[ -n "$CONFIG" ] || CONFIG=Release

step() { printf '== %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

case "$LIBDIR$INCLUDEDIR$DOCDIR" in
  /*)
    # Under CI (CI=true) a check that cannot run fails rather than skips.
    case "${CI:-}" in
      true | TRUE | True | 1 | yes)
        fail "absolute install directories ($LIBDIR, $INCLUDEDIR, $DOCDIR) cannot be placed under a scratch prefix: configure with relative CMAKE_INSTALL_*DIR" ;;
    esac
    echo "absolute install directories cannot be placed under a scratch prefix; skipped"; exit 77 ;;
esac
for tool in "$CMAKE" "$CC" "$CXX" "$READELF" pkg-config ldd; do
  command -v "$tool" >/dev/null 2>&1 || fail "'$tool' is needed (scripts/deps.sh installs the build tools)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-install.XXXXXX")
cleanup() {
  if [ "$1" -eq 0 ]; then rm -rf "$work"; else echo "scratch tree kept in $work" >&2; fi
}
trap 'cleanup $?' EXIT
prefix="$work/prefix"
lib="$prefix/$LIBDIR"
major=${VERSION%%.*}

# Hosts built here use the same compilers, floating-point options (and
# sanitizers) as the libraries.
[ -n "$FP_FLAGS" ] || fail "FP_FLAGS is empty: the hosts must be built with the build's floating-point options"
read -r -a fp_flags <<<"$FP_FLAGS"
host_flags=("${fp_flags[@]}")
if [ -n "$SANITIZE" ]; then
  host_flags+=("-fsanitize=$SANITIZE" -fno-omit-frame-pointer)
fi
cmake_args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX"
            -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
            -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
            -DCMAKE_C_FLAGS="${host_flags[*]}" -DCMAKE_CXX_FLAGS="${host_flags[*]}")
[ -n "$GENERATOR" ] && cmake_args+=(-G "$GENERATOR")
[ -n "$MAKE_PROGRAM" ] && cmake_args+=(-DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM")
if [ -n "$SANITIZE" ]; then
  cmake_args+=(-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$SANITIZE")
fi

# ---- 1. install ---------------------------------------------------------------
step "cmake --install into $prefix"
"$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" --config "$CONFIG" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }

# ---- 2. layout ------------------------------------------------------------------
step "installed layout"
link_target() { [ -L "$1" ] || fail "$1 is not a symbolic link"; readlink "$1"; }
# check_library NAME: the chain NAME.so -> NAME.so.MAJOR -> NAME.so.VERSION,
# the SONAME NAME.so.MAJOR and no run path.
check_library() {
  local name="$1" dyn soname
  [ "$(link_target "$lib/$name.so")" = "$name.so.$major" ] ||
    fail "$name.so points to $(readlink "$lib/$name.so"), not $name.so.$major"
  [ "$(link_target "$lib/$name.so.$major")" = "$name.so.$VERSION" ] ||
    fail "$name.so.$major points to $(readlink "$lib/$name.so.$major"), not $name.so.$VERSION"
  if [ ! -f "$lib/$name.so.$VERSION" ] || [ -L "$lib/$name.so.$VERSION" ]; then
    fail "$name.so.$VERSION is not a regular file"
  fi
  dyn=$("$READELF" -d "$lib/$name.so.$VERSION")
  soname=$(printf '%s\n' "$dyn" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
  [ "$soname" = "$name.so.$major" ] || fail "the SONAME of $name is '$soname', not $name.so.$major"
  if printf '%s\n' "$dyn" | grep -Eq '\((RPATH|RUNPATH)\)'; then
    fail "the installed $name carries a run path: $(printf '%s\n' "$dyn" | grep -E 'RPATH|RUNPATH')"
  fi
}
check_library libtarvel
check_library libtarvel_fdr
# The host library carries its own copy of the core: it does not load libtarvel.
if "$READELF" -d "$lib/libtarvel_fdr.so.$VERSION" | grep -q '(NEEDED).*\[libtarvel\.so'; then
  fail "libtarvel_fdr needs libtarvel: $("$READELF" -d "$lib/libtarvel_fdr.so.$VERSION" | grep NEEDED)"
fi

entries() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }
# Exactly the public headers, identical to the source and to the generated
# version header; nothing internal.
[ "$(entries "$prefix/$INCLUDEDIR" | xargs)" = "tarvel.h tarvel_fdr.h tarvel_version.h" ] ||
  fail "$INCLUDEDIR does not hold exactly tarvel.h, tarvel_fdr.h and tarvel_version.h: $(entries "$prefix/$INCLUDEDIR" | xargs)"
for h in tarvel.h tarvel_fdr.h; do
  cmp -s "$prefix/$INCLUDEDIR/$h" "$SOURCE_DIR/include/$h" || fail "the installed $h differs from include/$h"
done
cmp -s "$prefix/$INCLUDEDIR/tarvel_version.h" "$BUILD_DIR/include/tarvel_version.h" ||
  fail "the installed tarvel_version.h differs from the build's"
grep -Fxq "#define TARVEL_VERSION_STRING \"$VERSION\"" "$prefix/$INCLUDEDIR/tarvel_version.h" ||
  fail "the installed tarvel_version.h does not define TARVEL_VERSION_STRING \"$VERSION\""
expected_lib=$(printf '%s\n' cmake pkgconfig libtarvel.so "libtarvel.so.$major" "libtarvel.so.$VERSION" \
  libtarvel_fdr.so "libtarvel_fdr.so.$major" "libtarvel_fdr.so.$VERSION" | sort)
[ "$(entries "$lib")" = "$expected_lib" ] || fail "unexpected contents of $LIBDIR: $(entries "$lib" | xargs)"
[ "$(entries "$lib/pkgconfig" | xargs)" = "tarvel-fdr.pc tarvel.pc" ] ||
  fail "unexpected contents of $LIBDIR/pkgconfig: $(entries "$lib/pkgconfig" | xargs)"
cmp -s "$prefix/$DOCDIR/LICENSE" "$SOURCE_DIR/LICENSE" || fail "$DOCDIR/LICENSE is missing or differs from LICENSE"

pkgdir="$lib/cmake/Tarvel"
for f in TarvelConfig.cmake TarvelConfigVersion.cmake TarvelTargets.cmake; do
  [ -f "$pkgdir/$f" ] || fail "missing $LIBDIR/cmake/Tarvel/$f"
done
exported=$(grep -ho 'add_library([^ ]*' "$pkgdir"/TarvelTargets*.cmake | sort -u | xargs)
[ "$exported" = "add_library(Tarvel::fdr add_library(Tarvel::tarvel" ] || fail "exported targets are: $exported"
# The installed tree must not lean on the build: no path of the build or
# source tree in any installed text file.
# (The prefix itself is left out of the search: it may lie below either.)
while IFS= read -r -d '' f; do
  grep -Iq . "$f" || continue
  if sed "s#$prefix##g" "$f" | grep -qF -e "$BUILD_DIR" -e "$SOURCE_DIR"; then
    fail "${f#"$prefix"/} names the build or source tree"
  fi
done < <(find "$prefix" -type f -print0)

# loads_installed BINARY [NAME]: the NAME.so.MAJOR (libtarvel by default)
# that BINARY loads is the installed one, whatever way the path to it is
# spelt.
loads_installed() {
  local name="${2:-libtarvel}" found
  found=$(ldd "$1" | sed -n "s/^[[:space:]]*$name\.so\.$major => \(.*\) (0x[0-9a-f]*)\$/\1/p")
  [ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$lib/$name.so.$major")" ]
}

if [ -n "$CLI" ]; then
  [ -x "$prefix/$BINDIR/$CLI" ] || fail "the command line $BINDIR/$CLI is not installed"
  # Its manual page, made from --help, names the program and its options.
  if [ -n "$MANDIR" ]; then
    page="$prefix/$MANDIR/man1/tarvel.1"
    [ -f "$page" ] || fail "the manual page $MANDIR/man1/tarvel.1 is not installed"
    grep -q 'annotate' "$page" || fail "$MANDIR/man1/tarvel.1 does not describe --annotate"
  fi
  # It finds the installed libraries it needs without any help from the
  # environment.
  cli_needs=$("$READELF" -d "$prefix/$BINDIR/$CLI" |
    sed -n "s/.*(NEEDED).*\[\(libtarvel[a-z_]*\)\.so\.$major\].*/\1/p")
  [ -n "$cli_needs" ] || fail "$BINDIR/$CLI needs no Tarvel library"
  for name in $cli_needs; do
    (unset LD_LIBRARY_PATH; loads_installed "$prefix/$BINDIR/$CLI" "$name") ||
      fail "$BINDIR/$CLI does not resolve $name.so.$major to $LIBDIR: $(ldd "$prefix/$BINDIR/$CLI" | grep tarvel || true)"
  done
fi

# ---- 3. pkg-config files ------------------------------------------------------------
step "pkg-config"
export PKG_CONFIG_PATH="$lib/pkgconfig"
pc() { pkg-config --print-errors "$@"; }
# check_pc MODULE LIBNAME
check_pc() {
  pc --exists "$1" || fail "pkg-config does not find $1.pc"
  [ "$(pc --modversion "$1")" = "$VERSION" ] || fail "$1.pc version is $(pc --modversion "$1")"
  [ "$(pc --variable=prefix "$1")" = "$prefix" ] || fail "$1.pc prefix is $(pc --variable=prefix "$1")"
  [ "$(pc --cflags "$1" | xargs)" = "-I$prefix/$INCLUDEDIR" ] || fail "$1.pc: cflags are '$(pc --cflags "$1")'"
  [ "$(pc --libs "$1" | xargs)" = "-L$lib -l$2" ] || fail "$1.pc: libs are '$(pc --libs "$1")'"
  pc --static --libs "$1" | grep -Eq '(^| )-lm( |$)' || fail "$1.pc: Libs.private lacks -lm"
}
check_pc tarvel tarvel
check_pc tarvel-fdr tarvel_fdr

# ---- 4. CMake package: version rule and targets --------------------------------------
step "find_package(Tarvel CONFIG)"
mkdir -p "$work/probe"
cat >"$work/probe/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(TarvelProbe LANGUAGES C)
find_package(Tarvel 2 CONFIG QUIET)
if(Tarvel_FOUND)
  message(FATAL_ERROR "a request for major version 2 accepted Tarvel ${Tarvel_VERSION}")
endif()
find_package(Tarvel ${EXPECTED_MAJOR} CONFIG REQUIRED)
if(NOT Tarvel_VERSION VERSION_EQUAL EXPECTED_VERSION)
  message(FATAL_ERROR "found Tarvel ${Tarvel_VERSION}, expected ${EXPECTED_VERSION}")
endif()
if(NOT Tarvel_DIR STREQUAL EXPECTED_DIR)
  message(FATAL_ERROR "found Tarvel in ${Tarvel_DIR}, expected ${EXPECTED_DIR}")
endif()
string(TOUPPER "${EXPECTED_CONFIG}" config)
foreach(target soname_expected IN ZIP_LISTS EXPECTED_TARGETS EXPECTED_SONAMES)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "no target ${target}")
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(incs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(soname ${target} IMPORTED_SONAME_${config})
  if(NOT type STREQUAL "SHARED_LIBRARY" OR NOT incs STREQUAL EXPECTED_INCLUDE
     OR NOT soname STREQUAL soname_expected)
    message(FATAL_ERROR "${target}: type ${type}, includes ${incs}, soname ${soname}")
  endif()
endforeach()
EOF
"$CMAKE" -S "$work/probe" -B "$work/probe/build" "${cmake_args[@]}" --no-warn-unused-cli \
  -DEXPECTED_CONFIG="$CONFIG" -DEXPECTED_MAJOR="$major" -DEXPECTED_VERSION="$VERSION" -DEXPECTED_DIR="$pkgdir" \
  -DEXPECTED_INCLUDE="$prefix/$INCLUDEDIR" -DEXPECTED_TARGETS="Tarvel::tarvel;Tarvel::fdr" \
  -DEXPECTED_SONAMES="libtarvel.so.$major;libtarvel_fdr.so.$major" \
  >"$work/probe.log" 2>&1 || { cat "$work/probe.log" >&2; fail "the CMake package does not behave"; }

# ---- 5. the example hosts ------------------------------------------------------------
export LD_LIBRARY_PATH="$lib"

# run_host NAME BINARY [LIBRARY [ARGUMENTS...]]: runs it, requires a clean
# exit with nothing on standard error, and that it loads the installed
# LIBRARY (libtarvel by default).
run_host() {
  local name="$1" binary="$2" library="${3:-libtarvel}"
  shift $(($# < 3 ? $# : 3))
  loads_installed "$binary" "$library" ||
    fail "$name does not load $LIBDIR/$library.so.$major: $(ldd "$binary" | grep tarvel || true)"
  "$binary" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
    { cat "$work/$name.out" "$work/$name.err" >&2; fail "$name failed"; }
  [ ! -s "$work/$name.err" ] || { cat "$work/$name.err" >&2; fail "$name wrote to standard error"; }
  sed 's/^/   /' "$work/$name.out"
}
expect_line() {
  grep -Fxq -- "$2" "$work/$1.out" || fail "$1: no line '$2'"
}
# The pair printed by est_rk must be the pair it wrote back, a candidate of
# the search: 2 <= r < k, 4 <= k < k_limit.
expect_rk() {
  local line r k
  line=$(grep -E '^r = [0-9]+, k=[0-9]+$' "$work/$1.out") || fail "$1: est_rk printed no result line"
  [ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] || fail "$1: more than one result line"
  r=$(printf '%s\n' "$line" | sed 's/^r = \([0-9]*\),.*/\1/')
  k=$(printf '%s\n' "$line" | sed 's/.*k=\([0-9]*\)$/\1/')
  expect_line "$1" "chosen: r=$r k=$k"
  if [ "$r" -lt 2 ] || [ "$r" -ge "$k" ] || [ "$k" -lt 4 ] || [ "$k" -ge "$2" ]; then
    fail "$1: (r, k) = ($r, $k) lies outside the search"
  fi
}
check_c() {
  expect_rk "$1" 30
  expect_line "$1" "mean=5.000000 median=4.500000 stdev=2.138090"
  expect_line "$1" "betai(2,3,0.4)=0.524800"
}
check_cpp() {
  expect_line "$1" "order: 2 4 1 5 3"
  expect_line "$1" "rank of 0.55: 4.0"
  expect_line "$1" "Bf: 0.0000 0.3000 1.0000"
  expect_line "$1" "median: 2.500000"
  expect_rk "$1" 24
}

build_cmake() { # build_cmake NAME EXAMPLE: configures and builds examples/EXAMPLE
  local dir="$work/$1"
  "$CMAKE" -S "$SOURCE_DIR/examples/$2" -B "$dir" "${cmake_args[@]}" --no-warn-unused-cli \
    >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log" >&2; fail "$1: CMake configure failed"; }
  grep -Fxq "Tarvel_DIR:PATH=$pkgdir" "$dir/CMakeCache.txt" || fail "$1 did not use $LIBDIR/cmake/Tarvel"
  "$CMAKE" --build "$dir" >"$dir.build.log" 2>&1 || { cat "$dir.build.log" >&2; fail "$1: CMake build failed"; }
  ! grep -qi 'warning' "$dir.build.log" || { cat "$dir.build.log" >&2; fail "$1: compiler warnings"; }
  # Every compile command carries the build's floating-point options.
  local commands with flag
  commands=$(grep -c '"command"' "$dir/compile_commands.json" || true)
  [ "$commands" -gt 0 ] || fail "$1: no compile command in compile_commands.json"
  for flag in "${fp_flags[@]}"; do
    with=$(grep '"command"' "$dir/compile_commands.json" | grep -c -- " $flag\( \|\"\)" || true)
    [ "$with" -eq "$commands" ] || fail "$1: $flag is missing from $((commands - with)) of $commands compile commands"
  done
}
# The host of libtarvel_fdr on the bundled example: the lines it documents,
# and, when the command line is installed, the pair it prints too.
check_fdr() {
  local out="$work/$1.out" pair cli_pair
  grep -Eq '^n = [0-9]+ \([0-9]+ missing\)$' "$out" || fail "$1: no line 'n = N (M missing)'"
  pair=$(grep -E '^r = [0-9]+, k = [0-9]+$' "$out") || fail "$1: no line 'r = R, k = K'"
  grep -Eq '^pi0 = [0-9]+\.[0-9]{6} \+/- [0-9]+\.[0-9]{6}$' "$out" || fail "$1: no line 'pi0 = X +/- SE'"
  grep -Eq '^(warnings: none|warning: .+)$' "$out" || fail "$1: no line on the warnings"
  grep -Eq '^discoveries at q <= 0\.05: [0-9]+$' "$out" || fail "$1: no line 'discoveries at q <= 0.05: D'"
  if [ -n "$CLI" ]; then
    cli_pair=$("$prefix/$BINDIR/$CLI" "$SOURCE_DIR/data/example-pvalues.txt" |
      sed -n 's/^r = \([0-9]*\), k=\([0-9]*\)$/r = \1, k = \2/p')
    [ "$pair" = "$cli_pair" ] || fail "$1: '$pair', but the installed command line chooses '$cli_pair'"
  fi
}

step "examples through the CMake package"
build_cmake c-cmake c
run_host c-cmake "$work/c-cmake/tarvel_example_c"
check_c c-cmake
build_cmake cpp-cmake cpp
run_host cpp-cmake "$work/cpp-cmake/tarvel_example_cpp"
check_cpp cpp-cmake
grep -q 'Tarvel::fdr' "$SOURCE_DIR/examples/fdr/CMakeLists.txt" || fail "examples/fdr does not link Tarvel::fdr"
build_cmake fdr-cmake fdr
run_host fdr-cmake "$work/fdr-cmake/tarvel_fdr_example" libtarvel_fdr "$SOURCE_DIR/data/example-pvalues.txt"
check_fdr fdr-cmake

step "examples through pkg-config"
mkdir -p "$work/pc"
# shellcheck disable=SC2046  # the flags are meant to split into words
"$CC" -std=c99 -pedantic -Wall -Wextra -Werror "${host_flags[@]}" -o "$work/pc/tarvel_example_c" \
  "$SOURCE_DIR/examples/c/main.c" $(pkg-config --cflags --libs tarvel) || fail "C example: pkg-config build failed"
run_host c-pc "$work/pc/tarvel_example_c"
check_c c-pc
# shellcheck disable=SC2046
"$CXX" -std=c++17 -pedantic -Wall -Wextra -Werror "${host_flags[@]}" -o "$work/pc/tarvel_example_cpp" \
  "$SOURCE_DIR/examples/cpp/main.cpp" $(pkg-config --cflags --libs tarvel) || fail "C++ example: pkg-config build failed"
run_host cpp-pc "$work/pc/tarvel_example_cpp"
check_cpp cpp-pc
# shellcheck disable=SC2046
"$CC" -std=c99 -pedantic -Wall -Wextra -Werror "${host_flags[@]}" -o "$work/pc/tarvel_fdr_example" \
  "$SOURCE_DIR/examples/fdr/main.c" $(pkg-config --cflags --libs tarvel-fdr) ||
  fail "libtarvel_fdr example: pkg-config build failed"
run_host fdr-pc "$work/pc/tarvel_fdr_example" libtarvel_fdr "$SOURCE_DIR/data/example-pvalues.txt"
check_fdr fdr-pc

# The installed headers and library agree on the version: tarvel_version()
# returns the TARVEL_VERSION_STRING of the installed tarvel_version.h.
cat >"$work/pc/version.c" <<'EOF'
#include <stdio.h>
#include <string.h>

#include <tarvel_fdr.h>
#include <tarvel_version.h>

int main(void) {
  printf("header %s, library %s\n", TARVEL_VERSION_STRING, tarvel_version());
  return strcmp(tarvel_version(), TARVEL_VERSION_STRING) == 0 ? 0 : 1;
}
EOF
# shellcheck disable=SC2046
"$CC" -std=c99 -pedantic -Wall -Wextra -Werror "${host_flags[@]}" -o "$work/pc/version" "$work/pc/version.c" \
  $(pkg-config --cflags --libs tarvel-fdr) || fail "version host: pkg-config build failed"
run_host version "$work/pc/version" libtarvel_fdr
expect_line version "header $VERSION, library $VERSION"

# The same program gives the same output however it was built.
cmp -s "$work/c-cmake.out" "$work/c-pc.out" || fail "the C example differs between its two builds"
cmp -s "$work/cpp-cmake.out" "$work/cpp-pc.out" || fail "the C++ example differs between its two builds"
cmp -s "$work/fdr-cmake.out" "$work/fdr-pc.out" || fail "the libtarvel_fdr example differs between its two builds"

step "installed tree checked"
