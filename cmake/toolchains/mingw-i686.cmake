# Cross-build for Windows (i686) with Debian's mingw-w64 (posix thread model).
set(DIRLINK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
