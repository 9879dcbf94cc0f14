# Cross build for 64-bit Windows with Debian's mingw-w64 compiler (package
# g++-mingw-w64-x86-64-posix):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake --build build-windows
#
# gives build-windows/quorlex.exe, linked statically (the C++ run-time,
# libgcc and winpthread are inside it), so it needs no DLL beyond the
# system's own. A cross build leaves the tests out by itself.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORLEX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORLEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORLEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORLEX_MINGW_TRIPLET}-windres)

# Headers and libraries come from the cross tree only; programs run at build
# time are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORLEX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
