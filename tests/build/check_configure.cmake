# cmake -DSOURCE_DIR=... -DWORK=... -DGENERATOR=... -DCC=... -DCXX=... -P check_configure.cmake
#
# Tarvel configures with a compiler and CMake alone (and the command line's
# libraries): a plain configure, as a user types it, succeeds with
# GoogleTest, expat and Python made unfindable, and never looks for help2man;
# and a project that adds Tarvel with add_subdirectory() gets the two
# libraries, not Tarvel's tests (even when it sets TARVEL_BUILD_TESTS=ON) nor
# the command line.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(_hidden -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_EXPAT=ON
            -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python=ON
            -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})

function(configure what source build)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR} ${_hidden} ${ARGN}
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "${what} failed (status ${_status}):\n${_out}")
  endif()
  file(READ ${build}/CMakeCache.txt _cache)
  set(_cache "${_cache}" PARENT_SCOPE)
endfunction()

# 1. cmake -S . -B build: the libraries and the command line, nothing else.
configure("a plain configure" ${SOURCE_DIR} ${WORK}/plain)
foreach(_asked TARVEL_BUILD_TESTS:BOOL=OFF TARVEL_BUILD_CLI:BOOL=ON TARVEL_BUILD_MAN:BOOL=OFF)
  string(FIND "${_cache}" "\n${_asked}\n" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "a plain configure does not default to ${_asked}")
  endif()
endforeach()
if(_cache MATCHES "\nTARVEL_HELP2MAN:")
  message(FATAL_ERROR "a plain configure looked for help2man")
endif()
if(NOT EXISTS ${WORK}/plain/tarvel-manifest.txt)
  message(FATAL_ERROR "a plain configure wrote no build manifest")
endif()

# 2. Tarvel under add_subdirectory(), tests asked for.
file(WRITE ${WORK}/parent/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(Parent LANGUAGES C CXX)
add_subdirectory(\${TARVEL} tarvel)
foreach(_target tarvel tarvel_fdr)
  if(NOT TARGET \${_target})
    message(FATAL_ERROR \"no target \${_target} in the parent project\")
  endif()
endforeach()
foreach(_target tarvel_testsupport tarvel_cli tarvel_reference)
  if(TARGET \${_target})
    message(FATAL_ERROR \"the parent project got Tarvel's \${_target}\")
  endif()
endforeach()
")
configure("a configure of a project that adds Tarvel" ${WORK}/parent ${WORK}/parent/build
          -DTARVEL=${SOURCE_DIR} -DTARVEL_BUILD_TESTS=ON)
message(STATUS "a plain configure needs no test tool; a parent project gets the libraries alone")
