#!/usr/bin/env bash
# Renders the committed PNGs from their SVG sources: the application icon at the
# hicolor sizes, the About button's picture and the logo. Needs rsvg-convert
# (librsvg2-bin) and ImageMagick's convert; run it after changing an SVG.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

# 16 px has a drawing of its own on the pixel grid.
rsvg-convert -w 16 -h 16 icons/kestrane-small.svg -o icons/kestrane-16.png
for size in 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" icons/kestrane.svg -o "icons/kestrane-$size.png"
done
rsvg-convert -w 18 -h 18 pictures/information.svg -o pictures/information.png
# The logo is opaque, 24 bits per pixel: its background colour is made transparent
# where it is shown.
rsvg-convert -w 200 -h 24 pictures/logo.svg | convert png:- -background '#efefef' -alpha remove \
  -alpha off -define png:color-type=2 pictures/logo.png
# Smaller files, same pixels.
for f in icons/kestrane-*.png pictures/information.png; do
  convert "$f" -strip "PNG32:$f"
done
convert pictures/logo.png -strip "PNG24:pictures/logo.png"
