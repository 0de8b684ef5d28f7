#!/bin/sh
# The FDR-control study: builds libtarvel_fdr and the batch driver,
# installs R and qvalue when missing, and writes studies/fdr-control/out/
# (rules.csv, fits.csv, verdict.csv, tables.md) and docs/fdr-control.md.  The full run takes a few
# minutes on 15 cores; --quick draws 40 replicates per cell.
#
#   studies/fdr-control/run.sh [--quick]   (from anywhere; BUILD_DIR overrides
#                                           the build directory, FDR_STUDY_CORES
#                                           the number of processes, 15)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-fdrstudy}

need=""
command -v Rscript >/dev/null 2>&1 || need="$need r-base-core"
if command -v Rscript >/dev/null 2>&1; then
  Rscript -e 'quit(status = !requireNamespace("qvalue", quietly = TRUE))' >/dev/null 2>&1 || need="$need r-bioc-qvalue"
else
  need="$need r-bioc-qvalue"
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

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tarvel_fdr -j 8 >/dev/null
lib="$build/fdr"
driver="$build/studies-fdr-control/fdr_driver"
mkdir -p "$build/studies-fdr-control"
${CC:-cc} -std=c99 -O2 -ffp-contract=off -Wall -Wextra -pedantic -I"$root/include" "$here/driver.c" \
  -L"$lib" -ltarvel_fdr -Wl,-rpath,"$lib" -o "$driver"

out="$here/out"
[ "${1:-}" = "--quick" ] && out="$build/studies-fdr-control/quick"
Rscript "$here/study.R" "$@" "$driver" "$out"
# The report: the fixed text with the tables of a full run put in.
if [ "${1:-}" != "--quick" ]; then
  awk -v tables="$out/tables.md" '$0 == "@TABLES@" { while ((getline line < tables) > 0) print line; next } { print }' \
    "$here/report.md.in" >"$root/docs/fdr-control.md"
  echo "run.sh: wrote docs/fdr-control.md"
fi
echo "run.sh: results in $out"
