# Build for i686 Linux with the multilib compilers (gcc -m32), against the
# i386 packages of the multiarch tree (scripts/setup.sh i386 installs them
# and registers qemu-i386, so the programs run here as they are).
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
# It is how the 32-bit code of the library executes on an amd64 machine
# whose kernel runs no 32-bit programs itself; with -DZARN_ZR_CALL=
# "__attribute__((stdcall))" the exports and every callback take the
# callee-pops convention the 32-bit Windows DLL uses.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# pkg-config would otherwise find the amd64 hidapi.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
