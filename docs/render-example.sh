#!/usr/bin/env bash
# Renders the README's QC picture: runs the example through vorlanth and vorlanth-qc in /tmp/run
# (the folder of the README's worked example), checks the page in headless Chromium as CI does (docs/chromium-page.sh) and
# screenshots it into docs/vorlanth-qc-example.png.
# Usage: docs/render-example.sh [BUILD_DIR]   (from the repository root; default build)
set -euo pipefail
build=$(realpath "${1:-build}")
docs=$(realpath "$(dirname "$0")")
source "$docs/chromium-page.sh"
run=/tmp/run
rm -rf "$run" && cp -r "$docs/../examples" "$run"
(cd "$run" && "$build/vorlanth" >vorlanth.log && "$build/src/qc/vorlanth-qc" >qc.txt)
checkPage "$run/vorlanth-qc.svg"
height=$(grep -o 'height="[0-9]*"' "$run/vorlanth-qc.svg" | head -1 | tr -dc 0-9)
chromiumHeadless --hide-scrollbars --window-size=1000,"$height" \
  --screenshot="$docs/vorlanth-qc-example.png" "file://$run/vorlanth-qc.svg"
