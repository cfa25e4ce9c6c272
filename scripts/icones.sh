#!/usr/bin/env bash
# Redraws the application's icons from config/icons/zolt-widget.svg: the PNGs the
# desktop installs (32, 128 and 256 px), the bundle icons named in
# config/application.json and the window icon compiled into the program (32 x 32
# raw RGBA). Run it after changing the SVG and commit what it writes.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick.
set -euo pipefail
config=$(cd "$(dirname "$0")/../config" && pwd)
svg=$config/icons/zolt-widget.svg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

png() {  # png SIZE OUT
  rsvg-convert -w "$1" -h "$1" "$svg" -o "$2"
}
png 32 "$config/icons/32x32.png"
png 128 "$config/icons/128x128.png"
png 256 "$config/icons/128x128@2x.png"

# The window icon: straight (not premultiplied) RGBA, row by row.
convert "$config/icons/32x32.png" -depth 8 "rgba:$config/icone-fenetre-32x32.rgba"

octet() { printf "\\x$(printf %02x $(($1 & 255)))"; }
be32() { octet $(($1 >> 24)); octet $(($1 >> 16)); octet $(($1 >> 8)); octet "$1"; }
le16() { octet "$1"; octet $(($1 >> 8)); }
le32() { le16 "$1"; le16 $(($1 >> 16)); }
tailles=(32 128 256)
fichiers=("$config/icons/32x32.png" "$config/icons/128x128.png" "$config/icons/128x128@2x.png")

# An ico file with PNG entries: a 6-byte header, one 16-byte directory entry per
# image (width and height 0 mean 256), then the PNGs.
{
  le16 0; le16 1; le16 ${#fichiers[@]}
  decalage=$((6 + 16 * ${#fichiers[@]}))
  for i in "${!fichiers[@]}"; do
    t=$((tailles[i] % 256)); n=$(stat -c %s "${fichiers[i]}")
    octet $t; octet $t; octet 0; octet 0; le16 1; le16 32; le32 "$n"; le32 $decalage
    decalage=$((decalage + n))
  done
  cat "${fichiers[@]}"
} >"$config/icons/icon.ico"

# An icns file is "icns", its total length, then entries of a four-letter type,
# the entry's length (header included) and a PNG, lengths as big-endian 32 bits.
entrees=$tmp/entrees
: >"$entrees"
for e in icp5:32x32.png ic07:128x128.png ic08:128x128@2x.png; do
  f=$config/icons/${e#*:}
  { printf '%s' "${e%%:*}"; be32 $(($(stat -c %s "$f") + 8)); cat "$f"; } >>"$entrees"
done
{ printf icns; be32 $(($(stat -c %s "$entrees") + 8)); cat "$entrees"; } >"$config/icons/icon.icns"
