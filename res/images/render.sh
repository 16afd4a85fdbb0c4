#!/usr/bin/env bash
# Renders the PNG images the program embeds from their SVG sources in this folder (ImageMagick).
# Run it after changing an SVG and commit both; the build itself needs no SVG support.
set -euo pipefail
cd "$(dirname "$0")"
render() { # source.svg width height output.png
    convert -density 384 -background none "$1" -resize "$2x$3" -depth 8 -strip -define png:exclude-chunk=date,time "$4"
}
for icon in connect stop update about contexthelp; do
    render "$icon.svg" 33 33 "$icon.png"
done
for size in 16 32 48 64 128; do
    render kvuploader.svg "$size" "$size" "kvuploader-$size.png"
    render kvuploader-station.svg "$size" "$size" "kvuploader-station-$size.png"
done
render banner.svg 215 24 banner.png
