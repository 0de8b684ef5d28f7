#!/usr/bin/env bash
# The uncertainty study's own slice: builds the host library and the study's
# batch driver (in build-uncertainty/), draws four of the study's cells with
# 10 to 20 replicates each through the whole study code, peers included, and
# checks facts that hold there with a wide margin (studies/uncertainty/
# ci-check.R): the library's decisions are the study's, the standard error of
# pi0 against its spread on independent z-tests, the tie warnings on Fisher's
# exact tests, the null's warning and spread on null z-values of sd 1.2, and
# the realised FDR of the oracle and of the default q-values.  About a minute
# on two cores.  Installs the Debian packages it needs when missing; the full
# study is studies/uncertainty/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}" r-base-core r-bioc-qvalue r-bioc-limma r-cran-fdrtool

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
BUILD_DIR="${BUILD_DIR:-$PWD/$(tarvel_build_dir uncertainty)}" studies/uncertainty/run.sh --ci "$work/out"
