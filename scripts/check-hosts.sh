#!/usr/bin/env bash
# The same answers from every host: fits the bundled example and a few seeded
# samples through the C host, the command line (JSON and --annotate), the
# Python package and the R package, and requires the same r, k and bits of
# pi0, its standard error, the criterion's root, the estimate of the null,
# the q-values and the local FDR in all four, and
# the same pi0 of the q-values in each mode (safe, adaptive, bh), q-values,
# local FDR and reported pi0 at a given pi0, adjusted p-values of the
# two-stage procedure, the search's path, every (r, k) and criterion, and
# the fit of tallies of the values made in three pieces (each host's own, and
# the command line's tally files read back), with every host's written tally
# the same bytes, and the fit with the empirical null, its q-values and local
# FDR, and its q-values at the given pi0 (tests/cross_host/same_answers.py),
# and the building blocks' values and refusals in Python and R
# (tests/cross_host/blocks_agree.py).  The packages are installed as users
# install them: Python with pip into a fresh venv, R from its built tarball
# into a fresh library.  Then every host follows a library built with another
# default (scripts/check-defaults.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/r-package.sh
. scripts/python-package.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}" r-base-dev python3 python3-numpy python3-venv python3-setuptools

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build="$(tarvel_build_dir)"
cmake -S . -B "$build" "${TARVEL_MAIN_CONFIGURE[@]}"
cmake --build "$build" -j "$(tarvel_jobs)" --target cross_host_fit tarvel_cli

echo "== the Python package"
install_python_package "$work/venv"
echo "== the R package"
install_r_package "$work/r"

mkdir -p "$work/samples"
/usr/bin/python3 tests/cross_host/same_answers.py --work "$work/samples" \
  --c "$build/tests/cross_host/cross_host_fit" --cli "$build/cli/tarvel" \
  --python "$work/venv/bin/python" --r Rscript data/example-pvalues.txt

echo "== the building blocks: the same values and refusals in Python and R"
/usr/bin/python3 tests/cross_host/blocks_agree.py "$work/venv/bin/python" Rscript

echo "== every host takes its defaults from the library"
scripts/check-defaults.sh
