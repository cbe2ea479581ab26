#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the PNG sizes of the application icon from ../zinplio.svg (librsvg2-bin's
# rsvg-convert). The PNGs are committed; run this again after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")"
for n in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$n" -h "$n" ../zinplio.svg -o "zinplio-$n.png"
done
