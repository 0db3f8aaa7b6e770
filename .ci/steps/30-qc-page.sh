#!/usr/bin/env bash
# The vorlanth-qc page in a real browser: headless Chromium renders the example run's page, a
# generated run with 7-digit counts and a chip whose checks are n/a (mean depth 0), a damaged
# run whose page lists failing animals and loci, and the run with a few reads added
# (SMALL departures); the page itself measures its texts
# (docs/check-page.js): none may leave the page, no two may overlap, and n/a charts draw nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

.ci/install-missing --no-install-recommends chromium fonts-dejavu-core cmake g++

# The Release build of .ci/run, built here when this step runs alone.
build=$root/build
if [ ! -x "$build/vorlanth" ] || [ ! -x "$build/src/qc/vorlanth-qc" ] ||
  [ ! -x "$build/src/population/vorlanth-population" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$(nproc)" --target vorlanth vorlanth-qc vorlanth-population
fi
source "$root/docs/chromium-page.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runQc() {  # runQc DIR: vorlanth, then vorlanth-qc (whose exit status 1 means a failed check)
  (cd "$1" && "$build/vorlanth" >/dev/null && { "$build/src/qc/vorlanth-qc" >qc.txt || true; })
}

cp -r examples "$work/example"
runQc "$work/example"

# 1,200 animals x 2,000 loci: 2,400,000 animal-loci; chip 3 has mean depth 0, so its reads, its
# error shares and its allele balance are n/a.
big=$work/seven-digit
mkdir -p "$big"
"$build/src/population/vorlanth-population" --model independent --out "$big" --animals 1200 --loci 2000 --mode 0 --seed 5 \
  --chip 4.0:0.001:1 --chip 12.0:0.005:2 --chip 0.0:0.01:10 \
  --group 1:0.6:1 --group 2:0.2:1 --group 3:0.2:0.5 >/dev/null
runQc "$big"
grep -q "n/a" "$big/vorlanth-qc.svg"

# The same run damaged: the first animal without reads, the first 30 loci emptied everywhere.
cp -r "$big" "$work/damaged"
awk '{ head = substr($0, 1, 31); codes = substr($0, 32)
       if (NR == 1) gsub(/./, "0", codes)
       else codes = sprintf("%060d", 0) substr(codes, 61)
       print head codes }' "$big/sequences.readdepth" >"$work/damaged/sequences.readdepth"
(cd "$work/damaged" && { "$build/src/qc/vorlanth-qc" >qc.txt || true; })
grep -q "^Verdict: FAIL" "$work/damaged/qc.txt"

# The same run with one read more of the genotype's own allele at every 40th locus of the chip-1
# animals (homozygous loci only, staggered by animal): chip 1's mean depth shifts by about 0.008
# sd and its depth histogram by w = 0.0085, detected but below the effect floor: SMALL in amber.
# (The inputs cannot be changed instead: the run stamp refuses records of other inputs.)
cp -r "$big" "$work/small"
awk -v every=40 -v codes=0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ -v genotypes="$big/genotypes.raw" '
  { if ((getline g < genotypes) <= 0) exit 1
    out = substr($0, 1, 31); n = (length($0) - 31) / 2
    for (i = 1; i <= n; i++) {
      a = substr($0, 30 + 2 * i, 1); b = substr($0, 31 + 2 * i, 1); x = substr(g, 31 + i, 1)
      if ((i + NR) % every == 0 && substr(g, 11, 10) + 0 == 1) {
        if (x == "2" && a != "Z") a = substr(codes, index(codes, a) + 1, 1)
        else if (x == "0" && b != "Z") b = substr(codes, index(codes, b) + 1, 1)
      }
      out = out a b
    }
    print out }' "$big/sequences.readdepth" >"$work/small/sequences.readdepth"
(cd "$work/small" && "$build/src/qc/vorlanth-qc" >qc.txt)
grep -q "^Verdict: PASS with 2 SMALL" "$work/small/qc.txt"

status=0
for page in "$work/example/vorlanth-qc.svg" "$big/vorlanth-qc.svg" "$work/damaged/vorlanth-qc.svg" \
  "$work/small/vorlanth-qc.svg"; do
  checkPage "$page" || status=1
done
exit "$status"
