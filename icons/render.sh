#!/usr/bin/env bash
# Draws the application icon: writes icons/mirva.svg and every PNG size from
# one set of numbers. The PNGs are drawn with ImageMagick's own primitives, as
# Debian's ImageMagick reads SVG only through librsvg's command-line tool,
# which nothing else here needs. Run it after changing the drawing, then
# commit the SVG and the PNGs together.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

# The drawing, on a 256-unit square.
bg='#0c0c0c' fg='#f4f4f4' accent='#ffb4a8'
tile=(16 16 240 240) tile_radius=56 # dark rounded square
# A faint light rim inside the square, so it does not melt into dark panels.
rim='#ffffff' rim_opacity=0.14 rim_width=4
# Monoline "M": left stem up, down into the valley, up again, right stem down.
m=(64,172 64,88 110,140 156,88 156,172) m_width=24
dot=(190 172 14) # accent: centre x, centre y, radius

# Drawn 4 times larger, then shrunk: ImageMagick's antialiasing alone leaves
# the small sizes blotchy.
k=4
up() { # "x,y x,y ..." -> the same points times $k
  local out=() p
  for p in "$@"; do out+=("$((${p%,*} * k)),$((${p#*,} * k))"); done
  echo "${out[*]}"
}

cat >mirva.svg <<SVG
<?xml version="1.0" encoding="UTF-8"?>
<!-- Written by render.sh: change the drawing there, then run it. -->
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="${tile[0]}" y="${tile[1]}" width="$((tile[2] - tile[0]))" height="$((tile[3] - tile[1]))" rx="$tile_radius" fill="$bg"/>
  <rect x="$((tile[0] + rim_width / 2))" y="$((tile[1] + rim_width / 2))" width="$((tile[2] - tile[0] - rim_width))" height="$((tile[3] - tile[1] - rim_width))" rx="$((tile_radius - rim_width / 2))" fill="none" stroke="$rim" stroke-opacity="$rim_opacity" stroke-width="$rim_width"/>
  <polyline points="${m[*]}" fill="none" stroke="$fg" stroke-width="$m_width" stroke-linecap="round" stroke-linejoin="round"/>
  <circle cx="${dot[0]}" cy="${dot[1]}" r="${dot[2]}" fill="$accent"/>
</svg>
SVG

big=$(mktemp --suffix=.png)
trap 'rm -f "$big"' EXIT
convert -size $((256 * k))x$((256 * k)) xc:none \
  -fill "$bg" -draw "roundrectangle $((tile[0] * k)),$((tile[1] * k)) $((tile[2] * k - 1)),$((tile[3] * k - 1)) $((tile_radius * k)),$((tile_radius * k))" \
  -fill none -stroke "$rim" -strokewidth $((rim_width * k)) \
  -draw "stroke-opacity $rim_opacity roundrectangle $(((tile[0] * 2 + rim_width) * k / 2)),$(((tile[1] * 2 + rim_width) * k / 2)) $(((tile[2] * 2 - rim_width) * k / 2 - 1)),$(((tile[3] * 2 - rim_width) * k / 2 - 1)) $(((tile_radius * 2 - rim_width) * k / 2)),$(((tile_radius * 2 - rim_width) * k / 2))" \
  -stroke "$fg" -strokewidth $((m_width * k)) \
  -draw "stroke-linecap round stroke-linejoin round polyline $(up "${m[@]}")" \
  -stroke none -fill "$accent" \
  -draw "circle $((dot[0] * k)),$((dot[1] * k)) $((dot[0] * k + dot[2] * k)),$((dot[1] * k))" \
  "$big"

shrink() { # size output
  mkdir -p "$(dirname "$2")"
  # PNG32 and no timestamps: the same drawing gives the same bytes, so a rerun
  # changes nothing in git.
  convert "$big" -filter Lanczos -resize "$1x$1" +repage -strip -define png:exclude-chunks=date,time "PNG32:$2"
}
for n in 16 24 32 48 64 128 256; do
  shrink "$n" "hicolor/${n}x${n}/apps/mirva-desktop.png"
done
shrink 32 32x32.png
shrink 128 128x128.png
shrink 256 128x128@2x.png
echo "icons: written in $here"

# The Windows icon group: six sizes, each stored as PNG, in one .ico
# (src/platform/win32/resources/ links it in).
../tools/make-ico mirva.ico $(for n in 16 24 32 48 64 256; do echo "hicolor/${n}x${n}/apps/mirva-desktop.png"; done)
echo "icons: mirva.ico written"
