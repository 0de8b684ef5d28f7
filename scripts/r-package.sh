# Sourced by the scripts that run the R package, after deps.sh:
# install_r_package DIR builds the source tarball of the R package and
# installs it from there into the empty library DIR/lib with
# install.packages(tarball, repos = NULL), as a user installs it: the
# package compiles the core and the host library itself, so nothing else has
# to be built or found.  It also builds the command line in build/ (see
# tarvel_build_dir) when the build has it, for the tests that compare with
# it.
#
# The tarball is built from a copy of bindings/r in DIR/stage, into which
# the package's tools/copy-sources.sh copies the library's sources from this
# checkout (R CMD build does not run configure).  DIR/repo is an empty
# package repository, so that nothing is fetched.  It exports what the
# package's tests and R CMD check read: R_PACKAGE_TARBALL, TARVEL_EXAMPLE,
# TARVEL_CLI (when built), R_PROFILE_USER and R_LIBS, and LC_ALL=C.UTF-8 when
# the locale is not a UTF-8 one.
install_r_package() {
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

  mkdir -p "$work/lib" "$work/repo/src/contrib" "$work/stage"
  # An empty local package repository: the dependency checks read its index
  # instead of fetching one.
  : > "$work/repo/src/contrib/PACKAGES"
  echo "options(repos = c(LOCAL = \"file://$work/repo\"))" > "$work/Rprofile"
  export R_PROFILE_USER="$work/Rprofile"

  echo "== R CMD build"
  cp -R bindings/r "$work/stage/tarvel"
  (cd "$work/stage/tarvel" && sh ./cleanup && sh tools/copy-sources.sh "$root" src/tarvel)
  (cd "$work" && R CMD build --no-manual "$work/stage/tarvel")
  R_PACKAGE_TARBALL="$(ls "$work"/tarvel_*.tar.gz)"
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
