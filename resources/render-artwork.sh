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
# The pictures also at twice their size ("@2x"), which Qt loads in their place on
# screens scaled by 1.5 or more, so that they stay sharp.
rsvg-convert -w 18 -h 18 pictures/information.svg -o pictures/information.png
rsvg-convert -w 36 -h 36 pictures/information.svg -o pictures/information@2x.png
# The logo is opaque, 24 bits per pixel: its background colour is made transparent
# where it is shown.
for scale in 1 2; do
  suffix=$([ "$scale" = 1 ] && echo "" || echo "@${scale}x")
  rsvg-convert -w $((200 * scale)) -h $((24 * scale)) pictures/logo.svg \
    | convert png:- -background '#efefef' -alpha remove -alpha off -define png:color-type=2 "pictures/logo$suffix.png"
done
# Smaller files, same pixels.
for f in icons/kestrane-*.png pictures/information.png pictures/information@2x.png; do
  convert "$f" -strip "PNG32:$f"
done
for f in pictures/logo.png pictures/logo@2x.png; do
  convert "$f" -strip "PNG24:$f"
done
