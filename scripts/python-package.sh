# Sourced by the scripts that run the Python package, after deps.sh (whose
# tarvel_clean_copy it uses).
#
# install_python_package VENV [PACKAGE] makes VENV a fresh virtual
# environment of Debian's interpreter (with its site packages: numpy,
# matplotlib, pandas...) and installs the package folder PACKAGE into it
# with pip, offline and without build isolation; without PACKAGE, from a
# clean copy of bindings/python.  The package compiles its libraries itself;
# no TARVEL_* variable is needed.
install_python_package() {
  local venv="$1"
  local package="${2:-}"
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
