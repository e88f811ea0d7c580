#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need.
# Idempotent and quiet when everything is already there. Run as root (or
# with sudo available).
#   scripts/setup.sh           the Linux build, tests and demo
#   scripts/setup.sh windows   the Windows cross-build and its tests under
#                              Wine (scripts/test-windows.sh)
#   scripts/setup.sh i386      the i686 Linux build run under qemu-i386
#                              (scripts/test-i386.sh); registers the
#                              handler, which is lost at reboot
#   scripts/setup.sh sdk       the Windows SDK's zip and installer, and the
#                              C# binding's tests under Mono
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Installs the named packages that are missing.
install_missing() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

if [ "${1:-}" = "i386" ]; then
  # The i386 architecture for hidapi's and GoogleTest's i386 libraries
  # (nothing else of i386 is installed: never wine32, which would take
  # /usr/bin/wine and break 64-bit Wine), the multilib compilers, and
  # qemu-user's i386 emulator.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: adding the i386 architecture"
    $SUDO dpkg --add-architecture i386
    $SUDO apt-get update -qq
  fi
  install_missing gcc-multilib g++-multilib qemu-user binfmt-support \
    libhidapi-dev:i386 libgtest-dev:i386 libgmock-dev:i386
  # Debian registers no i386 handler on amd64: register this one only
  # (update-binfmts --enable without a name would also turn on every other
  # imported format, Mono's "MZ" one among them). --fix-binary opens the
  # emulator now, so it works in any mount namespace.
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e $binfmt/register ]; then
    $SUDO mount -t binfmt_misc binfmt_misc $binfmt
  fi
  if [ ! -e $binfmt/qemu-i386 ]; then
    echo "setup: registering qemu-i386 for i386 ELF programs"
    qemu=$(command -v qemu-i386-static || command -v qemu-i386)
    if ! update-binfmts --display qemu-i386 >/dev/null 2>&1; then
      $SUDO update-binfmts --package zarn-reader --install qemu-i386 "$qemu" \
        --magic '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00' \
        --mask '\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' \
        --credentials yes --fix-binary yes
    else
      $SUDO update-binfmts --enable qemu-i386
    fi
  fi
  exit 0
fi

if [ "${1:-}" = "sdk" ]; then
  # NSIS for the installer, llvm's dlltool for an import library MSVC's
  # linker takes, zip, and Mono's compiler and runtime for the C# binding.
  install_missing nsis llvm zip mono-mcs mono-runtime
  exit 0
fi

if [ "${1:-}" = "windows" ]; then
  # mingw-w64 with the -posix thread model (std::thread needs it), its
  # dlltool, 64-bit Wine to run the tests, GoogleTest's sources to build
  # with the cross compiler, and dpkg-dev for apt-get source. 32-bit Wine
  # is never installed: it adds the i386 architecture and breaks 64-bit
  # Wine.
  install_missing g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools \
    binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 wine wine64 googletest dpkg-dev
  # The Windows demo runs in a headless X server (scripts/test-windows-demo.sh).
  install_missing xvfb xauth
  # hidapi's Windows backend is in its source package only: the source
  # entries are the binary entries' twins.
  if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "setup: adding source entries for apt-get source"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        $SUDO tee /etc/apt/sources.list.d/zarn-deb-src.sources >/dev/null
    else
      grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        $SUDO tee /etc/apt/sources.list.d/zarn-deb-src.list >/dev/null
    fi
    $SUDO apt-get update -qq
  fi
  exit 0
fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format-14
  # The demo's read-rate plot uses Qt Charts, whose CMake package needs the
  # Qt OpenGL development files that qt6-charts-dev does not pull in.
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev libgl-dev xvfb xauth
  libhidapi-dev libcli11-dev nlohmann-json3-dev
  iproute2
  python3 python3-venv python3-setuptools python3-wheel python3-pytest
  libtomlplusplus-dev libmosquitto-dev libsqlite3-dev openssl mosquitto mosquitto-clients
  # The capture test lists a capture with the project's Wireshark dissector.
  tshark
)

install_missing "${PACKAGES[@]}"
