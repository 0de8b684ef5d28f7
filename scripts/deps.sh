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
# corpus replay of the fuzz targets, zlib for gzip output (and as the
# reference of the input's tests), ISA-L for gzip and BGZF input, help2man
# for the command line's manual page, and for the command line's tests a JSON
# parser (nlohmann-json) and an XML parser (expat) to read what it writes,
# bgzip (tabix) to write BGZF files, and Python's interpreter for the
# comparison of the C host with the command line (tests/cross_host).
TARVEL_BUILD_PACKAGES=(cmake make g++ binutils libgtest-dev libgmock-dev libbenchmark-dev pkg-config
                       libclang-rt-14-dev zlib1g-dev libisal-dev help2man nlohmann-json3-dev libexpat1-dev
                       tabix python3)

# How every script configures the main build folder (build/, see
# tarvel_build_dir), so that none of them changes what another configured:
# the libraries, the command line with its manual page, and the tests.
TARVEL_MAIN_CONFIGURE=(-DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=ON -DTARVEL_BUILD_CLI=ON -DTARVEL_BUILD_MAN=ON)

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

# tarvel_fresh_clone DEST clones the checkout into DEST (git clone, no
# network): what a user who clones the repository gets, committed files and
# nothing else, so no ignored, generated or untracked build file of the work
# tree helps.  When the work tree has changes (tracked files changed, new
# files git does not ignore), the clone checks out a snapshot of them, a
# commit written for the purpose that no branch points to, so that the work
# tree is tried as it would be committed.
tarvel_fresh_clone() {
  local dest="$1"
  local snapshot=""
  if [ -n "$(git status --porcelain)" ]; then
    local index
    index="$(mktemp -u)"
    GIT_INDEX_FILE="$index" git read-tree HEAD
    GIT_INDEX_FILE="$index" git add -A
    snapshot="$(GIT_AUTHOR_NAME=check GIT_AUTHOR_EMAIL=check@localhost GIT_COMMITTER_NAME=check \
      GIT_COMMITTER_EMAIL=check@localhost git commit-tree -p HEAD -m "work tree" \
      "$(GIT_INDEX_FILE="$index" git write-tree)")"
    rm -f "$index"
  fi
  git clone --quiet --no-hardlinks "$PWD" "$dest"
  if [ -n "$snapshot" ]; then
    git -C "$dest" checkout --quiet --detach "$snapshot"
    echo "fresh clone of the work tree's changes on commit $(git rev-parse --short HEAD) in $dest"
  else
    echo "fresh clone of commit $(git -C "$dest" rev-parse --short HEAD) in $dest"
  fi
}

# tarvel_readme_block NAME prints the lines of the fenced block that README.md
# holds between the lines <!-- install:NAME --> and <!-- /install:NAME -->,
# without the fences.  A missing, unclosed or empty block is an error: the
# checks that run the README's install lines never skip them.
tarvel_readme_block() {
  local name="$1"
  local readme="${2:-README.md}"
  awk -v first="<!-- install:$name -->" -v last="<!-- /install:$name -->" '
    $0 == first { if (seen) { print "twice" > "/dev/stderr"; exit 3 } inside = 1; seen = 1; next }
    $0 == last { if (!inside) exit 3; inside = 0; closed = 1; next }
    inside && /^```/ { fence = !fence; next }
    inside && fence { print; lines++ }
    END { if (!seen || !closed || inside || fence || !lines) exit 3 }
  ' "$readme" || {
    echo "$readme: no complete fenced block between <!-- install:$name --> and <!-- /install:$name -->" >&2
    return 1
  }
}

# tarvel_run_readme_block NAME DIR runs the README's install lines NAME (see
# tarvel_readme_block) as written, with bash in DIR, each line echoed, the
# first failing line ending the run.  The README is read from DIR, so a fresh
# clone runs its own lines.
tarvel_run_readme_block() {
  local name="$1"
  local dir="$2"
  local block
  block="$(tarvel_readme_block "$name" "$dir/README.md")" || return 1
  printf '%s\n' "$block" | sed 's/^/README $ /'
  (cd "$dir" && bash -euxo pipefail -c "$block")
}

# tarvel_in_ci: true under continuous integration, which sets CI=true (or
# CI=1, CI=yes).
tarvel_in_ci() {
  case "${CI:-}" in
    true | TRUE | True | 1 | yes) return 0 ;;
    *) return 1 ;;
  esac
}

# tarvel_cannot_run CHECK WHY HOW ends a check that cannot run on this
# machine.  Under CI (tarvel_in_ci) that is a failure: it says
# why and how to make it run on standard error and exits with status 1, so
# that a run never passes on a check it did not make.  Elsewhere the check
# is skipped: the same lines, headed SKIPPED, and status 0.
tarvel_cannot_run() {
  local check="$1" why="$2" how="$3"
  if tarvel_in_ci; then
    printf '%s: FAILED: it cannot run on this machine, and CI=true requires every check to run:\n' "$check" >&2
    printf '   why: %s\n   fix: %s\n' "$why" "$how" >&2
    exit 1
  fi
  printf 'SKIPPED: %s cannot run on this machine (under CI=true this fails):\n' "$check"
  printf '   why: %s\n   fix: %s\n' "$why" "$how"
  exit 0
}
