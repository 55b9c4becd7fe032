#!/usr/bin/env bash
# Installs what building, running and testing need: Debian packages (when root and missing)
# and the interface's npm packages (when node_modules is out of date).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libpq-dev postgresql zlib1g-dev nlohmann-json3-dev libsodium-dev libbrotli-dev brotli
  libcurl4-openssl-dev libsecret-1-dev libidn2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  librestinio-dev libasio-dev libfmt-dev libhttp-parser-dev
  libuchardet-dev libzip-dev libpugixml-dev libcairo2-dev libpango1.0-dev poppler-utils
  xvfb xauth dbus-x11 gnome-keyring openbox imagemagick xdotool
  chromium fonts-lxgw-wenkai fonts-noto-cjk python3-fonttools python3-gi
  curl ca-certificates
  dpkg-dev fakeroot file
)
# Node.js usually comes with the machine; Debian's own is the fallback.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "install-deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    stamp=/var/lib/apt/periodic/mz-update-stamp
    if [ ! -f "$stamp" ] || [ -n "$(find "$stamp" -mmin +720 2>/dev/null)" ]; then
      apt-get update -q
      mkdir -p "$(dirname "$stamp")" && touch "$stamp"
    fi
    apt-get install -y -q --no-install-recommends "${missing[@]}" || {
      apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; }
  else
    echo "install-deps: missing Debian packages (run as root to install): ${missing[*]}" >&2
  fi
fi

# The interface's packages: reinstall when the lock file changed since the last install.
if [ -f "$here/package-lock.json" ]; then
  if [ ! -d "$here/node_modules" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
    (cd "$here" && npm ci --no-audit --no-fund)
  fi
fi
