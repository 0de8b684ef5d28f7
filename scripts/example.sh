#!/usr/bin/env bash
# Builds the tarvel command line in build/ and runs it on the bundled example
# sample (10,000 p-values, 80% of them from true null hypotheses).  Extra
# arguments are passed on as options, e.g. scripts/example.sh --json.
# Installs the Debian packages it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}"
build="$(tarvel_build_dir)"
cmake -S . -B "$build" "${TARVEL_MAIN_CONFIGURE[@]}"
cmake --build "$build" --target tarvel_cli -j "$(tarvel_jobs)"
"$build"/cli/tarvel "$@" data/example-pvalues.txt
