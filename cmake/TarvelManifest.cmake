# The build manifest: what the R and Python packages compile, stated by this
# build.  It lists the version, the C++ standard, the floating-point options
# of every object, the core's own options and definitions, the host
# library's definitions, the sources of both libraries (in the order of
# cmake/TarvelSources.cmake) and the names each library exports (derived
# from its public header by cmake/TarvelExports.cmake).  The packages read
# these lines and nothing else of the build: they keep no list, flag,
# version or export parser of their own.
#
# The format: one entry a line, "KEY VALUE" split at the first space, lines
# starting with # ignored; a key given several times lists several values,
# in order.  Keys: version, cxx_standard, visibility, fp_flag, core_flag,
# core_definition, core_source, fdr_definition, fdr_source, core_export,
# fdr_export.  A definition is NAME or NAME=VALUE, VALUE as the compiler
# receives it (TARVEL_VERSION_TEXT="1.0.0": a C string literal).
#
# In the configure step the top-level CMakeLists.txt writes
# <build>/tarvel-manifest.txt.  Without a configured build (a checkout that
# a package is built from) the same file comes from script mode:
#
#   cmake -DTARVEL_SOURCE_DIR=<root> -DTARVEL_MANIFEST=<file> -P <root>/cmake/TarvelManifest.cmake
#
# where <root> holds cmake/, include/, src/ and fdr/ as the repository does.

include(${CMAKE_CURRENT_LIST_DIR}/TarvelExports.cmake)

# tarvel_manifest_text(<source-dir> <out-var>): the manifest of the tree at
# <source-dir>, from the TARVEL_* variables of TarvelSources.cmake in scope.
function(tarvel_manifest_text source_dir out_var)
  foreach(_source IN LISTS TARVEL_CORE_SOURCES TARVEL_FDR_SOURCES)
    if(NOT EXISTS "${source_dir}/${_source}")
      message(FATAL_ERROR "cmake/TarvelSources.cmake lists ${_source}, which ${source_dir} does not hold")
    endif()
  endforeach()
  tarvel_exported_names(${source_dir}/include/tarvel.h TARVEL_API _core_exports)
  tarvel_exported_names(${source_dir}/include/tarvel_fdr.h TARVEL_FDR_API _fdr_exports)
  string(CONCAT _text "# The build manifest of Tarvel ${TARVEL_VERSION}, written by CMake (cmake/TarvelManifest.cmake)\n"
            "# from cmake/TarvelSources.cmake and the public headers.  Generated: do not edit.\n"
            "version ${TARVEL_VERSION}\n"
            "cxx_standard ${TARVEL_CXX_STANDARD}\n"
            "visibility hidden\n")
  macro(_tarvel_entries key)
    foreach(_value ${ARGN})
      string(APPEND _text "${key} ${_value}\n")
    endforeach()
  endmacro()
  _tarvel_entries(fp_flag ${TARVEL_FP_FLAGS})
  _tarvel_entries(core_flag ${TARVEL_CORE_FLAGS})
  _tarvel_entries(core_definition ${TARVEL_CORE_DEFINITIONS})
  _tarvel_entries(core_source ${TARVEL_CORE_SOURCES})
  _tarvel_entries(fdr_definition ${TARVEL_FDR_DEFINITIONS} "TARVEL_VERSION_TEXT=\"${TARVEL_VERSION}\"")
  _tarvel_entries(fdr_source ${TARVEL_FDR_SOURCES})
  _tarvel_entries(core_export ${_core_exports})
  _tarvel_entries(fdr_export ${_fdr_exports})
  set(${out_var} "${_text}" PARENT_SCOPE)
endfunction()

# tarvel_write_manifest(<source-dir> <file>): writes the manifest, leaving
# the file (and its time) alone when it already holds the same text.
function(tarvel_write_manifest source_dir file)
  tarvel_manifest_text(${source_dir} _text)
  file(CONFIGURE OUTPUT ${file} CONTENT "${_text}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT TARVEL_MANIFEST)
    message(FATAL_ERROR "usage: cmake [-DTARVEL_SOURCE_DIR=<root>] -DTARVEL_MANIFEST=<file> -P TarvelManifest.cmake")
  endif()
  if(NOT TARVEL_SOURCE_DIR)
    get_filename_component(TARVEL_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
  endif()
  include(${TARVEL_SOURCE_DIR}/cmake/TarvelSources.cmake)
  tarvel_write_manifest(${TARVEL_SOURCE_DIR} ${TARVEL_MANIFEST})
endif()
