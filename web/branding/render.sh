#!/usr/bin/env bash
# Renders the brand images the pages ship from their SVG sources here (Debian: librsvg2-bin).
# Run it after changing a source, and commit the PNGs it writes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
web=$(dirname "$here")
mkdir -p "$web/public/images/brand" "$web/src/assets"
rsvg-convert -w 1024 -h 1024 "$here/app-icon.svg" -o "$web/public/app-icon.png"
rsvg-convert -w 256 -h 256 "$here/app-icon.svg" -o "$web/src/assets/tev-app-icon.png"
rsvg-convert -w 2400 -h 859 "$here/tev-lockup.svg" -o "$web/public/images/brand/tev-lockup.png"
