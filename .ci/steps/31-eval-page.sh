#!/usr/bin/env bash
# The vorlanth-eval page in a real browser, as the vorlanth-qc page is checked: headless
# Chromium renders the pages of a generated run scored against a damaged copy of its truth
# (every bin and depth drawn), against its truth with eleven frequency bins and a long result
# name, and against a result of missing values only (nothing compared: both charts n/a); the
# page measures its texts itself (docs/check-page.js).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

.ci/install-missing --no-install-recommends chromium fonts-dejavu-core cmake g++

# The Release build of .ci/run, built here when this step runs alone.
build=$root/build
if [ ! -x "$build/vorlanth" ] || [ ! -x "$build/src/eval/vorlanth-eval" ] ||
  [ ! -x "$build/src/population/vorlanth-population" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$(nproc)" --target vorlanth vorlanth-eval vorlanth-population
fi
source "$root/docs/chromium-page.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run=$work/run
"$build/src/population/vorlanth-population" --model independent --out "$run" --animals 400 --loci 600 --mode 0 --seed 8 \
  --chip 4.0:0.001:1 --chip 14.0:0.005:1 --chip 0.5:0.01:1 \
  --group 1:0.5:1 --group 2:0.3:1 --group 3:0.2:0.5 >/dev/null
(cd "$run" && "$build/vorlanth" >/dev/null)

# Text matrices from genotypes.raw: the animal id, then one dosage per locus ("NA" for a missing
# genotype and beyond the record). `change` moves every change-th genotype to the next code.
matrix() {  # matrix CHANGE
  awk -v loci=600 -v change="$1" '{
      id = substr($0, 1, 10) + 0; n = substr($0, 21, 10) + 0; line = id
      for (l = 1; l <= loci; ++l) {
        g = l <= n ? substr($0, 31 + l, 1) : "5"
        if (g == "5") { line = line " NA"; continue }
        if (change > 0 && ++k % change == 0) g = (g + 1) % 3
        line = line " " g
      }
      print line }' "$run/genotypes.raw"
}
matrix 5 >"$work/damaged.txt"
matrix 0 >"$work/truth-with-a-name-long-enough-to-be-cut-at-the-edge-of-the-page-by-its-width.txt"
matrix 0 | awk '{ line = $1; for (f = 2; f <= NF; ++f) line = line " NA"; print line }' \
  >"$work/empty.txt"

eval=$build/src/eval/vorlanth-eval
"$eval" --run "$run" --svg "$work/damaged.svg" "$work/damaged.txt" >/dev/null
"$eval" --run "$run" --svg "$work/bins.svg" --af-bins 0.01,0.02,0.05,0.08,0.1,0.15,0.2,0.25,0.3,0.4,0.5 \
  "$work"/truth-with-*.txt >/dev/null
"$eval" --run "$run" --svg "$work/empty.svg" "$work/empty.txt" >/dev/null
grep -q 'data-tested="false"' "$work/empty.svg"

status=0
for page in "$work/damaged.svg" "$work/bins.svg" "$work/empty.svg"; do
  checkPage "$page" || status=1
done
exit "$status"
