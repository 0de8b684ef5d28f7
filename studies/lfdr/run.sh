#!/bin/sh
# The lfdr accuracy study: builds the command line and the density driver,
# installs R and the two peers when missing, and writes
# studies/lfdr/summary.csv and docs/lfdr-accuracy.md.  Takes a few minutes;
# --quick runs 5 replicates per cell instead of 200.
#
#   studies/lfdr/run.sh [--quick]        (from anywhere; BUILD_DIR overrides
#                                          the build directory)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-lfdr}

need=""
command -v Rscript >/dev/null 2>&1 || need="$need r-base-core"
if command -v Rscript >/dev/null 2>&1; then
  Rscript -e 'quit(status = !requireNamespace("qvalue", quietly = TRUE))' >/dev/null 2>&1 || need="$need r-bioc-qvalue"
  Rscript -e 'quit(status = !requireNamespace("fdrtool", quietly = TRUE))' >/dev/null 2>&1 || need="$need r-cran-fdrtool"
else
  need="$need r-bioc-qvalue r-cran-fdrtool"
fi
if [ -n "$need" ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y --no-install-recommends $need
  else
    echo "run.sh: missing packages; install them with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends$need" >&2
    exit 1
  fi
fi

# The driver calls the host library (pi0, the density and the local FDR);
# its timing mode runs the density from its own source, built with the
# library's floating-point flags.  A build tree of its own, without the
# test suite.
tree="$build/study"
cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$tree" --target tarvel_fdr -j 8 >/dev/null
driver="$tree/lfdr_driver"
${CXX:-g++} -std=c++17 -O2 -ffp-contract=off -Wall -Wextra -I"$root/include" -I"$root/fdr" \
  "$here/lfdr_driver.cpp" "$root/fdr/lfdr_density.cpp" -L"$tree/fdr" -ltarvel_fdr -Wl,-rpath,"$tree/fdr" \
  -o "$driver"

timing="$tree/timing.txt"
"$driver" --time 1000000 >"$timing"
"$driver" --time 10000000 >>"$timing"
cat "$timing"

Rscript "$here/study.R" "$@" "$driver" "$timing"
