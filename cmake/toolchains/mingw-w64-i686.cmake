# Cross-build for 32-bit Windows with Debian's mingw-w64 (-posix thread
# model). The exports are __stdcall (ZR_CALL) with undecorated names; see
# api/CMakeLists.txt for the .def file and the import library.
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake
set(ZARN_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
