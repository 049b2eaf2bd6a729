#!/bin/sh
# Regenerates the JPEG fixtures of the texture end-to-end tests with
# ImageMagick; the OBJ and MTL files beside them are written by hand.
set -eu
cd "$(dirname "$0")"
convert=/usr/bin/convert

# Quadrants red, green / blue, yellow: the corners show orientation and flips.
# 66 wide, so the upload takes the widened 4-byte path.
$convert \( -size 33x33 xc:red xc:lime +append \) \
         \( -size 33x33 xc:blue xc:yellow +append \) -append \
         -quality 95 quadrants.jpg

# One per upload case: widths 640, 641, 642 and 1, greyscale, CMYK.
$convert -size 640x8 xc:orange -quality 90 rgb640.jpg
$convert -size 641x8 xc:orange -quality 90 rgb641.jpg
$convert -size 642x8 xc:orange -quality 90 rgb642.jpg
$convert -size 1x1 xc:orange -quality 90 rgb1.jpg
$convert -size 64x16 xc:gray50 -colorspace Gray -quality 90 grey64.jpg
$convert -size 62x16 xc:gray50 -colorspace Gray -quality 90 grey62.jpg
$convert -size 30x10 xc:orange -colorspace CMYK -quality 90 cmyk.jpg

# A PNG under a .jpg name, which loads as PNG (the signature decides), and a
# JPEG cut off inside its header, which does not decode.
$convert -size 8x8 xc:red png:notjpeg.jpg
head -c 40 quadrants.jpg > corrupt.jpg
