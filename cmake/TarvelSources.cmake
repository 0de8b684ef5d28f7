# What Tarvel builds and how: the version, the sources of the two libraries,
# their compile definitions and the options that fix their floating-point
# results.  The top-level CMakeLists.txt and fdr/CMakeLists.txt build from
# these lists, and cmake/TarvelManifest.cmake writes them (with the exported
# names, which it derives from the public headers) into the build manifest
# that the R and Python packages compile from.  A source added here is
# compiled by every build; one added anywhere else is compiled by none of
# the packages (the test build.package_manifests fails then).
#
# Plain set() commands only: cmake -P cmake/TarvelManifest.cmake reads this
# file in script mode, without a project.

# The version of Tarvel, in this one place.  The build generates from it the
# header tarvel_version.h, the file names and SONAMEs of the libraries, the
# .pc files, the CMake package's version file, tarvel_version() of
# libtarvel_fdr and `tarvel --version`; the packages take it from the
# manifest, and the test build.versions holds their own copies to it.
set(TARVEL_VERSION 1.0.0)

# The language standard of every C++ object.
set(TARVEL_CXX_STANDARD 17)

# Results must not depend on the compiler's choices: no contraction into
# fused multiply-adds, never fast-math.  These options reach every C and C++
# object of every build.
set(TARVEL_FP_FLAGS -ffp-contract=off)

# The core: libtarvel, and the copy of it that libtarvel_fdr carries.  Its
# objects are compiled without exceptions and RTTI, and with hidden
# visibility (the export map decides what a library exports).
set(TARVEL_CORE_SOURCES
  src/frame/error.cpp
  src/frame/fault.cpp
  src/frame/memory.cpp
  src/frame/alloc.cpp
  src/special/gammln.cpp
  src/special/continued_fraction.cpp
  src/special/betacf.cpp
  src/special/betai.cpp
  src/special/choose.cpp
  src/order/compare.cpp
  src/order/order.cpp
  src/order/rank.cpp
  src/bernstein/ecdf.cpp
  src/bernstein/basis.cpp
  src/bernstein/basis_store.cpp
  src/bernstein/criteria.cpp
  src/search/prepared_sample.cpp
  src/search/grid_points.cpp
  src/search/pass.cpp
  src/search/search.cpp
  src/search/est_rk.cpp
  src/stats/stats.cpp)
set(TARVEL_CORE_FLAGS -fno-exceptions -fno-rtti)
set(TARVEL_CORE_DEFINITIONS TARVEL_BUILDING)
# The entry point of Tarvel.dll, compiled into the Windows DLL only.
set(TARVEL_CORE_WINDOWS_SOURCES src/frame/dllmain.cpp)

# The host library, libtarvel_fdr.  Its objects keep exceptions and RTTI;
# TARVEL_VERSION_TEXT, the string tarvel_version() returns, is added to its
# definitions from TARVEL_VERSION.
set(TARVEL_FDR_SOURCES
  fdr/error.cpp
  fdr/settings.cpp
  fdr/fit.cpp
  fdr/qvalues.cpp
  fdr/lfdr_density.cpp
  fdr/safe_pi0.cpp
  fdr/pi0_se.cpp
  fdr/adjust.cpp
  fdr/empirical.cpp
  fdr/columns.cpp
  fdr/tally.cpp
  fdr/tally_io.cpp
  fdr/null.cpp
  fdr/groups.cpp
  fdr/blocks.cpp)
set(TARVEL_FDR_DEFINITIONS TARVEL_FDR_BUILDING)
