#!/usr/bin/env bash
# A new user's first steps: a clone of the repository alone (nothing beside it, no
# VORLANTH_REALDATA) with htslib hidden from pkg-config. The README's run command, taken from the
# README itself, must build the simulator without the VCF converter and write the example's
# golden output; the README's test command must then pass in that clone.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The n-th ```sh block of the README.
readmeCommand() {
  awk -v want="$1" '/^```sh$/ { n++; inside = (n == want); next } /^```$/ { inside = 0 } inside' \
    "$root/README.md"
}

git clone -q "$root" "$work/clone/vorlanth"
mkdir "$work/no-pkgconfig"
cd "$work/clone/vorlanth"
unset VORLANTH_REALDATA
export PKG_CONFIG_LIBDIR=$work/no-pkgconfig

echo "-- run command: $(readmeCommand 1)"
bash -euo pipefail -c "$(readmeCommand 1)" >"$work/run.log"
if [ -e build/src/vcf/vorlanth-vcf ]; then
  echo "htslib was not hidden: vorlanth-vcf was built" >&2
  exit 1
fi
grep -q "vorlanth-vcf left out" "$work/run.log"
cmp examples/sequences.readdepth tests/golden/example.readdepth
tail -n "$(wc -l <tests/golden/example.console)" "$work/run.log" | cmp - tests/golden/example.console
echo "   example output and report as recorded in tests/golden/"

echo "-- test command: $(readmeCommand 2)"
bash -euo pipefail -c "$(readmeCommand 2)"
