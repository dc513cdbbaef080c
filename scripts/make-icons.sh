#!/usr/bin/env bash
# Renders every raster icon from the SVG artwork. Run it after changing
# scripts/icon-flat.svg, and commit what it writes:
#
#   scripts/make-icons.sh [OUT]      # OUT defaults to the repository
#
# It writes OUT/ui/icons/icon-192.png and icon-512.png (opaque RGB on the
# manifest's background colour, for the web app) and OUT/host/icons/ with the
# executable and installer icons (transparent corners): 32x32.png, 128x128.png,
# 128x128@2x.png, icon.icns and icon.ico.
#
# Tools (Debian): rsvg-convert (librsvg2-bin), ImageMagick 6 (imagemagick), node,
# png2icns (icnsutils). The output is byte-for-byte the same on every run.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(mkdir -p "${1:-$repo}" && cd "${1:-$repo}" && pwd)
artwork="$repo/scripts/icon-flat.svg"
background='#0b0f19'
# ImageMagick 6 by its Debian name: a `convert` earlier on PATH may be another program.
magick=convert-im6.q16

for tool in rsvg-convert "$magick" png2icns; do
  command -v "$tool" >/dev/null || { echo "make-icons: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# render SIZE FILE: the artwork at SIZE pixels, transparent outside the tile.
render() {
  rsvg-convert --width "$1" --height "$1" --format png --output "$2" "$artwork"
}

# write_png SOURCE FILE [OPTIONS...]: a PNG without timestamps or other metadata.
write_png() {
  local source=$1 file=$2
  shift 2
  "$magick" "$source" "$@" -strip -define png:exclude-chunks=date,time "$file"
}

mkdir -p "$out/ui/icons" "$out/host/icons"

# Web app icons: flattened onto the background colour, alpha channel dropped.
for size in 192 512; do
  render "$size" "$work/web-$size.png"
  write_png "$work/web-$size.png" "PNG24:$out/ui/icons/icon-$size.png" \
    -background "$background" -alpha remove -alpha off -define png:color-type=2
done

# Host icons: the sizes of the executable, the desktop menu and the installers.
for size in 16 24 32 48 64 128 256 512; do
  render "$size" "$work/host-$size.png"
  write_png "$work/host-$size.png" "PNG32:$work/$size.png"
done
cp "$work/32.png" "$out/host/icons/32x32.png"
cp "$work/128.png" "$out/host/icons/128x128.png"
cp "$work/256.png" "$out/host/icons/128x128@2x.png"
png2icns "$out/host/icons/icon.icns" "$work/16.png" "$work/32.png" "$work/128.png" "$work/256.png" "$work/512.png" >/dev/null
# Six PNG-coded images, as the Windows icon group carries them. The ICO file is put
# together here: ImageMagick would store all but the largest as bitmaps.
node - "$out/host/icons/icon.ico" "$work"/{16,24,32,48,64,256}.png <<'JS'
const { readFileSync, writeFileSync } = require('node:fs');
const [out, ...files] = process.argv.slice(2);
const images = files.map((file) => readFileSync(file));
const header = Buffer.alloc(6 + 16 * images.length);
header.writeUInt16LE(0, 0); // reserved
header.writeUInt16LE(1, 2); // an icon, not a cursor
header.writeUInt16LE(images.length, 4);
let offset = header.length;
images.forEach((png, i) => {
  const entry = 6 + 16 * i;
  const width = png.readUInt32BE(16); // the PNG's IHDR
  const height = png.readUInt32BE(20);
  header.writeUInt8(width % 256, entry); // 0 means 256
  header.writeUInt8(height % 256, entry + 1);
  header.writeUInt16LE(1, entry + 4); // colour planes
  header.writeUInt16LE(32, entry + 6); // bits per pixel
  header.writeUInt32LE(png.length, entry + 8);
  header.writeUInt32LE(offset, entry + 12);
  offset += png.length;
});
writeFileSync(out, Buffer.concat([header, ...images]));
JS

echo "[icons] written under $out"
