#!/usr/bin/env bash
# The Python package as users install it: from a clean copy of the checkout
# (its tracked files and the untracked ones git does not ignore, so no build
# state of the work tree is reused), pip installs bindings/python into a
# fresh virtual environment of Debian's interpreter, offline; the package
# compiles its two libraries itself.  `python3 -m build` makes an sdist and
# a wheel from it, which is installed into a second environment and tried.
# The tests and the docstrings' examples then run against the installed
# package with no TARVEL_*LIBRARY variable; the command line built with
# CMake is the reference of the tests that compare with it (TARVEL_CLI).
# Installs the Debian packages it needs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/python-package.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}" python3 python3-pytest python3-numpy python3-matplotlib python3-pandas \
  python3-setuptools python3-wheel python3-build python3-venv python3-dask python3-distributed
build="$(tarvel_build_dir)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(tarvel_jobs)" --target tarvel_cli
cli="$PWD/$build/cli/tarvel"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tarvel_clean_copy "$work/src"
package="$work/src/bindings/python"
unset TARVEL_LIBRARY TARVEL_FDR_LIBRARY

echo "== pip install, offline, into a fresh venv"
install_python_package "$work/venv" "$package"

echo "== sdist and wheel (python3 -m build), the wheel into a second venv"
(cd "$package" && /usr/bin/python3 -m build --no-isolation --outdir "$work/dist" . >"$work/build.log" 2>&1) ||
  { cat "$work/build.log"; exit 1; }
/usr/bin/python3 -m venv --system-site-packages "$work/venv-wheel"
"$work/venv-wheel/bin/python" -m pip install --no-index --quiet "$work"/dist/tarvel-*.whl
# From a folder without the sources, so that the installed package is used.
(cd "$work" && "$work/venv-wheel/bin/python" - <<'EOF'
import os, tarvel
folder = os.path.dirname(tarvel.__file__)
for path in (tarvel.library_path(), tarvel.fdr_library_path()):
    assert os.path.dirname(path) == folder, path
res = tarvel.fit([i / 2000 for i in range(1, 2001)])
print("wheel: %s; pi0 = %.4f, r = %d, k = %d" % (os.path.basename(folder), res.pi0, res.r, res.k))
EOF
)

echo "== tests and docstring examples against the installed package"
cd "$work"
TARVEL_CLI="$cli" "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$package/tests"
"$work/venv/bin/python" -m pytest -q -p no:cacheprovider --doctest-modules --pyargs tarvel
