# Cross-compilation for 64-bit Windows with the MinGW-w64 GCC toolchain:
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#     -DTARVEL_BUILD_TESTS=OFF -DTARVEL_BUILD_CLI=OFF
# The C and C++ runtimes of GCC are linked statically, so Tarvel.dll and
# tarvel_fdr.dll need no DLL beyond those of Windows itself (KERNEL32,
# msvcrt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVEL_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triple prefix of the MinGW-w64 tools")
set(CMAKE_C_COMPILER ${TARVEL_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TARVEL_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${TARVEL_MINGW_PREFIX}-windres)

# MinGW-w64's own C99 printf family instead of msvcrt's, so that formats
# such as %zu and %lld mean what they mean elsewhere (messages of
# libtarvel_fdr); it is linked in statically.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")

set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Headers and libraries come from the MinGW-w64 sysroot only; programs
# (code generators and the like) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TARVEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
