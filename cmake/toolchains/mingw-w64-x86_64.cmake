# Cross-build for 64-bit Windows with Debian's mingw-w64 (the -posix thread
# model, which std::thread needs). Programs and the DLL link the C++ and
# thread runtimes statically, so they import only system DLLs.
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(ZARN_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# The tests run under 64-bit Wine when it is installed (ctest prefixes each
# test program with it); set WINEPREFIX and WINEDEBUG=-all around ctest.
find_program(ZARN_WINE NAMES wine)
if(ZARN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZARN_WINE})
endif()
