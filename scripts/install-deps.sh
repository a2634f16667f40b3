#!/usr/bin/env bash
# Installs every Debian package the system needs to build, run and test.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # build
  cmake ninja-build ccache pkgconf g++ lld git python3
  # Qt 5
  qtbase5-dev qtdeclarative5-dev qtdeclarative5-dev-tools qtquickcontrols2-5-dev libqt5sql5-sqlite
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts qml-module-qtquick-controls2
  qml-module-qtquick-templates2 qml-module-qtquick-dialogs qml-module-qtquick-controls qml-module-qtqml-models2
  qml-module-qttest qml-module-qt-labs-platform qml-module-qt-labs-settings qml-module-qtgraphicaleffects
  # images, video
  libopencv-dev libpng-dev libtiff-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  # remote access
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler python3-grpcio python3-protobuf
  # libraries
  libboost-dev libboost-system-dev libboost-thread-dev libboost-timer-dev nlohmann-json3-dev
  libsqlite3-dev sqlite3 libpugixml-dev zlib1g-dev libminizip-dev libzip-dev zipcmp zipmerge ziptool
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format-14
  xvfb xauth x11-utils imagemagick libgl1-mesa-dri
  # fonts: the window buttons' glyphs and the italic unit letters
  fonts-symbola
  aravis-tools aravis-tools-cli libaravis-dev libusb-1.0-0-dev tshark iproute2 util-linux
  libxml2-utils ffmpeg
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
echo "Installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# tshark asks whether non-root users may capture; answer once, non-interactively.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
