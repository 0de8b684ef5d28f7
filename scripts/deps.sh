# Sourced by the scripts in this folder: ensure_packages PKG... installs the
# Debian packages among PKG that are missing (as root through apt-get, or with
# sudo when it is available), or says exactly what to install.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo="sudo"
    else
      echo "missing Debian packages: ${missing[*]}" >&2
      echo "install them with: apt-get install ${missing[*]}" >&2
      return 1
    fi
  fi
  echo "installing Debian packages: ${missing[*]}" >&2
  if [ -z "${TARVEL_APT_UPDATED:-}" ]; then
    $sudo apt-get update -q >&2 || return 1
    export TARVEL_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}

# The packages every build of the project needs: the tools, GoogleTest,
# Google Benchmark, pkg-config and binutils (nm, readelf) for the host and
# install tests, clang's fuzzing headers (FuzzedDataProvider.h) for the
# corpus replay of the fuzz targets, zlib for gzip input, help2man for the
# command line's manual page, and for the command line's tests a JSON
# parser (nlohmann-json) and an XML parser (expat) to read what it writes,
# and Python's interpreter for the comparison of the C host with the command
# line (tests/cross_host).
TARVEL_BUILD_PACKAGES=(cmake make g++ binutils libgtest-dev libgmock-dev libbenchmark-dev pkg-config
                       libclang-rt-14-dev zlib1g-dev help2man nlohmann-json3-dev libexpat1-dev python3)

# The build folder of a script: build/ for the main build and build-KIND/
# for the others (build-asan, build-fuzz, ...).  TARVEL_BUILD_PREFIX=P puts
# them in P and P-KIND instead, so that one checkout can hold several sets.
tarvel_build_dir() { printf '%s\n' "${TARVEL_BUILD_PREFIX:-build}${1:+-$1}"; }

# Number of parallel jobs for builds and tests.
tarvel_jobs() { nproc 2>/dev/null || echo 2; }

# tarvel_clean_copy DEST copies the checkout's files (the tracked ones and
# the untracked ones git does not ignore) into DEST, so that a build from
# DEST reuses no build state of the work tree.
tarvel_clean_copy() {
  local dest="$1"
  mkdir -p "$dest"
  git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
    [ -e "$f" ] && printf '%s\0' "$f"
  done | tar --null -T - -cf - | tar -xf - -C "$dest"
}
