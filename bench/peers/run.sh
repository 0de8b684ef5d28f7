#!/usr/bin/env bash
# The peers benchmark: tarvel(p) in R against qvalue, fdrtool and limma, and
# tarvel.fit(p) in Python against statsmodels' Benjamini-Hochberg, on the same
# p-values at m = 10^3 .. 10^7, side by side in one run; then the peak memory
# of tarvel in R and in Python per size, as a multiple of the input's size.
#
#   bench/peers/run.sh [M ...]        default: 1e3 1e4 1e5 1e6 1e7
#
# Installs the Debian packages it needs, the R package from its tarball into
# a temporary library and the Python package into a temporary venv, both
# compiled from this checkout.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
. scripts/r-package.sh
. scripts/python-package.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}" r-base-dev r-bioc-qvalue r-cran-fdrtool r-bioc-limma \
  python3-numpy python3-scipy python3-statsmodels python3-venv python3-setuptools

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1e3 1e4 1e5 1e6 1e7)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
install_r_package "$work/r" >/dev/null
install_python_package "$work/venv" >/dev/null
/usr/bin/python3 bench/peers/make_samples.py "$work/samples" "${sizes[@]}"

echo "== R"
Rscript bench/peers/peers.R "$work/samples" "${sizes[@]}"
echo "== Python"
"$work/venv/bin/python" bench/peers/peers.py "$work/samples" "${sizes[@]}"
echo "== peak memory above the input, in multiples of the input's size"
for m in "${sizes[@]}"; do
  printf '%-6s R %s  Python %s\n' "$m" \
    "$(Rscript bench/peers/peers.R "$work/samples" --memory "$m")" \
    "$("$work/venv/bin/python" bench/peers/peers.py "$work/samples" --memory "$m")"
done
