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
#
# Built once per run: with TARVEL_PACKAGES_DIR set (.ci/run sets it), the
# first install puts the tarball, the library and the install's log in
# TARVEL_PACKAGES_DIR/r (tarball/, lib/, install.log), and every later
# install_r_package or install_r_tarball of the run uses them instead of
# building and installing again (R_LIBS and R_PACKAGE_TARBALL name them;
# R_PACKAGE_INSTALL_LOG names the log).  Without it each call builds and
# installs into its own DIR.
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
  cmake -S . -B "$build" "${TARVEL_MAIN_CONFIGURE[@]}"
  if grep -Eq '(^|[^[:alnum:]_])tarvel_cli([^[:alnum:]_]|$)' <<<"$(cmake --build "$build" --target help)"; then
    cmake --build "$build" -j "$(tarvel_jobs)" --target tarvel_cli
  elif tarvel_in_ci; then
    echo "the command line is not part of the build in $build (configured with TARVEL_BUILD_CLI=OFF), and the" >&2
    echo "R package's tests that compare with it must run under CI: reconfigure with -DTARVEL_BUILD_CLI=ON" >&2
    return 1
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

# r_shared_package: true when this run's package was built and installed
# earlier (TARVEL_PACKAGES_DIR/r), and then exports what names it.
r_shared_package() {
  local shared="${TARVEL_PACKAGES_DIR:-}"
  [ -n "$shared" ] && [ -f "$shared/r/installed" ] || return 1
  R_PACKAGE_TARBALL="$(ls "$shared"/r/tarball/tarvel_*.tar.gz)"
  R_PACKAGE_INSTALL_LOG="$shared/r/install.log"
  R_LIBS="$shared/r/lib"
  export R_PACKAGE_TARBALL R_PACKAGE_INSTALL_LOG R_LIBS
  echo "== the R package built once for this run: $(basename "$R_PACKAGE_TARBALL") in $R_LIBS"
}

install_r_tarball() {
  local work="$1"
  local tarball="$2"
  r_shared_package && return 0
  local shared="${TARVEL_PACKAGES_DIR:-}"
  if [ -n "$shared" ]; then
    work="$shared/r"
    mkdir -p "$work/tarball"
    cp "$tarball" "$work/tarball/"
    tarball="$work/tarball/$(basename "$tarball")"
  fi
  R_PACKAGE_TARBALL="$tarball"
  R_PACKAGE_INSTALL_LOG="$work/install.log"
  export R_PACKAGE_TARBALL R_PACKAGE_INSTALL_LOG
  mkdir -p "$work/lib"
  echo "== install.packages(\"$(basename "$R_PACKAGE_TARBALL")\", repos = NULL)"
  # install.packages only warns when an installation fails: here that is an
  # error, so the script stops.  Its log is kept, and the install records
  # the symbol tables of its objects (as R CMD check's own install does), so
  # that R CMD check can check this install instead of making its own
  # (--install=check:LOG, scripts/check-r.sh).
  local status=0
  _R_SHLIB_BUILD_OBJECTS_SYMBOL_TABLES_=TRUE MAKEFLAGS="-j$(tarvel_jobs)" Rscript -e 'args <- commandArgs(trailingOnly = TRUE)' \
    -e 'withCallingHandlers(install.packages(args[[1L]], lib = args[[2L]], repos = NULL, type = "source"),' \
    -e '  warning = function(w) stop(conditionMessage(w), call. = FALSE))' \
    "$R_PACKAGE_TARBALL" "$work/lib" >"$R_PACKAGE_INSTALL_LOG" 2>&1 || status=$?
  cat "$R_PACKAGE_INSTALL_LOG"
  [ "$status" -eq 0 ] || return "$status"
  export R_LIBS="$work/lib"
  if [ -n "$shared" ]; then
    : >"$shared/r/installed"
  fi
}

install_r_package() {
  local work="$1"
  local root="$PWD"
  r_package_env "$work"
  r_shared_package && return 0
  echo "== R CMD build bindings/r"
  mkdir -p "$work/tarball"
  (cd "$work/tarball" && R CMD build --no-manual "$root/bindings/r")
  install_r_tarball "$work" "$(ls "$work"/tarball/tarvel_*.tar.gz)"
}
