#!/usr/bin/env bash
# Renders the committed PNGs from the SVG sources. Run by hand after editing
# an SVG (needs rsvg-convert from librsvg2-bin); the build uses the PNGs as they are.
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 512 -h 512 icon.svg -o icon.png
for size in 16 24 32 48 64 256; do
  rsvg-convert -w "$size" -h "$size" icon.svg -o "icon-$size.png"
done
rsvg-convert -w 256 -h 256 logo.svg -o brindlemoor.png
mkdir -p ../web/public
cp icon.png ../web/public/capture-icon.png
cp icon.svg ../web/public/capture-icon.svg
cp brindlemoor.png ../web/public/brindlemoor.png
