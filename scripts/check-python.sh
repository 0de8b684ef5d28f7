#!/usr/bin/env bash
# Builds the library and the command line in build/, then runs the tests of
# the Python bindings against them (the command line is the reference for
# the pi0 estimate).  Installs the Debian packages it needs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}" python3 python3-pytest python3-numpy python3-matplotlib python3-pandas
build="$(tarvel_build_dir)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(tarvel_jobs)" --target tarvel tarvel_fdr tarvel_cli
# Debian's interpreter, which has the packages above; the first python3 on
# PATH may be another one.
TARVEL_LIBRARY=$PWD/$build/libtarvel.so TARVEL_FDR_LIBRARY=$PWD/$build/fdr/libtarvel_fdr.so \
  TARVEL_CLI=$PWD/$build/cli/tarvel \
  /usr/bin/python3 -m pytest -q bindings/python/tests
