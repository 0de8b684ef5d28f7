#!/usr/bin/env bash
# The Python package as users install it: the README's install lines for
# Python run as written in a fresh clone of the checkout (a virtual
# environment of Debian's interpreter with its site packages, then pip,
# offline and without build isolation; the package compiles its two
# libraries itself).  `python3 -m build` makes an sdist (which must carry
# the build manifest) and a wheel from a clean copy, and the wheel is
# installed into a second environment (python_distribution in
# python-package.sh; under .ci/run the run's one build of the package,
# which check-hosts uses too).  The tests and the docstrings' examples then
# run against the installed wheel, with no TARVEL_*LIBRARY variable; the
# command line built with CMake is the reference of the tests that compare
# with it (TARVEL_CLI).  Installs the Debian packages it needs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/python-package.sh
ensure_packages "${TARVEL_BUILD_PACKAGES[@]}" python3 python3-pytest python3-numpy python3-matplotlib python3-pandas \
  python3-setuptools python3-wheel python3-build python3-venv python3-dask python3-distributed
build="$(tarvel_build_dir)"
cmake -S . -B "$build" "${TARVEL_MAIN_CONFIGURE[@]}"
cmake --build "$build" -j "$(tarvel_jobs)" --target tarvel_cli
cli="$PWD/$build/cli/tarvel"
example="$PWD/data/example-pvalues.txt"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unset TARVEL_LIBRARY TARVEL_FDR_LIBRARY

echo "== the README's install lines for Python, in a fresh clone"
tarvel_fresh_clone "$work/src"
package="$work/src/bindings/python"
# python3 is Debian's interpreter, as on a fresh Debian machine, whatever
# else stands earlier in PATH.
PATH="/usr/bin:$PATH" tarvel_run_readme_block python "$work/src"
venv="$work/src/.venv"
# From a folder without the sources, so that the installed package is used.
(cd "$work" && "$venv/bin/python" - "$example" <<'EOF'
import os, sys, tarvel
folder = os.path.dirname(tarvel.__file__)
assert folder.startswith(sys.prefix + os.sep), folder
p = [float(x) for x in open(sys.argv[1]) if x.strip() and not x.startswith("#")]
res = tarvel.fit(p)
print("installed by the README's lines: pi0 = %.6f, r = %d, k = %d" % (res.pi0, res.r, res.k))
EOF
)

echo "== sdist and wheel (python3 -m build), the wheel into a second venv"
python_distribution "$work/dist"
tar -tzf "$PYTHON_PACKAGE_DIST"/tarvel-*.tar.gz >"$work/sdist.list"
grep -q '/csrc/manifest\.txt$' "$work/sdist.list" ||
  { echo "check-python: the sdist carries no build manifest (csrc/manifest.txt)" >&2; exit 1; }
# From a folder without the sources, so that the installed package is used.
(cd "$work" && "$PYTHON_PACKAGE_VENV/bin/python" - <<'EOF'
import os, tarvel
folder = os.path.dirname(tarvel.__file__)
for path in (tarvel.library_path(), tarvel.fdr_library_path()):
    assert os.path.dirname(path) == folder, path
res = tarvel.fit([i / 2000 for i in range(1, 2001)])
print("wheel: %s; pi0 = %.4f, r = %d, k = %d" % (os.path.basename(folder), res.pi0, res.r, res.k))
EOF
)

echo "== tests and docstring examples against the installed wheel"
cd "$work"
TARVEL_CLI="$cli" "$PYTHON_PACKAGE_VENV/bin/python" -m pytest -q -p no:cacheprovider "$package/tests"
"$PYTHON_PACKAGE_VENV/bin/python" -m pytest -q -p no:cacheprovider --doctest-modules --pyargs tarvel
