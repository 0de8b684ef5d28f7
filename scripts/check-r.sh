#!/usr/bin/env bash
# Builds the library and the command line in build/, then builds, installs,
# tests and checks the R package of bindings/r against them.  Fails when
# R CMD check reports an ERROR or a WARNING.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/r-package.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}" r-base-dev r-cran-testthat

# The check runs offline and without optional packages it cannot use.
export _R_CHECK_FORCE_SUGGESTS_=false
export _R_CHECK_CRAN_INCOMING_=false
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
install_r_package "$work"

echo "== tests"
cp -R bindings/r/tests "$work/tests"
(cd "$work/tests" && Rscript testthat.R)

echo "== q-values against qvalue"
ensure_packages r-bioc-qvalue
cmake --build build -j "$(tarvel_jobs)" --target fdr_qvalues_driver
Rscript tests/fdr/qvalue_peer.R build/tests/fdr/fdr_qvalues_driver

echo "== R CMD check"
status=0
(cd "$work" && R CMD check --no-manual "$R_PACKAGE_TARBALL") 2>&1 | tee "$work/check.log" || status=$?
if [ "$status" -ne 0 ] || grep -Eq '^(\* checking .*\.\.\. (ERROR|WARNING)|Status: .*(ERROR|WARNING))' "$work/check.log"; then
  echo "check-r: R CMD check reported an ERROR or a WARNING" >&2
  exit 1
fi
grep -E '^Status:' "$work/check.log"
