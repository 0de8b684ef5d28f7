#!/usr/bin/env bash
# Builds the library and the command line in build/, then builds, installs,
# tests and checks the R package of bindings/r against them.  Fails when
# R CMD check reports an ERROR or a WARNING.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}" r-base-dev r-cran-testthat

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
targets=(tarvel)
known_targets="$(cmake --build build --target help)"
if grep -Eq '(^|[^[:alnum:]_])tarvel_cli([^[:alnum:]_]|$)' <<<"$known_targets"; then
  targets+=(tarvel_cli)
else
  echo "check-r: the command line is not part of this build; its comparison is skipped" >&2
fi
cmake --build build -j "$(tarvel_jobs)" --target "${targets[@]}"

root="$PWD"
export TARVEL_INCLUDE_DIR="$root/include"
export TARVEL_LIB_DIR="$root/build"
export TARVEL_EXAMPLE="$root/data/example-pvalues.txt"
if [ -x build/cli/tarvel ]; then
  export TARVEL_CLI="$root/build/cli/tarvel"
fi
# The check runs offline and without optional packages it cannot use.
export _R_CHECK_FORCE_SUGGESTS_=false
export _R_CHECK_CRAN_INCOMING_=false
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lib"
# An empty local package repository: the dependency check reads its index
# instead of fetching one.
mkdir -p "$work/repo/src/contrib"
: > "$work/repo/src/contrib/PACKAGES"
echo "options(repos = c(LOCAL = \"file://$work/repo\"))" > "$work/Rprofile"
export R_PROFILE_USER="$work/Rprofile"

echo "== R CMD build"
(cd "$work" && R CMD build --no-manual "$root/bindings/r")
tarball="$(ls "$work"/tarvel_*.tar.gz)"

echo "== R CMD INSTALL"
R CMD INSTALL --library="$work/lib" "$tarball"

echo "== tests"
cp -R bindings/r/tests "$work/tests"
(cd "$work/tests" && R_LIBS="$work/lib" Rscript testthat.R)

echo "== R CMD check"
status=0
(cd "$work" && R_LIBS="$work/lib" R CMD check --no-manual "$tarball") 2>&1 | tee "$work/check.log" || status=$?
if [ "$status" -ne 0 ] || grep -Eq '^(\* checking .*\.\.\. (ERROR|WARNING)|Status: .*(ERROR|WARNING))' "$work/check.log"; then
  echo "check-r: R CMD check reported an ERROR or a WARNING" >&2
  exit 1
fi
grep -E '^Status:' "$work/check.log"
