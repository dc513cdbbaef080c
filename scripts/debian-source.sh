#!/usr/bin/env bash
# Unpacks Debian's source package PACKAGE into DEST (with Debian's patches applied),
# for libraries that Debian ships only for the machine's own architecture and that a
# cross build compiles itself. The source index goes to a private apt state below
# DEST's parent: the machine's own apt sources are not touched. Does nothing when DEST
# is already there.
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 PACKAGE DEST" >&2
  exit 2
fi
package=$1
dest=$2
if [ -d "$dest" ]; then exit 0; fi

parent=$(dirname "$dest")
mkdir -p "$parent"
apt_state=$(realpath "$parent")/apt-sources
mkdir -p "$apt_state/lists/partial" "$apt_state/sourceparts"
# The same archive as the machine's Debian sources (Debian 12), source entries only.
cat > "$apt_state/sourceparts/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_options=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$apt_state/sourceparts"
  -o "Dir::State::Lists=$apt_state/lists"
  -o "APT::Sandbox::User=root"
)

echo "[debian-source] fetching the source of $package"
apt-get "${apt_options[@]}" -qq update
work=$(mktemp -d "$parent/.source.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get "${apt_options[@]}" -qq source "$package" > /dev/null)
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
if [ -z "$unpacked" ]; then
  echo "[debian-source] apt-get source $package unpacked nothing" >&2
  exit 1
fi
mv "$unpacked" "$dest"
