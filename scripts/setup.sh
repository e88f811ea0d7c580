#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need.
# Idempotent and quiet when everything is already there. Run as root (or
# with sudo available).
#   scripts/setup.sh           the Linux build, tests and demo
#   scripts/setup.sh windows   the Windows cross-build and its tests under
#                              Wine (scripts/test-windows.sh)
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

if [ "${1:-}" = "windows" ]; then
  # mingw-w64 with the -posix thread model (std::thread needs it), its
  # dlltool, 64-bit Wine to run the tests, GoogleTest's sources to build
  # with the cross compiler, and dpkg-dev for apt-get source. 32-bit Wine
  # is never installed: it adds the i386 architecture and breaks 64-bit
  # Wine.
  install_missing g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools \
    binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 wine wine64 googletest dpkg-dev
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
)

install_missing "${PACKAGES[@]}"
