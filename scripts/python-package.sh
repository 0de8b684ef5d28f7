# Sourced by the scripts that run the Python package, after deps.sh (whose
# tarvel_clean_copy it uses).
#
# install_python_package VENV [PACKAGE] makes VENV a fresh virtual
# environment of Debian's interpreter (with its site packages: numpy,
# matplotlib, pandas...) and installs the package folder PACKAGE into it
# with pip, offline and without build isolation; without PACKAGE, from a
# clean copy of bindings/python.  The package compiles its libraries itself;
# no TARVEL_* variable is needed.
#
# python_distribution DIR builds an sdist and a wheel of a clean copy of
# bindings/python (python3 -m build, which builds the wheel from the sdist,
# as pip builds it from a downloaded sdist) into DIR/dist and installs the
# wheel into the fresh venv DIR/venv; it sets PYTHON_PACKAGE_DIST and
# PYTHON_PACKAGE_VENV to those.
#
# Built once per run: with TARVEL_PACKAGES_DIR set (.ci/run sets it), the
# first python_distribution or install_python_package (without PACKAGE) of
# the run builds into TARVEL_PACKAGES_DIR/python, and every later one uses
# that build: python_distribution sets the variables to it, and
# install_python_package makes VENV a link to its venv.
python_distribution() {
  local dir="$1"
  local shared="${TARVEL_PACKAGES_DIR:-}"
  [ -z "$shared" ] || dir="$shared/python"
  PYTHON_PACKAGE_DIST="$dir/dist"
  PYTHON_PACKAGE_VENV="$dir/venv"
  if [ -n "$shared" ] && [ -f "$dir/installed" ]; then
    echo "== the Python package built once for this run: $(cd "$PYTHON_PACKAGE_DIST" && echo tarvel-*.whl) in $dir"
    return 0
  fi
  mkdir -p "$dir"
  local copy
  copy="$(mktemp -d)"
  tarvel_clean_copy "$copy"
  (cd "$copy/bindings/python" && /usr/bin/python3 -m build --no-isolation --outdir "$PYTHON_PACKAGE_DIST" . \
    >"$dir/build.log" 2>&1) || { cat "$dir/build.log" >&2; rm -rf "$copy"; return 1; }
  rm -rf "$copy"
  /usr/bin/python3 -m venv --system-site-packages "$PYTHON_PACKAGE_VENV"
  "$PYTHON_PACKAGE_VENV/bin/python" -m pip install --no-index --quiet "$PYTHON_PACKAGE_DIST"/tarvel-*.whl
  echo "== built $(cd "$PYTHON_PACKAGE_DIST" && echo tarvel-*.tar.gz tarvel-*.whl), the wheel installed into $PYTHON_PACKAGE_VENV"
  [ -z "$shared" ] || : >"$dir/installed"
}

install_python_package() {
  local venv="$1"
  local package="${2:-}"
  if [ -n "${TARVEL_PACKAGES_DIR:-}" ] && [ -z "$package" ]; then
    python_distribution "$TARVEL_PACKAGES_DIR/python"
    ln -s "$PYTHON_PACKAGE_VENV" "$venv"
    return 0
  fi
  local copy=""
  if [ -z "$package" ]; then
    copy="$(mktemp -d)"
    tarvel_clean_copy "$copy"
    package="$copy/bindings/python"
  fi
  /usr/bin/python3 -m venv --system-site-packages "$venv"
  "$venv/bin/python" -m pip install --no-index --no-build-isolation --quiet "$package"
  [ -z "$copy" ] || rm -rf "$copy"
}
