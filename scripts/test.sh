#!/usr/bin/env bash
# Builds the library, the command line and the test suite in build/, then
# runs the whole suite with CTest.  Installs the Debian packages it needs
# when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=ON -DTARVEL_BUILD_CLI=ON
cmake --build build -j "$(tarvel_jobs)"
ctest --test-dir build --output-on-failure -j "$(tarvel_jobs)"
