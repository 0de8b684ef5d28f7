#!/usr/bin/env bash
# The uncertainty study: builds libtarvel_fdr and the batch driver, installs
# R, qvalue, limma and fdrtool when missing, and writes
# studies/uncertainty/out/ (the CSV file of every figure, tables.md) and
# docs/uncertainty.md.  The full run draws 200 replicates per cell and takes
# about 15 minutes on 12 processes; --quick draws 10 per cell into the build
# folder; --ci DIR runs the few cells of scripts/check-uncertainty.sh into
# DIR and checks them (studies/uncertainty/ci-check.R).
#
#   studies/uncertainty/run.sh [--quick | --ci DIR]
#       (from anywhere; BUILD_DIR overrides the build folder,
#        UNCERTAINTY_CORES the number of processes, 12)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-uncertainty}

mode=full
case "${1:-}" in
  "") ;;
  --quick) mode=quick ;;
  --ci)
    mode=ci
    [ $# -eq 2 ] || { echo "usage: run.sh --ci DIR" >&2; exit 2; }
    ;;
  *) echo "usage: run.sh [--quick | --ci DIR]" >&2; exit 2 ;;
esac

. "$root/scripts/deps.sh"
ensure_packages cmake make g++ r-base-core r-bioc-qvalue r-bioc-limma r-cran-fdrtool

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tarvel_fdr -j 8 >/dev/null
lib="$build/fdr"
driver="$build/studies-uncertainty/uncertainty_driver"
mkdir -p "$build/studies-uncertainty"
${CC:-cc} -std=c99 -O2 -ffp-contract=off -Wall -Wextra -pedantic -Werror -I"$root/include" "$here/driver.c" \
  -L"$lib" -ltarvel_fdr -Wl,-rpath,"$lib" -o "$driver"

case $mode in
  full) out="$here/out" ;;
  quick) out="$build/studies-uncertainty/quick" ;;
  ci) out="$2" ;;
esac
Rscript "$here/study.R" --$mode "$driver" "$out"
if [ $mode = ci ]; then
  Rscript "$here/ci-check.R" "$out"
elif [ $mode = full ]; then
  # The report: the fixed text with the tables of the run put in.
  awk -v tables="$out/tables.md" '$0 == "@TABLES@" { while ((getline line < tables) > 0) print line; next } { print }' \
    "$here/report.md.in" >"$root/docs/uncertainty.md"
  echo "run.sh: wrote docs/uncertainty.md"
fi
echo "run.sh: results in $out"
