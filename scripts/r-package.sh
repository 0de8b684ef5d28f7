# Sourced by the scripts that run the R package, after deps.sh:
# install_r_package DIR builds the library in build/ (see tarvel_build_dir),
# and the command line when the build has it, then builds the package of
# bindings/r and installs it into DIR/lib, with DIR/repo an empty package
# repository so that nothing is fetched.  It exports what the
# package, its tests and R CMD check read: TARVEL_INCLUDE_DIR, TARVEL_LIB_DIR,
# TARVEL_EXAMPLE, TARVEL_CLI (when built), R_PROFILE_USER and R_LIBS, and
# LC_ALL=C.UTF-8 when the locale is not a UTF-8 one.
install_r_package() {
  local work="$1"
  # The package's sources are UTF-8, and R CMD check reads them in a UTF-8
  # locale: without one it switches to en_US.UTF-8 and warns where that is
  # not installed (a clean Debian).  C.UTF-8 comes with Debian's libc.
  case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
    *[Uu][Tt][Ff]-8* | *[Uu][Tt][Ff]8*) ;;
    *) export LC_ALL=C.UTF-8 ;;
  esac
  local build
  build="$(tarvel_build_dir)"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
  local targets=(tarvel)
  local known_targets
  known_targets="$(cmake --build "$build" --target help)"
  if grep -Eq '(^|[^[:alnum:]_])tarvel_cli([^[:alnum:]_]|$)' <<<"$known_targets"; then
    targets+=(tarvel_cli)
  else
    echo "the command line is not part of this build; what needs it is skipped" >&2
  fi
  cmake --build "$build" -j "$(tarvel_jobs)" --target "${targets[@]}"

  local root="$PWD"
  export TARVEL_INCLUDE_DIR="$root/include"
  export TARVEL_LIB_DIR="$root/$build"
  export TARVEL_EXAMPLE="$root/data/example-pvalues.txt"
  if [ -x "$build/cli/tarvel" ]; then
    export TARVEL_CLI="$root/$build/cli/tarvel"
  fi

  mkdir -p "$work/lib" "$work/repo/src/contrib"
  # An empty local package repository: the dependency checks read its index
  # instead of fetching one.
  : > "$work/repo/src/contrib/PACKAGES"
  echo "options(repos = c(LOCAL = \"file://$work/repo\"))" > "$work/Rprofile"
  export R_PROFILE_USER="$work/Rprofile"

  echo "== R CMD build"
  (cd "$work" && R CMD build --no-manual "$root/bindings/r")
  R_PACKAGE_TARBALL="$(ls "$work"/tarvel_*.tar.gz)"
  echo "== R CMD INSTALL"
  R CMD INSTALL --library="$work/lib" "$R_PACKAGE_TARBALL"
  export R_LIBS="$work/lib"
}
