# Shared part of the mingw-w64 toolchain files: the posix-thread compilers, a static runtime (the binaries import
# only system DLLs), the cross-built third-party libraries of scripts/win-deps, and Wine as the test emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${DIRLINK_MINGW_TRIPLE}")

set(CMAKE_C_COMPILER ${DIRLINK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DIRLINK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DIRLINK_MINGW_TRIPLE}-windres)

# Libraries of the target only: the mingw sysroot and the dependency cache (scripts/win-deps prints its path).
set(DIRLINK_WIN_DEPS "$ENV{DIRLINK_WIN_DEPS}" CACHE PATH "Prefix of the cross-built third-party libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${DIRLINK_MINGW_TRIPLE})
if(DIRLINK_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${DIRLINK_WIN_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine in the prefix that WINEPREFIX names (scripts/test-windows makes one per run).
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run ABSOLUTE)
