#!/usr/bin/env bash
# Installs every Debian package the build, the tools and the tests need.
# Idempotent: packages already present are left alone; quiet unless something fails.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git clang libfuzzer-14-dev
  protobuf-compiler libprotobuf-dev libabsl-dev
  libcgal-dev libgmp-dev libmpfr-dev libeigen3-dev
  libboost-dev libboost-filesystem-dev libboost-thread-dev libboost-regex-dev
  libboost-chrono-dev libboost-atomic-dev libboost-math-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev
  libqhull-dev libpolyclipping-dev liblbfgs-dev
  libtinygltf-dev libstb-dev libdraco-dev
  libopencv-dev
  fonts-dejavu-core fonts-wqy-zenhei
  libocct-foundation-dev libocct-modeling-data-dev libocct-modeling-algorithms-dev
  libocct-data-exchange-dev
  libpng-dev zlib1g-dev libbz2-dev libwebp-dev libfreetype-dev libharfbuzz-dev
  libminizip-dev libarchive-dev libagg-dev libtbb-dev libassimp-dev
  libegl-dev libopengl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libgbm1 mesa-utils-bin
  libgtest-dev libgmock-dev libbenchmark-dev
  libglfw3-dev libx11-dev xvfb xauth xdotool
  libepoxy-dev unzip libarchive-tools libclang-rt-14-dev jq time
  libembree-dev libnanoflann-dev libadmesh-dev libopenvdb-dev libnest2d-dev libnlopt-cxx-dev
  locales
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${#missing[@]} packages"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/tmp/install-deps.log 2>&1 || {
    echo "install-deps: apt-get install failed; see /tmp/install-deps.log" >&2
    tail -n 30 /tmp/install-deps.log >&2
    exit 1
  }
fi

# The tools switch the process locale to en_US.UTF-8 for text conversion.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *en_US.UTF-8 UTF-8/en_US.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi
