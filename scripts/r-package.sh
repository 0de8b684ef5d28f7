# Sourced by the scripts that run the R package, after deps.sh.
#
# r_package_env DIR prepares what the package's installs, tests and R CMD
# check read: an empty package repository DIR/repo, so that nothing is
# fetched (R_PROFILE_USER names a profile that points at it), the bundled
# example (TARVEL_EXAMPLE), the command line built in build/ (see
# tarvel_build_dir) for the tests that compare with it (TARVEL_CLI, when the
# build has it), and LC_ALL=C.UTF-8 when the locale is not a UTF-8 one.
#
# install_r_tarball DIR TARBALL installs TARBALL into the empty library
# DIR/lib with install.packages(tarball, repos = NULL), as a user installs
# it, and exports R_PACKAGE_TARBALL and R_LIBS.
#
# install_r_package DIR does both, with the tarball `R CMD build bindings/r`
# makes of the work tree: the package's src/tarvel links to the library's
# sources, and R CMD build copies them into the tarball, so the package
# compiles the core and the host library itself and nothing else has to be
# built or found.
r_package_env() {
  local work="$1"
  # The package's sources are UTF-8, and R CMD check reads them in a UTF-8
  # locale: without one it switches to en_US.UTF-8 and warns where that is
  # not installed (a clean Debian).  C.UTF-8 comes with Debian's libc.
  case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
    *[Uu][Tt][Ff]-8* | *[Uu][Tt][Ff]8*) ;;
    *) export LC_ALL=C.UTF-8 ;;
  esac
  local root="$PWD"
  local build
  build="$(tarvel_build_dir)"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
  if grep -Eq '(^|[^[:alnum:]_])tarvel_cli([^[:alnum:]_]|$)' <<<"$(cmake --build "$build" --target help)"; then
    cmake --build "$build" -j "$(tarvel_jobs)" --target tarvel_cli
  else
    echo "the command line is not part of this build; what needs it is skipped" >&2
  fi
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
}

install_r_tarball() {
  local work="$1"
  R_PACKAGE_TARBALL="$2"
  export R_PACKAGE_TARBALL
  echo "== install.packages(\"$(basename "$R_PACKAGE_TARBALL")\", repos = NULL)"
  # install.packages only warns when an installation fails: here that is an
  # error, so the script stops.
  MAKEFLAGS="-j$(tarvel_jobs)" Rscript -e 'args <- commandArgs(trailingOnly = TRUE)' \
    -e 'withCallingHandlers(install.packages(args[[1L]], lib = args[[2L]], repos = NULL, type = "source"),' \
    -e '  warning = function(w) stop(conditionMessage(w), call. = FALSE))' \
    "$R_PACKAGE_TARBALL" "$work/lib"
  export R_LIBS="$work/lib"
}

install_r_package() {
  local work="$1"
  local root="$PWD"
  r_package_env "$work"
  echo "== R CMD build bindings/r"
  mkdir -p "$work/tarball"
  (cd "$work/tarball" && R CMD build --no-manual "$root/bindings/r")
  install_r_tarball "$work" "$(ls "$work"/tarball/tarvel_*.tar.gz)"
}
