#!/bin/sh
# Draws the window pictures as 16-colour indexed PNG files (standard 16-colour
# palette, transparent background). Run from anywhere; writes next to itself.
# Needs ImageMagick's convert.
set -eu
cd "$(dirname "$0")"

BLACK='#000000'; MAROON='#800000'; OLIVE='#808000'; NAVY='#000080'
GREEN='#008000'; GRAY='#808080'; SILVER='#C0C0C0'; RED='#FF0000'
LIME='#00FF00'; YELLOW='#FFFF00'; BLUE='#0000FF'; AQUA='#00FFFF'; WHITE='#FFFFFF'

# Outline of a one-pixel box, corners inclusive.
box() {
  echo "line $1,$2 $3,$2 line $1,$4 $3,$4 line $1,$2 $1,$4 line $3,$2 $3,$4"
}

# Canvas size, output file, then convert's drawing options; no antialiasing,
# so every pixel keeps one of the palette's colours. The date chunks are left
# out so that a redraw gives the same bytes.
picture() {
  size=$1 out=$2
  shift 2
  convert -size "$size" xc:none +antialias -strokewidth 1 "$@" \
    +set date:create +set date:modify -define png:exclude-chunks=date,time \
    -define png:bit-depth=4 -define png:color-type=3 "PNG8:$out"
}

# The open button: an opened yellow folder with a sheet of paper inside.
picture 20x20 folder_open.png \
  -stroke none -fill "$OLIVE" -draw "rectangle 2,3 6,4 rectangle 7,4 7,4 rectangle 2,5 15,16" \
  -fill "$WHITE" -draw "line 2,3 6,3 rectangle 4,6 13,9" \
  -fill "$GRAY" -draw "line 5,7 12,7" \
  -stroke "$BLACK" -draw "line 2,2 6,2 point 7,3 line 8,4 15,4 line 16,5 16,9 line 1,3 1,17" \
  -stroke none -fill "$YELLOW" -draw "polygon 1,17 5,10 19,10 15,17" \
  -stroke "$BLACK" -draw "line 5,10 19,10 line 1,17 15,17 line 5,10 1,17 line 19,10 15,17"

# The save button, enabled: black body with a cut corner, white label under a
# red top edge, silver shutter with its slot.
picture 16x16 floppy.png \
  -stroke none -fill "$BLACK" -draw "rectangle 1,1 13,14 rectangle 14,2 14,14" \
  -fill "$RED" -draw "rectangle 3,1 12,2" \
  -fill "$WHITE" -draw "rectangle 3,3 12,7" \
  -stroke "$SILVER" -draw "line 4,5 11,5" \
  -stroke none -fill "$SILVER" -draw "rectangle 4,10 11,14" \
  -fill "$BLACK" -draw "rectangle 9,11 10,13"

# The save button, disabled: the same disk as a grey outline over a white
# one set one pixel down and right.
picture 16x16 floppy_disabled.png \
  -fill none -stroke "$WHITE" \
  -draw "$(box 2 2 15 15) $(box 4 2 13 8) $(box 5 11 12 15)" \
  -stroke "$GRAY" \
  -draw "line 1,1 13,1 point 14,2 line 14,2 14,14 line 1,14 14,14 line 1,1 1,14 $(box 3 1 12 7) $(box 4 10 11 14)"

# The program icon: an address book with index tabs, rings and a globe on
# its cover, and a red bookmark ribbon.
picture 32x32 navoki.png \
  -stroke "$BLACK" -fill "$WHITE" -draw "rectangle 8,3 29,30" \
  -stroke "$SILVER" -draw "line 28,4 28,29 line 9,29 27,29" \
  -stroke "$BLACK" -fill "$RED" -draw "rectangle 27,6 30,10" \
  -fill "$YELLOW" -draw "rectangle 27,12 30,16" \
  -fill "$LIME" -draw "rectangle 27,18 30,22" \
  -fill "$NAVY" -draw "rectangle 5,1 26,28" \
  -stroke "$BLUE" -draw "line 6,2 25,2 line 6,2 6,27" \
  -stroke "$BLACK" -fill "$SILVER" \
  -draw "rectangle 2,4 8,6 rectangle 2,10 8,12 rectangle 2,16 8,18 rectangle 2,22 8,24" \
  -stroke "$WHITE" -fill "$AQUA" -draw "circle 16,12 16,5" \
  -stroke none -fill "$GREEN" -draw "polygon 12,8 16,7 17,10 14,13 12,12 polygon 17,13 21,12 20,17 18,17" \
  -stroke "$BLUE" -fill none -draw "line 10,12 22,12 ellipse 16,12 3,6 0,360" \
  -stroke "$BLACK" -fill "$WHITE" -draw "rectangle 10,21 22,25" \
  -stroke "$GRAY" -draw "line 12,23 20,23" \
  -stroke none -fill "$RED" -draw "rectangle 22,0 24,6 point 22,7 point 24,7" \
  -fill "$MAROON" -draw "line 24,0 24,7"
