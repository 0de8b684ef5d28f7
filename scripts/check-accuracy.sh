#!/usr/bin/env bash
# Regression check of the pi0 estimate: installs the R package from its
# source tarball into a temporary library (scripts/r-package.sh) and runs
# the fast subset of the accuracy study (studies/accuracy/ci-check.R).
# Installs the Debian packages it needs when missing; the full study has its
# own command, studies/accuracy/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/r-package.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}" r-base-dev

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
install_r_package "$work" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
Rscript studies/accuracy/ci-check.R
