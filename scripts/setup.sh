#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, and nothing that is
# already there. Safe to run again; quick when everything is present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libasio-dev nlohmann-json3-dev
  libbrotli-dev libicu-dev libssl-dev libgtest-dev
  libcpp-httplib-dev libmicrohttpd-dev libsqlite3-dev libzip-dev
  xvfb xauth webkit2gtk-driver chromium fonts-noto-color-emoji
  clang-format zip python3
  librsvg2-bin imagemagick icnsutils desktop-file-utils
  # The interface is Chinese by default: without a CJK font every Chinese character
  # is a box. The same font the package recommends, so `make run` looks as installed.
  fonts-noto-cjk
  # `make package`: dpkg-shlibdeps computes its dependencies, lintian and
  # appstreamcli check it.
  dpkg-dev lintian appstream
  # The Windows build (make build-windows, make test-windows): the mingw-w64 cross
  # compiler with the posix thread model, GoogleTest's source to build for it, and wine
  # to run what it builds. dpkg-dev above unpacks brotli's source package for it.
  g++-mingw-w64-x86-64-posix googletest wine64
)

# Node 20 or later: the machine's own if it has one, else Debian's.
if ! command -v node >/dev/null || ! node -e 'process.exit(+process.versions.node.split(".")[0] >= 20 ? 0 : 1)'; then
  packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
stamp=node_modules/.setup-stamp
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  echo "[setup] npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  touch "$stamp"
fi
