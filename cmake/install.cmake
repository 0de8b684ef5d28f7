# Installation of Tarvel.
#
#   <prefix>/<libdir>/libtarvel.so -> libtarvel.so.1 -> libtarvel.so.1.0.0
#   <prefix>/<libdir>/libtarvel_fdr.so -> libtarvel_fdr.so.1 -> libtarvel_fdr.so.1.0.0
#   <prefix>/<includedir>/{tarvel.h,tarvel_fdr.h,tarvel_version.h}
#   <prefix>/<libdir>/cmake/Tarvel/{TarvelConfig,TarvelConfigVersion,TarvelTargets*}.cmake
#   <prefix>/<libdir>/pkgconfig/{tarvel.pc,tarvel-fdr.pc}
#   <prefix>/<docdir>/LICENSE
#   <prefix>/<bindir>/ the command line, when it is built
#
# Only the shared libraries are installed and exported; the object libraries
# and the static archives of the same objects exist for the build and the
# tests.
#
# Components: Runtime (the versioned libraries and the command line) and
# Development (the name links, the headers, the CMake package, the .pc
# files, the licence).

include(CMakePackageConfigHelpers)

set(TARVEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvel
    CACHE STRING "Where the CMake package files of Tarvel are installed, relative to the prefix")
set(TARVEL_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    CACHE STRING "Where tarvel.pc and tarvel-fdr.pc are installed, relative to the prefix")
mark_as_advanced(TARVEL_INSTALL_CMAKEDIR TARVEL_INSTALL_PKGCONFIGDIR)

# ---- the libraries and their headers ----------------------------------------
# tarvel_version.h is a public header of libtarvel (see CMakeLists.txt).
# The host library is Tarvel::fdr in the package, as Tarvel::fdr is its
# alias in this build.
set_target_properties(tarvel_fdr PROPERTIES EXPORT_NAME fdr)
install(TARGETS tarvel tarvel_fdr
  EXPORT TarvelTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
          NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT Development)

# ---- the CMake package ------------------------------------------------------
# find_package(Tarvel CONFIG) gives the imported targets Tarvel::tarvel and
# Tarvel::fdr.  All three files locate the prefix from their own place, so
# an installed tree may be moved as a whole.
install(EXPORT TarvelTargets
  NAMESPACE Tarvel::
  FILE TarvelTargets.cmake
  DESTINATION ${TARVEL_INSTALL_CMAKEDIR}
  COMPONENT Development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TarvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/TarvelConfig.cmake
  INSTALL_DESTINATION ${TARVEL_INSTALL_CMAKEDIR}
  NO_SET_AND_CHECK_MACRO)
# A 1.x host works with every 1.y library: the major number is the SONAME.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/TarvelConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/TarvelConfig.cmake
  ${PROJECT_BINARY_DIR}/package/TarvelConfigVersion.cmake
  DESTINATION ${TARVEL_INSTALL_CMAKEDIR}
  COMPONENT Development)

# ---- the pkg-config files -----------------------------------------------------
# The prefix written into a .pc file is the one of the install step, not of
# the configure step, so that `cmake --install build --prefix DIR` yields a
# file that points into DIR.  The file is therefore filled in by the install
# script itself, just before it is copied.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_tarvel_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(_tarvel_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(_tarvel_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(_tarvel_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()

# tarvel_install_pc(<target> <module>): <module>.pc from cmake/<module>.pc.in
# for the library of <target>.
function(tarvel_install_pc target module)
  # The name the linker looks for: the output name of the library (Tarvel
  # on Windows, where the import library is libTarvel.dll.a).
  get_target_property(_libname ${target} OUTPUT_NAME)
  if(NOT _libname)
    set(_libname ${target})
  endif()
  set(_pc_file ${PROJECT_BINARY_DIR}/package/${module}.pc)
  install(CODE "
set(TARVEL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
set(TARVEL_PC_LIBDIR [==[${_tarvel_pc_libdir}]==])
set(TARVEL_PC_INCLUDEDIR [==[${_tarvel_pc_includedir}]==])
set(TARVEL_PC_VERSION [==[${PROJECT_VERSION}]==])
set(TARVEL_PC_LIBNAME [==[${_libname}]==])
configure_file([==[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${module}.pc.in]==] [==[${_pc_file}]==] @ONLY)
" COMPONENT Development)
  install(FILES ${_pc_file}
    DESTINATION ${TARVEL_INSTALL_PKGCONFIGDIR}
    COMPONENT Development)
endfunction()

tarvel_install_pc(tarvel tarvel)
tarvel_install_pc(tarvel_fdr tarvel-fdr)

# ---- the command line -----------------------------------------------------------
if(TARGET tarvel_cli)
  # Installed next to the library's prefix, it finds the library relative to
  # itself, wherever the prefix is.
  get_target_property(_tarvel_cli_rpath tarvel_cli INSTALL_RPATH)
  if(NOT _tarvel_cli_rpath AND NOT WIN32 AND NOT APPLE)
    file(RELATIVE_PATH _tarvel_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(tarvel_cli PROPERTIES INSTALL_RPATH "\$ORIGIN/${_tarvel_bin_to_lib}")
  endif()
  install(TARGETS tarvel_cli
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endif()
