#!/usr/bin/env bash
# Regenerates the accuracy report: installs the R package from its source
# tarball into a temporary library (scripts/r-package.sh, which also builds
# the command line), builds the shared library for the Python rows, then
# runs study.R, which rewrites docs/accuracy.md, docs/accuracy-rmse.png and
# the tables of this folder.  Arguments are passed on to study.R (--quick
# for a trial run).
#
# The established estimators come from Debian's r-bioc-qvalue, r-bioc-limma
# and r-cran-fdrtool; they are installed here when missing (as root, or with
# sudo), or named for you to install.  The Python rows need python3.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
. scripts/r-package.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}" r-base-dev r-bioc-qvalue r-bioc-limma \
  r-cran-fdrtool python3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
install_r_package "$work" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
build="$(tarvel_build_dir)"
cmake --build "$build" -j "$(tarvel_jobs)" --target tarvel
export TARVEL_LIBRARY="$PWD/$build/libtarvel.so"
Rscript studies/accuracy/study.R "$@"
