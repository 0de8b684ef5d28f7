# Installation of Tarvel.
#
#   <prefix>/<libdir>/libtarvel.so -> libtarvel.so.1 -> libtarvel.so.1.0.0
#   <prefix>/<includedir>/tarvel.h
#   <prefix>/<libdir>/cmake/Tarvel/{TarvelConfig,TarvelConfigVersion,TarvelTargets*}.cmake
#   <prefix>/<libdir>/pkgconfig/tarvel.pc
#   <prefix>/<bindir>/ the command line, when it is built
#
# Only the shared library is installed and exported; the object library and
# the static archive of the same objects exist for the build and the tests.
#
# Components: Runtime (the versioned library and the command line) and
# Development (the name link, the header, the CMake package, the .pc file).

include(CMakePackageConfigHelpers)

set(TARVEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvel
    CACHE STRING "Where the CMake package files of Tarvel are installed, relative to the prefix")
set(TARVEL_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    CACHE STRING "Where tarvel.pc is installed, relative to the prefix")
mark_as_advanced(TARVEL_INSTALL_CMAKEDIR TARVEL_INSTALL_PKGCONFIGDIR)

# ---- the library and its header ------------------------------------------
install(TARGETS tarvel
  EXPORT TarvelTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
          NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# ---- the CMake package ------------------------------------------------------
# find_package(Tarvel CONFIG) gives the imported target Tarvel::tarvel.  All
# three files locate the prefix from their own place, so an installed tree
# may be moved as a whole.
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

# ---- the pkg-config file ------------------------------------------------------
# The prefix written into tarvel.pc is the one of the install step, not of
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
# The name the linker looks for: the output name of the library (Tarvel on
# Windows, where the import library is libTarvel.dll.a).
get_target_property(_tarvel_pc_libname tarvel OUTPUT_NAME)
if(NOT _tarvel_pc_libname)
  set(_tarvel_pc_libname tarvel)
endif()
set(_tarvel_pc_file ${PROJECT_BINARY_DIR}/package/tarvel.pc)

install(CODE "
set(TARVEL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
set(TARVEL_PC_LIBDIR [==[${_tarvel_pc_libdir}]==])
set(TARVEL_PC_INCLUDEDIR [==[${_tarvel_pc_includedir}]==])
set(TARVEL_PC_VERSION [==[${PROJECT_VERSION}]==])
set(TARVEL_PC_LIBNAME [==[${_tarvel_pc_libname}]==])
configure_file([==[${CMAKE_CURRENT_LIST_DIR}/tarvel.pc.in]==] [==[${_tarvel_pc_file}]==] @ONLY)
" COMPONENT Development)
install(FILES ${_tarvel_pc_file}
  DESTINATION ${TARVEL_INSTALL_PKGCONFIGDIR}
  COMPONENT Development)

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
