#!/bin/sh
# Builds the TIFF and PNG fixtures of the page-image tests once per build,
# with ImageMagick and libtiff-tools. usage: make_images.sh OUTDIR
set -eu
out=$1
mkdir -p "$out"
C=/usr/bin/convert
command -v "$C" >/dev/null 2>&1 || C=convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One page: white paper, a black block of "text" at x 20..79, y 20..59.
page() { "$C" -size 200x100 xc:white -fill black -draw "rectangle 20,20 79,59" "$@"; }

page -monochrome -compress Group4 -define tiff:photometric=min-is-white "$out/g4_white.tif"
page -type bilevel -depth 1 -compress None -define tiff:photometric=min-is-black "$tmp/black.tif"
tiffcp -c g3 "$tmp/black.tif" "$out/g3_black.tif"
"$C" -size 120x80 xc:white -fill black -draw "rectangle 0,0 9,9" -monochrome "$tmp/p2.tif"
"$C" -size 90x60 xc:white -fill black -draw "rectangle 0,0 29,29" -monochrome "$tmp/p3.tif"
"$C" "$out/g4_white.tif" "$tmp/p2.tif" "$tmp/p3.tif" -compress Group4 "$out/three.tif"
"$C" -size 2480x3508 xc:white -fill black -draw "rectangle 100,100 2379,399" -monochrome -compress Group4 "$out/a4.tif"
"$C" -size 16x16 gradient: -depth 16 "$out/gray16.tif"
"$C" -size 16x16 gradient: -colorspace gray -depth 4 "$out/gray4.tif"
"$C" -size 64x64 gradient:red-blue -type Palette -depth 8 "$out/palette8.tif"
"$C" -size 40x30 gradient:red-blue -type TrueColor -depth 8 -compress LZW "$out/rgb.tif"
"$C" -size 40x30 gradient:red-blue -alpha set -channel A -evaluate set 50% +channel -type TrueColorAlpha -depth 8 "$out/rgba.tif"
"$C" -size 40x30 gradient: -colorspace gray -depth 8 -compress Zip "$out/gray8.tif"

# PNGs that need normalising before they can be shrunk (all 2500 wide: factor 2).
"$C" -size 2500x10 gradient:red-blue -depth 8 -type Palette "$tmp/pal.png"
"$C" "$tmp/pal.png" -transparent "#ff0000" -type PaletteAlpha "PNG8:$out/palette_trns.png"
"$C" -size 2500x10 gradient: -colorspace gray -depth 16 "$out/gray16.png"
"$C" -size 2500x10 gradient:red-blue -depth 8 -interlace PNG "$out/interlaced.png"
"$C" "$out/g4_white.tif" "$tmp/p2.tif" "$tmp/p3.tif" "$out/g4_white.tif" "$tmp/p2.tif" "$tmp/p3.tif" "$out/g4_white.tif" "$tmp/p2.tif" "$tmp/p3.tif" "$out/g4_white.tif" -compress Group4 "$out/ten.tif"
touch "$out/images.stamp"
