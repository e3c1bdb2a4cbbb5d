#!/bin/bash
# Draws the attachment icons with libgd + FreeType (DejaVu Sans Bold) and prints their table rows,
# as kept in src/session/attachicons.cpp. Needs libgd-dev and fonts-dejavu-core (scripts/install-deps).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cc -O2 -Wall -o "$out/gen" "$here/gen-attachment-icons.c" $(pkg-config --cflags --libs gdlib 2>/dev/null || echo -lgd)
"$out/gen" "${1:-/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf}"
