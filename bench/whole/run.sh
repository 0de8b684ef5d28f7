#!/usr/bin/env bash
# The whole-process benchmarks (bench/whole/run.py) as docs/BENCHMARKS.md quotes
# them: installs the Debian packages they need, builds the command line and
# the benchmark programs in build/ (Release), installs the R package and the
# Python package from this checkout into a temporary library and venv (as a
# user installs them, with their own compile flags), and runs run.py with
# the arguments given (see its --help; --quick for a smoke test).
#
#   bench/whole/run.sh [--quick] [--only 1,2,...] [--work DIR] [--big] ...
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
. scripts/python-package.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}" time gzip tabix python3-numpy python3-scipy python3-pandas \
  python3-statsmodels python3-dask python3-distributed python3-venv python3-setuptools r-base-dev r-bioc-qvalue

jobs="${TARVEL_BENCH_JOBS:-4}"
build="$(tarvel_build_dir)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_CLI=ON -DTARVEL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target tarvel_cli tarvel_gen_pvalues tarvel_floor_read tarvel_floor_gzread \
  tarvel_floor_igzip tarvel_bench_fit_full >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$PWD"
# R: the tarball R CMD build makes of bindings/r, installed into an empty
# library; an empty package repository, so that nothing is fetched.
mkdir -p "$work/lib" "$work/repo/src/contrib" "$work/tarball"
: > "$work/repo/src/contrib/PACKAGES"
echo "options(repos = c(LOCAL = \"file://$work/repo\"))" > "$work/Rprofile"
export R_PROFILE_USER="$work/Rprofile"
(cd "$work/tarball" && R CMD build --no-manual "$root/bindings/r" >/dev/null)
MAKEFLAGS="-j$jobs" R CMD INSTALL --library="$work/lib" "$work"/tarball/tarvel_*.tar.gz >/dev/null 2>&1
export R_LIBS="$work/lib"
install_python_package "$work/venv" >/dev/null

/usr/bin/python3 bench/whole/run.py --build "$build" --python "$work/venv/bin/python" "$@"
