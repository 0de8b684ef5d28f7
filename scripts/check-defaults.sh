#!/usr/bin/env bash
# No host keeps a copy of a default: a build of the host library with
# another default k_limit (compiled with -DTARVEL_DEFAULT_K_LIMIT=N) is
# followed by every host.  The command line's --help and its JSON report,
# Python's tarvel.Settings() and the settings of its fits (the package from
# the source tree on the scratch library), and, with R installed, the R
# package compiled with the same definition: tarvel_settings(), and the
# settings of tarvel() and pi0() fits, all say N.  The scratch build makes
# the host library and the command line only.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
value=87
build="$(tarvel_build_dir defaults)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== a build whose default k_limit is $value"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_CLI=ON -DTARVEL_BUILD_TESTS=OFF \
  -DTARVEL_BUILD_MAN=OFF -DCMAKE_CXX_FLAGS="-DTARVEL_DEFAULT_K_LIMIT=$value" >"$work/cmake.log" ||
  { cat "$work/cmake.log"; exit 1; }
cmake --build "$build" -j "$(tarvel_jobs)" --target tarvel_fdr tarvel_cli >"$work/build.log" ||
  { cat "$work/build.log"; exit 1; }
cli="$build/cli/tarvel"
example="data/example-pvalues.txt"

fail() {
  echo "check-defaults: $*" >&2
  exit 1
}

echo "== the command line"
# The help's entry of --k-limit, its lines joined.
entry="$("$cli" --help | awk '/^  --k-limit /{on=1} on&&/^  --/&&!/^  --k-limit /{exit} on' | tr -s ' \n' '  ')"
case "$entry" in
  *"(default $value;"*) echo "--help: $entry" ;;
  *) fail "--help does not give the default k_limit $value: $entry" ;;
esac
reported="$("$cli" --json "$example" 2>/dev/null | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["settings"]["k_limit"])')"
[ "$reported" = "$value" ] || fail "the command line's fit reports k_limit $reported"
echo "--json: settings.k_limit = $reported"

echo "== Python"
PYTHONPATH="$PWD/bindings/python" TARVEL_FDR_LIBRARY="$PWD/$build/fdr/libtarvel_fdr.so" \
  /usr/bin/python3 - "$value" "$example" <<'EOF'
import sys
import tarvel
want = int(sys.argv[1])
p = [float(x) for x in open(sys.argv[2]) if x.strip() and not x.startswith("#")]
got = {"Settings()": tarvel.Settings().k_limit, "fit": tarvel.fit(p).settings["k_limit"],
       "pi0": tarvel.pi0(p, quiet=True).settings.k_limit, "Tally": tarvel.Tally().settings["k_limit"]}
print("Python: %s" % ", ".join("%s %d" % item for item in got.items()))
wrong = {k: v for k, v in got.items() if v != want}
if wrong:
    sys.exit("check-defaults: Python keeps its own k_limit: %r" % wrong)
EOF

if ! command -v R >/dev/null 2>&1; then
  tarvel_cannot_run check-defaults "R is not installed, so the R package is not checked (the command line and Python were)" \
    "install R: apt-get install r-base-dev"
fi
echo "== R (the package compiled with the same definition)"
tarvel_clean_copy "$work/src"
printf 'CPPFLAGS += -DTARVEL_DEFAULT_K_LIMIT=%s\n' "$value" >"$work/Makevars"
mkdir -p "$work/lib"
R_MAKEVARS_USER="$work/Makevars" MAKEFLAGS="-j$(tarvel_jobs)" \
  R CMD INSTALL --no-test-load -l "$work/lib" "$work/src/bindings/r" >"$work/r.log" 2>&1 ||
  { cat "$work/r.log"; exit 1; }
R_LIBS="$work/lib" Rscript - "$value" "$example" <<'EOF'
args <- commandArgs(trailingOnly = TRUE)
want <- as.integer(args[[1L]])
p <- scan(args[[2L]], comment.char = "#", quiet = TRUE)
library(tarvel)
got <- c(tarvel_settings = tarvel_settings()$k_limit,
         tarvel = suppressWarnings(tarvel(p))$settings$k_limit,
         pi0 = suppressWarnings(pi0(p))$settings$k_limit,
         tarvel_tally = tarvel_tally_settings(tarvel_tally())$k_limit)
cat("R:", paste(names(got), got, collapse = ", "), "\n")
if (any(got != want)) stop("check-defaults: R keeps its own k_limit")
EOF
echo "every host follows the library's default"
