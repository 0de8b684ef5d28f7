#!/usr/bin/env bash
# Builds the libraries, the command line and the test suite in build/ (see
# tarvel_build_dir in deps.sh), then runs the whole suite with CTest.
# Installs the Debian packages it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}"
build="$(tarvel_build_dir)"
cmake -S . -B "$build" "${TARVEL_MAIN_CONFIGURE[@]}"
cmake --build "$build" -j "$(tarvel_jobs)"
ctest --test-dir "$build" --output-on-failure -j "$(tarvel_jobs)"
