#!/usr/bin/env bash
# Renders the README's QC picture: runs the example through vorlanth and vorlanth-qc in /tmp/run
# and screenshots the SVG page in headless Chromium (Debian package chromium).
# Usage: docs/render-example.sh [BUILD_DIR]   (from the repository root; default build)
set -euo pipefail
build=$(realpath "${1:-build}")
docs=$(realpath "$(dirname "$0")")
rm -rf /tmp/run && cp -r "$(dirname "$0")/../examples" /tmp/run && cd /tmp/run
"$build/vorlanth" > vorlanth.log
"$build/src/qc/vorlanth-qc" > /dev/null
height=$(grep -o 'height="[0-9]*"' vorlanth-qc.svg | head -1 | tr -dc 0-9)
profile=$(mktemp -d)
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$profile" --hide-scrollbars --window-size=1000,"$height" \
  --screenshot="$docs/vorlanth-qc-example.png" file:///tmp/run/vorlanth-qc.svg 2>/dev/null
rm -rf "$profile"
