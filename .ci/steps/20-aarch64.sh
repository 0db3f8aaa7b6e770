#!/usr/bin/env bash
# Second architecture: cross-build for AArch64, run the test suite under qemu-user, and hold whole
# runs to the x86-64 build byte for byte (sequences.readdepth and the console report): a
# generated population under every ChipTwoMode, and the real cattle data when VORLANTH_REALDATA
# names the folder holding it (.ci/run sets it).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

.ci/install-missing cmake g++ libgtest-dev g++-aarch64-linux-gnu qemu-user-static

jobs=$(nproc)
toolchain=$root/cmake/aarch64-linux-gnu.cmake
cross=$root/build-aarch64

echo "-- GoogleTest for AArch64 from /usr/src/googletest"
cmake -S /usr/src/googletest -B "$cross/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$cross/googletest/install" \
  >/dev/null
cmake --build "$cross/googletest" -j"$jobs" >/dev/null
cmake --install "$cross/googletest" >/dev/null

echo "-- vorlanth for AArch64"
# No htslib for AArch64 here: the VCF converter, which only reads the output, is left out.
cmake -S . -B "$cross/vorlanth" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DGTest_DIR="$cross/googletest/install/lib/cmake/GTest" -DVORLANTH_VCF=OFF -DVORLANTH_DEVELOPER=ON
cmake --build "$cross/vorlanth" -j"$jobs"
aarch64-linux-gnu-readelf -h "$cross/vorlanth/vorlanth" | grep -q AArch64

echo "-- test suite under qemu"
start=$SECONDS
ctest --test-dir "$cross/vorlanth" -j"$jobs" --output-on-failure -LE exhaustive --timeout 600
echo "   (test suite: $((SECONDS - start)) s)"

# The x86-64 program: the Release build of .ci/run, built here when this step runs alone.
native=$root/build/vorlanth
if [ ! -x "$native" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$jobs" --target vorlanth
fi
qemu=(qemu-aarch64-static -L /usr/aarch64-linux-gnu)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A generated population: chips whose mean depths reach every branch of the Poisson sampler
# (0, fractional means, exactly 10 for the table method, the next float above 10, means up to
# the cap of 35 for algorithm PD, and above it), genotypes 0, 1, 2 and missing (5), records
# that cover the whole map and records that cover only its first loci (chip animals).
generatePopulation() {
  local dir=$1 animals=240 loci=2500
  mkdir -p "$dir"
  awk -v loci="$loci" 'BEGIN {
    s = 12345
    print "label chromosome marker locus unused nchips chip1 chip2 chip3 chip4 chip5 chip6 chip7"
    for (j = 1; j <= loci; j++) {
      chr = int((j - 1) / 500) + 1
      line = sprintf("SNP%d %d %d %d 0 7", j, chr, (j - 1) % 500 + 1, j)
      for (c = 1; c <= 7; c++) { s = (s * 16807) % 2147483647; line = line " " (s % 3 == 0 ? 0 : 1) }
      print line
    }
  }' >"$dir/chromosome.data"
  cat >"$dir/chips.txt" <<'CHIPS'
chip unused1 unused2 unused3 unused4 read_depth error_rate
1 0 0 0 0 0.0 0.001
2 0 0 0 0 0.37 0.01
3 0 0 0 0 3.5 0.005
4 0 0 0 0 10.0 0.001
5 0 0 0 0 10.000001 0.02
6 0 0 0 0 23.25 0.001
7 0 0 0 0 40.0 0.05
CHIPS
  awk -v animals="$animals" -v loci="$loci" 'BEGIN {
    s = 67890
    for (a = 1; a <= animals; a++) {
      chip = (a - 1) % 7 + 1
      n = (a % 3 == 0) ? int(loci / 2) + a : loci
      g = ""
      for (j = 1; j <= n; j++) {
        s = (s * 16807) % 2147483647
        r = s % 20
        g = g (r == 0 ? "5" : r % 3)
      }
      printf "%10d%10d%10d %s\n", 1000 + a, chip, n, g
    }
  }' >"$dir/genotypes.raw"
  printf 'seed\n%s\n' 20240611 >"$dir/simseed"
}

# Runs both programs on copies of one input folder and compares what they wrote.
compareRun() {
  local name=$1 source=$2
  rm -rf "$work/x86" "$work/arm"
  cp -r "$source" "$work/x86"
  cp -r "$source" "$work/arm"
  rm -f "$work/x86/sequences.readdepth" "$work/arm/sequences.readdepth"
  local start=$SECONDS
  (cd "$work/x86" && "$native" >console.txt)
  (cd "$work/arm" && "${qemu[@]}" "$cross/vorlanth/vorlanth" >console.txt)
  cmp "$work/x86/console.txt" "$work/arm/console.txt"
  cmp "$work/x86/sequences.readdepth" "$work/arm/sequences.readdepth"
  echo "   $name: identical ($(wc -l <"$work/x86/sequences.readdepth") records," \
    "$(md5sum <"$work/x86/sequences.readdepth" | cut -c1-12), $((SECONDS - start)) s)"
}

echo "-- whole runs, x86-64 against AArch64"
generatePopulation "$work/population"
for mode in 0 1 2; do
  echo "$mode" >"$work/population/vorlanth.options"
  compareRun "generated population, mode $mode" "$work/population"
done
if [ -n "${VORLANTH_REALDATA:-}" ]; then
  compareRun "synbreed cattle" "$VORLANTH_REALDATA/synbreed-cattle"
else
  echo "   synbreed cattle: skipped (set VORLANTH_REALDATA to the folder holding synbreed-cattle/)"
fi
