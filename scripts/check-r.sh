#!/usr/bin/env bash
# Runs the README's install lines for R as written in a fresh clone of the
# checkout (R CMD INSTALL bindings/r into a fresh library, R CMD build
# bindings/r), installs the tarball they made into another fresh library
# with install.packages, runs the package's tests against it, compares its
# q-values with qvalue's, requires the same bits from both installs, and
# runs R CMD check on the tarball and that install.  Under .ci/run
# (TARVEL_PACKAGES_DIR) that install is the run's one install of the
# tarball, which check-hosts and check-accuracy use too (r-package.sh).  The package compiles the core and the
# host library itself; the command line is built in build/ only for the
# tests that compare with it.
#
# R CMD check must report no ERROR, no WARNING and no NOTE: the flag that
# keeps the library's results fixed to the bit (-ffp-contract=off) is in a
# variable of the package's own (TARVEL_FP_FLAGS), which the check of
# compilation flags does not read, and the shared object takes the core
# from a static archive, so it holds no call that prints or ends the
# process.  (With --as-cran, which this check does not use, an offline
# machine adds two findings about itself: "unable to verify current time",
# and a WARNING when the checkbashisms script of Debian's devscripts is not
# installed.)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/r-package.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}" r-base-dev r-cran-testthat r-bioc-qvalue python3

# The check runs offline and without optional packages it cannot use.
export _R_CHECK_FORCE_SUGGESTS_=false
export _R_CHECK_CRAN_INCOMING_=false
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
r_package_env "$work"
build="$(tarvel_build_dir)"

echo "== the README's install lines for R, in a fresh clone"
clone="$work/clone"
tarvel_fresh_clone "$clone"
# Objects of an earlier build, newer than their sources, which make alone
# would reuse: configure must remove them (these would not even link), and
# R CMD build must leave them out of the tarball.
mkdir -p "$clone/bindings/r/src/tarvel/obj"
for stale in src/tarvel_glue.o src/tarvel/obj/fdr-fit.o src/tarvel/libtarvel_r.a; do
  printf 'stale\n' > "$clone/bindings/r/$stale"
done
mkdir -p "$work/lib-checkout"
MAKEFLAGS="-j$(tarvel_jobs)" R_LIBS="$work/lib-checkout" tarvel_run_readme_block r "$clone"
# The clone's work tree is as clean as git left it: nothing was written
# through the package's links into the repository's folders.
if [ -n "$(git -C "$clone" status --porcelain)" ]; then
  git -C "$clone" status --short >&2
  echo "check-r: the install lines left files in the clone that git does not ignore" >&2
  exit 1
fi
if tar -tzf "$clone"/tarvel_*.tar.gz | grep -E '\.(o|a|so)$|/Makevars$|tarvel/gen/'; then
  echo "check-r: the tarball carries objects or generated files of a build" >&2
  exit 1
fi
install_r_tarball "$work" "$(ls "$clone"/tarvel_*.tar.gz)"

echo "== tests"
cp -R bindings/r/tests "$work/tests"
(cd "$work/tests" && Rscript testthat.R)

echo "== q-values against qvalue"
cmake --build "$build" -j "$(tarvel_jobs)" --target fdr_qvalues_driver
Rscript tests/fdr/qvalue_peer.R "$build/tests/fdr/fdr_qvalues_driver"

echo "== adjusted p-values against p.adjust"
cmake --build "$build" -j "$(tarvel_jobs)" --target fdr_adjust_driver
Rscript tests/fdr/adjust_peer.R "$build/tests/fdr/fdr_adjust_driver"

# The two installs give the same bits.
Rscript - "$R_LIBS" "$work/lib-checkout" "$TARVEL_EXAMPLE" <<'RSCRIPT'
args <- commandArgs(trailingOnly = TRUE)
p <- scan(args[[3L]], comment.char = "#", quiet = TRUE)
fit_with <- function(lib) {
  library(tarvel, lib.loc = lib)
  fit <- tarvel::tarvel(p, fdr.level = 0.05)
  detach("package:tarvel", unload = TRUE)
  fit[c("r", "k", "pi0", "pi0.se", "qvalues", "lfdr", "discoveries")]
}
a <- fit_with(args[[1L]])
b <- fit_with(args[[2L]])
if (!identical(a, b)) stop("the installs from the tarball and from the checkout differ")
cat(sprintf("same fit from both installs: r = %d, k = %d, pi0 = %.17g\n", a$r, a$k, a$pi0))
RSCRIPT

# R CMD check of the tarball checks the install made from it above (its log
# and the installed package, whose symbol tables that install recorded)
# rather than compiling the package once more.
echo "== R CMD check"
status=0
(cd "$work" && MAKEFLAGS="-j$(tarvel_jobs)" R CMD check --no-manual --install="check:$R_PACKAGE_INSTALL_LOG" \
  --library="$R_LIBS" "$R_PACKAGE_TARBALL") 2>&1 |
  tee "$work/check.log" || status=$?
if [ "$status" -ne 0 ] || grep -Eq '^(\* checking .*\.\.\. (ERROR|WARNING|NOTE)|Status: .*(ERROR|WARNING|NOTE))' "$work/check.log"; then
  echo "check-r: R CMD check reported an ERROR, a WARNING or a NOTE" >&2
  exit 1
fi
grep -E '^Status:' "$work/check.log"
