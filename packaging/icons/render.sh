#!/bin/sh
# Renders the committed PNG icons from the SVG drawings, so that a build needs no SVG renderer.
# Run it after changing a drawing; it needs rsvg-convert (Debian package librsvg2-bin).
# The small sizes have drawings of their own, made on whole pixels: scaled down, the large
# drawing blurs its one-pixel rows.
set -e
cd "$(dirname "$0")"
render() { # source size [page size]
  page=${3:-$2}
  offset=$(( (page - $2) / 2 ))
  rsvg-convert -w "$2" -h "$2" --page-width "$page" --page-height "$page" \
    --left "$offset" --top "$offset" -o "quillrun-$page.png" "$1"
}
render quillrun-16.svg 16
render quillrun-22.svg 22
render quillrun-22.svg 22 24
render quillrun-32.svg 32
for size in 48 64 128 256; do
  render quillrun.svg "$size"
done
