#!/usr/bin/env bash
# Installs a built Tarvel into a scratch prefix and checks it the way a host
# meets it: the installed files, the SONAME chain, the CMake package and the
# pkg-config file, and the two example hosts built against the installed
# tree both ways and run.
#
# Arguments are NAME=VALUE pairs (tests/install/CMakeLists.txt passes them):
#   BUILD_DIR SOURCE_DIR CONFIG VERSION LIBDIR INCLUDEDIR BINDIR
#   CMAKE GENERATOR MAKE_PROGRAM CC CXX READELF SANITIZE CLI
# The scratch prefix is removed when every check passes and kept otherwise.
set -euo pipefail

BUILD_DIR='' SOURCE_DIR='' CONFIG=Release VERSION='' LIBDIR=lib INCLUDEDIR=include BINDIR=bin
CMAKE=cmake GENERATOR='' MAKE_PROGRAM='' CC=cc CXX=c++ READELF=readelf SANITIZE='' CLI=''
for arg in "$@"; do
  case "$arg" in
    BUILD_DIR=* | SOURCE_DIR=* | CONFIG=* | VERSION=* | LIBDIR=* | INCLUDEDIR=* | BINDIR=* | \
    CMAKE=* | GENERATOR=* | MAKE_PROGRAM=* | CC=* | CXX=* | READELF=* | SANITIZE=* | CLI=*)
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

case "$LIBDIR$INCLUDEDIR" in
  /*) echo "absolute install directories cannot be placed under a scratch prefix; skipped"; exit 77 ;;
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

# Hosts built here use the same compilers (and sanitizers) as the library.
san_flags=()
if [ -n "$SANITIZE" ]; then
  san_flags=("-fsanitize=$SANITIZE" -fno-omit-frame-pointer)
fi
cmake_args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX"
            -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
            -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
[ -n "$GENERATOR" ] && cmake_args+=(-G "$GENERATOR")
[ -n "$MAKE_PROGRAM" ] && cmake_args+=(-DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM")
if [ ${#san_flags[@]} -gt 0 ]; then
  cmake_args+=(-DCMAKE_C_FLAGS="${san_flags[*]}" -DCMAKE_CXX_FLAGS="${san_flags[*]}"
               -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$SANITIZE")
fi

# ---- 1. install ---------------------------------------------------------------
step "cmake --install into $prefix"
"$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" --config "$CONFIG" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }

# ---- 2. layout ------------------------------------------------------------------
step "installed layout"
link_target() { [ -L "$1" ] || fail "$1 is not a symbolic link"; readlink "$1"; }
[ "$(link_target "$lib/libtarvel.so")" = "libtarvel.so.$major" ] ||
  fail "libtarvel.so points to $(readlink "$lib/libtarvel.so"), not libtarvel.so.$major"
[ "$(link_target "$lib/libtarvel.so.$major")" = "libtarvel.so.$VERSION" ] ||
  fail "libtarvel.so.$major points to $(readlink "$lib/libtarvel.so.$major"), not libtarvel.so.$VERSION"
if [ ! -f "$lib/libtarvel.so.$VERSION" ] || [ -L "$lib/libtarvel.so.$VERSION" ]; then
  fail "libtarvel.so.$VERSION is not a regular file"
fi

dyn=$("$READELF" -d "$lib/libtarvel.so.$VERSION")
soname=$(printf '%s\n' "$dyn" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[ "$soname" = "libtarvel.so.$major" ] || fail "SONAME is '$soname', not libtarvel.so.$major"
if printf '%s\n' "$dyn" | grep -Eq '\((RPATH|RUNPATH)\)'; then
  fail "the installed library carries a run path: $(printf '%s\n' "$dyn" | grep -E 'RPATH|RUNPATH')"
fi

entries() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }
# Exactly the public header, identical to the source; nothing internal.
[ "$(entries "$prefix/$INCLUDEDIR")" = "tarvel.h" ] ||
  fail "$INCLUDEDIR holds more than tarvel.h: $(entries "$prefix/$INCLUDEDIR" | xargs)"
cmp -s "$prefix/$INCLUDEDIR/tarvel.h" "$SOURCE_DIR/include/tarvel.h" ||
  fail "the installed tarvel.h differs from include/tarvel.h"
expected_lib=$(printf '%s\n' cmake libtarvel.so "libtarvel.so.$major" "libtarvel.so.$VERSION" pkgconfig | sort)
[ "$(entries "$lib")" = "$expected_lib" ] || fail "unexpected contents of $LIBDIR: $(entries "$lib" | xargs)"

pkgdir="$lib/cmake/Tarvel"
for f in TarvelConfig.cmake TarvelConfigVersion.cmake TarvelTargets.cmake; do
  [ -f "$pkgdir/$f" ] || fail "missing $LIBDIR/cmake/Tarvel/$f"
done
exported=$(grep -ho 'add_library([^ ]*' "$pkgdir"/TarvelTargets*.cmake | sort -u)
[ "$exported" = "add_library(Tarvel::tarvel" ] || fail "exported targets are: $exported"
# The installed tree must not lean on the build: no path of the build or
# source tree in any installed text file.
# (The prefix itself is left out of the search: it may lie below either.)
while IFS= read -r -d '' f; do
  grep -Iq . "$f" || continue
  if sed "s#$prefix##g" "$f" | grep -qF -e "$BUILD_DIR" -e "$SOURCE_DIR"; then
    fail "${f#"$prefix"/} names the build or source tree"
  fi
done < <(find "$prefix" -type f -print0)

# loads_installed BINARY: the libtarvel.so.MAJOR that BINARY loads is the
# installed one, whatever way the path to it is spelt.
loads_installed() {
  local found
  found=$(ldd "$1" | sed -n "s/^[[:space:]]*libtarvel\.so\.$major => \(.*\) (0x[0-9a-f]*)\$/\1/p")
  [ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$lib/libtarvel.so.$major")" ]
}

if [ -n "$CLI" ]; then
  [ -x "$prefix/$BINDIR/$CLI" ] || fail "the command line $BINDIR/$CLI is not installed"
  # It finds the installed library without any help from the environment.
  (unset LD_LIBRARY_PATH; loads_installed "$prefix/$BINDIR/$CLI") ||
    fail "$BINDIR/$CLI does not resolve libtarvel.so.$major to $LIBDIR: $(ldd "$prefix/$BINDIR/$CLI" | grep tarvel || true)"
fi

# ---- 3. pkg-config file -----------------------------------------------------------
step "pkg-config"
export PKG_CONFIG_PATH="$lib/pkgconfig"
pc() { pkg-config --print-errors "$@"; }
pc --exists tarvel || fail "pkg-config does not find tarvel.pc"
[ "$(pc --modversion tarvel)" = "$VERSION" ] || fail "tarvel.pc version is $(pc --modversion tarvel)"
[ "$(pc --variable=prefix tarvel)" = "$prefix" ] || fail "tarvel.pc prefix is $(pc --variable=prefix tarvel)"
[ "$(pc --cflags tarvel | xargs)" = "-I$prefix/$INCLUDEDIR" ] || fail "cflags are '$(pc --cflags tarvel)'"
[ "$(pc --libs tarvel | xargs)" = "-L$lib -ltarvel" ] || fail "libs are '$(pc --libs tarvel)'"
pc --static --libs tarvel | grep -Eq '(^| )-lm( |$)' || fail "Libs.private lacks -lm"

# ---- 4. CMake package: version rule and target ---------------------------------------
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
if(NOT TARGET Tarvel::tarvel)
  message(FATAL_ERROR "no target Tarvel::tarvel")
endif()
get_target_property(type Tarvel::tarvel TYPE)
get_target_property(incs Tarvel::tarvel INTERFACE_INCLUDE_DIRECTORIES)
string(TOUPPER "${EXPECTED_CONFIG}" config)
get_target_property(soname Tarvel::tarvel IMPORTED_SONAME_${config})
if(NOT type STREQUAL "SHARED_LIBRARY" OR NOT incs STREQUAL EXPECTED_INCLUDE
   OR NOT soname STREQUAL EXPECTED_SONAME)
  message(FATAL_ERROR "Tarvel::tarvel: type ${type}, includes ${incs}, soname ${soname}")
endif()
EOF
"$CMAKE" -S "$work/probe" -B "$work/probe/build" "${cmake_args[@]}" --no-warn-unused-cli \
  -DEXPECTED_CONFIG="$CONFIG" -DEXPECTED_MAJOR="$major" -DEXPECTED_VERSION="$VERSION" -DEXPECTED_DIR="$pkgdir" \
  -DEXPECTED_INCLUDE="$prefix/$INCLUDEDIR" -DEXPECTED_SONAME="libtarvel.so.$major" \
  >"$work/probe.log" 2>&1 || { cat "$work/probe.log" >&2; fail "the CMake package does not behave"; }

# ---- 5. the example hosts ------------------------------------------------------------
export LD_LIBRARY_PATH="$lib"

# run_host NAME BINARY: runs it, requires a clean exit with nothing on
# standard error, and that it loads the installed library.
run_host() {
  loads_installed "$2" ||
    fail "$1 does not load $LIBDIR/libtarvel.so.$major: $(ldd "$2" | grep tarvel || true)"
  "$2" >"$work/$1.out" 2>"$work/$1.err" || { cat "$work/$1.out" "$work/$1.err" >&2; fail "$1 failed"; }
  [ ! -s "$work/$1.err" ] || { cat "$work/$1.err" >&2; fail "$1 wrote to standard error"; }
  sed 's/^/   /' "$work/$1.out"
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
}

step "examples through the CMake package"
build_cmake c-cmake c
run_host c-cmake "$work/c-cmake/tarvel_example_c"
check_c c-cmake
build_cmake cpp-cmake cpp
run_host cpp-cmake "$work/cpp-cmake/tarvel_example_cpp"
check_cpp cpp-cmake

step "examples through pkg-config"
mkdir -p "$work/pc"
# shellcheck disable=SC2046  # the flags are meant to split into words
"$CC" -std=c99 -pedantic -Wall -Wextra -Werror "${san_flags[@]}" -o "$work/pc/tarvel_example_c" \
  "$SOURCE_DIR/examples/c/main.c" $(pkg-config --cflags --libs tarvel) || fail "C example: pkg-config build failed"
run_host c-pc "$work/pc/tarvel_example_c"
check_c c-pc
# shellcheck disable=SC2046
"$CXX" -std=c++17 -pedantic -Wall -Wextra -Werror "${san_flags[@]}" -o "$work/pc/tarvel_example_cpp" \
  "$SOURCE_DIR/examples/cpp/main.cpp" $(pkg-config --cflags --libs tarvel) || fail "C++ example: pkg-config build failed"
run_host cpp-pc "$work/pc/tarvel_example_cpp"
check_cpp cpp-pc

# The same program gives the same output however it was built.
cmp -s "$work/c-cmake.out" "$work/c-pc.out" || fail "the C example differs between its two builds"
cmp -s "$work/cpp-cmake.out" "$work/cpp-pc.out" || fail "the C++ example differs between its two builds"

step "installed tree checked"
