#!/usr/bin/env bash
# The Windows SDK as Windows users get it, from the trees that
# scripts/test-windows.sh builds (build-win64/, build-win32/):
#   build-sdk/ZarnReaderSDK-<version>/               the SDK's folder
#   build-sdk/ZarnReaderSDK-<version>-windows.zip    the same, zipped
#   build-sdk/ZarnReaderSDK-<version>-setup.exe      its NSIS installer
# and checks them: the MSVC import libraries link a client (clang and
# lld-link) whose imports are the DLLs' plain names; then, in a fresh Wine
# prefix, the installer installs silently, the installed 64-bit zarnctl
# (and demo, when built) runs against the Linux simulator, and the
# uninstaller leaves nothing behind.
#   scripts/package-windows.sh [--no-install-test]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh sdk
root=$PWD
version=$(head -n 1 VERSION)
name=ZarnReaderSDK-$version
out=$root/build-sdk
stage=$out/$name

for tree in build-win64 build-win32; do
  if [ ! -f "$tree/CMakeCache.txt" ]; then
    echo "package-windows: no $tree/; scripts/test-windows.sh configures and builds it" >&2
    exit 1
  fi
done
if [ ! -x build/bin/zarn-reader-sim ]; then
  scripts/build.sh release zarn-reader-sim
fi

# The demo is part of the SDK where the tree builds it.
has_target() { ninja -C "$1" -t query "$2" >/dev/null 2>&1; }
demo64=""; demo32=""
has_target build-win64 ZarnReaderDemo && demo64=ZarnReaderDemo
has_target build-win32 ZarnReaderDemo && demo32=ZarnReaderDemo
echo "== the Windows programs (demo: ${demo64:-not built} / ${demo32:-not built})"
ninja -C build-win64 ZarnReaderAPI zarnctl zarn-reader-sim $demo64 >/dev/null
ninja -C build-win32 ZarnReaderAPI $demo32 >/dev/null

echo "== $stage"
rm -rf "$out"
mkdir -p "$stage"/{include,csharp,x64/bin,x64/lib,x86/bin,x86/lib}
cp include/ZarnReaderAPI.h build-win64/generated/ZarnReaderAPIVersion.h "$stage/include/"
cp build-win64/bin/{ZarnReaderAPI.dll,zarnctl.exe,zarn-reader-sim.exe} "$stage/x64/bin/"
cp build-win32/bin/ZarnReaderAPI.dll "$stage/x86/bin/"
[ -n "$demo64" ] && cp build-win64/bin/ZarnReaderDemo.exe "$stage/x64/bin/"
[ -n "$demo32" ] && cp build-win32/bin/ZarnReaderDemo.exe "$stage/x86/bin/"
# Import libraries: MinGW's from the builds; an MSVC one made from the .def
# by llvm-dlltool. The 32-bit .def names the __stdcall exports with their
# argument bytes (-k: imported by the plain names the DLL exports); the
# 64-bit one is the same list without them.
cp api/ZarnReaderAPI.def "$stage/x86/lib/"
sed 's/@[0-9]*$//' api/ZarnReaderAPI.def >"$stage/x64/lib/ZarnReaderAPI.def"
cp build-win64/lib/libZarnReaderAPI.dll.a "$stage/x64/lib/"
cp build-win32/lib/libZarnReaderAPI.dll.a "$stage/x86/lib/"
llvm-dlltool -m i386:x86-64 -d "$stage/x64/lib/ZarnReaderAPI.def" -l "$stage/x64/lib/ZarnReaderAPI.lib"
llvm-dlltool -m i386 -k -d "$stage/x86/lib/ZarnReaderAPI.def" -l "$stage/x86/lib/ZarnReaderAPI.lib"
# The C# binding: its sources and the assembly (any CPU).
cp -r bindings/csharp/ZarnReader bindings/csharp/README.md "$stage/csharp/"
mcs -target:library -warnaserror+ -out:"$stage/csharp/ZarnReader.dll" bindings/csharp/ZarnReader/*.cs
cp packaging/windows/README-Windows.txt "$stage/"
{
  cat packaging/windows/LICENSE.txt
  printf '\n\n==== hidapi (USB HID access; its BSD licence option) ====\n\n'
  cat build-windeps/hidapi/LICENSE-bsd.txt
  printf '\n\n==== mingw-w64 runtime and winpthreads, linked statically (Debian copyright file) ====\n\n'
  cat /usr/share/doc/mingw-w64-common/copyright
} >"$stage/LICENSE.txt"
# Windows line ends for the documents Notepad opens.
sed -i 's/$/\r/' "$stage/README-Windows.txt" "$stage/LICENSE.txt"

# Every 64-bit export the .def names, and no other.
diff <(sed -n '/^EXPORTS/,$p' "$stage/x64/lib/ZarnReaderAPI.def" | sed '1d; s/^ *//' | sort) \
     <(x86_64-w64-mingw32-objdump -p "$stage/x64/bin/ZarnReaderAPI.dll" |
         sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '$1 == "[" { print $3 }' | sort) || {
  echo "package-windows: the 64-bit DLL's exports differ from its .def (above)" >&2
  exit 1
}

echo "== the MSVC import libraries link a client (clang, lld-link)"
check=$out/check
mkdir -p "$check"
exports=$(sed -n '/^EXPORTS/,$p' "$stage/x64/lib/ZarnReaderAPI.def" | sed '1d; s/^ *//' | sort)
sed 's/.*/(void*)&,/' <<<"$exports" >"$check/ImportClientExports.inc"
for arch in x64 x86; do
  target=x86_64-pc-windows-msvc; [ $arch = x86 ] && target=i686-pc-windows-msvc
  clang-14 --target=$target -ffreestanding -fno-stack-protector -O1 -Wall -Werror \
    -I"$stage/include" -I"$check" -c packaging/windows/ImportClient.c -o "$check/client-$arch.obj"
  lld-link /nologo /entry:Start /subsystem:console /nodefaultlib \
    /out:"$check/client-$arch.exe" "$check/client-$arch.obj" "$stage/$arch/lib/ZarnReaderAPI.lib"
  imports=$(llvm-readobj --coff-imports "$check/client-$arch.exe" |
              awk '/Symbol:/ { print $2 }' | sort | tr '\n' ' ')
  expected=$(tr '\n' ' ' <<<"$exports")
  if [ "$imports" != "$expected" ]; then
    echo "package-windows: the $arch client imports: $imports" >&2
    echo "                 the DLL exports:        $expected" >&2
    exit 1
  fi
done

echo "== $name-windows.zip and $name-setup.exe"
(cd "$out" && zip -qr9 "$name-windows.zip" "$name")
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out/$name-setup.exe" \
  packaging/windows/ZarnReaderSDK.nsi
ls -l "$out/$name-windows.zip" "$out/$name-setup.exe"

[ "${1:-}" = "--no-install-test" ] && exit 0
exec scripts/test-windows-installer.sh "$out/$name-setup.exe" "$stage"
