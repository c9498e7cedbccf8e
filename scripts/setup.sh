#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Brindle needs.
# Idempotent; run as root (or with sudo available). Nothing is fetched from anywhere else.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest
  qt6-base-dev qt6-qpa-plugins libgl-dev
  libsodium-dev
  fonts-arphic-uming fonts-wqy-microhei fonts-dejavu-core fontconfig
  clang libclang-rt-14-dev clang-format
  xvfb xdotool x11-utils imagemagick python3 util-linux mount
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The settings file with the key text that deciphers the package keys; an administrator's own
# copy is never overwritten. The key text is a secret: only root and the group that may use the
# reader (dialout, which Debian's base-passwd always defines) can read it.
if [ ! -e /etc/brindle/brindle.conf ]; then
  getent group dialout >/dev/null || { echo "setup.sh: there is no group dialout" >&2; exit 1; }
  $SUDO install -D -o root -g dialout -m 0640 "$(dirname "$0")/../builds/brindle.conf" \
    /etc/brindle/brindle.conf
fi
