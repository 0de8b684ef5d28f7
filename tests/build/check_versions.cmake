# cmake -DVERSION=x.y.z -DSOURCE_DIR=... -DVERSION_HEADER=... [-DCLI=<tarvel>] -P check_versions.cmake
#
# The project's version (project() in the top-level CMakeLists.txt) is the
# one everything shows: the generated tarvel_version.h, the Python package
# (tarvel.__version__, which pyproject.toml reads), the R package's
# DESCRIPTION and `tarvel --version`; and no public header of the source
# tree carries a version of its own.  (The .pc files and the CMake package
# are checked by the install test, tarvel_version() by host_version_test.)
cmake_minimum_required(VERSION 3.25)

set(_failures "")
macro(expect what got)
  if(NOT "${got}" STREQUAL "${VERSION}")
    string(APPEND _failures "\n  ${what}: '${got}', not the project's ${VERSION}")
  endif()
endmacro()

if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "the project version '${VERSION}' is not MAJOR.MINOR.PATCH")
endif()

# The generated header: the three numbers and the string.
file(READ "${VERSION_HEADER}" _header)
set(_numbers "")
foreach(_name MAJOR MINOR PATCH)
  if(_header MATCHES "#define TARVEL_VERSION_${_name} ([0-9]+)\n")
    list(APPEND _numbers ${CMAKE_MATCH_1})
  else()
    list(APPEND _numbers "?")
  endif()
endforeach()
list(JOIN _numbers "." _numbers)
expect("TARVEL_VERSION_MAJOR.MINOR.PATCH of tarvel_version.h" "${_numbers}")
string(REGEX MATCH "#define TARVEL_VERSION_STRING \"([^\"]*)\"" _ "${_header}")
expect("TARVEL_VERSION_STRING of tarvel_version.h" "${CMAKE_MATCH_1}")

# No second copy in the headers of the source tree.
file(GLOB _public_headers "${SOURCE_DIR}/include/*.h")
foreach(_h IN LISTS _public_headers)
  file(STRINGS "${_h}" _defines REGEX "#[ \t]*define[ \t]+TARVEL_VERSION_")
  if(_defines)
    string(APPEND _failures "\n  ${_h} defines a version of its own: ${_defines}")
  endif()
endforeach()

# Python: __version__, and pyproject.toml takes it from there.
file(STRINGS "${SOURCE_DIR}/bindings/python/tarvel/__init__.py" _py REGEX "^__version__ *= *")
string(REGEX MATCH "^__version__ *= *[\"']([^\"']*)[\"']" _ "${_py}")
expect("__version__ of bindings/python/tarvel/__init__.py" "${CMAKE_MATCH_1}")
file(READ "${SOURCE_DIR}/bindings/python/pyproject.toml" _pyproject)
# The [project] table, from its header to the next table, states no
# version but lists it as dynamic; setuptools reads it from __version__.
string(FIND "${_pyproject}" "\n[project]\n" _start)
set(_project "")
if(NOT _start EQUAL -1)
  math(EXPR _start "${_start} + 1")
  string(SUBSTRING "${_pyproject}" ${_start} -1 _project)
  string(FIND "${_project}" "\n[" _end)
  string(SUBSTRING "${_project}" 0 ${_end} _project)
endif()
if(NOT _project MATCHES "\ndynamic = \\[\"version\"\\]" OR _project MATCHES "\nversion *=" OR
   NOT _pyproject MATCHES "\n\\[tool\\.setuptools\\.dynamic\\]\nversion = {attr = \"tarvel\\.__version__\"}")
  string(APPEND _failures "\n  bindings/python/pyproject.toml does not take its version from tarvel.__version__")
endif()

# R: the Version field of DESCRIPTION.
file(STRINGS "${SOURCE_DIR}/bindings/r/DESCRIPTION" _r REGEX "^Version:")
string(REGEX REPLACE "^Version:[ \t]*" "" _r "${_r}")
expect("Version of bindings/r/DESCRIPTION" "${_r}")

# The command line, when it is built.
if(CLI)
  execute_process(COMMAND "${CLI}" --version OUTPUT_VARIABLE _out RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    string(APPEND _failures "\n  tarvel --version exited with status ${_status}")
  else()
    string(REGEX REPLACE "^tarvel " "" _cli "${_out}")
    string(REGEX REPLACE "\n$" "" _cli "${_cli}")
    expect("tarvel --version" "${_cli}")
  endif()
endif()

if(_failures)
  message(FATAL_ERROR "versions that differ from the project's:${_failures}")
endif()
message(STATUS "every version shown is ${VERSION}")
