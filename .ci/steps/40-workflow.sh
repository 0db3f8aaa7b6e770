#!/usr/bin/env bash
# The Snakemake study (workflow/) on the small study of workflow/tests/small.yaml: run locally,
# and again with every job submitted through Snakemake's cluster mode as a detached process of
# its own (workflow/profiles/detached), the two results tables the same bytes; a second call on
# the finished study has nothing to do; a changed scenario reruns only its own jobs (and the
# tables); an interrupted study resumes and ends with the same table. About two minutes on two
# cores. Given a BUILD (as ctest runs it), it exits 77, a skip, when snakemake, beagle or
# bcftools is missing.
#
# Usage: .ci/steps/40-workflow.sh [BUILD]   BUILD: the build folder (default build/), whose
# programs are put on PATH as the README says.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
# Run by .ci/run (no BUILD): the packages it needs are installed first, as the other steps do.
if [ $# = 0 ]; then
  .ci/install-missing --no-install-recommends snakemake beagle bcftools chromium fonts-dejavu-core
fi
build=$(cd "${1:-$root/build}" && pwd)

for tool in snakemake beagle bcftools; do
  if ! command -v "$tool" >/dev/null; then
    echo "40-workflow: $tool is missing (Debian packages snakemake, beagle, bcftools): skipped"
    exit 77
  fi
done
if [ ! -x "$build/vorlanth" ] || [ ! -x "$build/src/vcf/vorlanth-vcf" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$(nproc)" --target vorlanth vorlanth-vcf vorlanth-eval \
    vorlanth-population vorlanth-import
fi
export PATH=$build:$build/src/vcf:$build/src/eval:$build/src/population:$build/src/import:$PATH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
config=$root/workflow/tests/small.yaml
study() {  # study DIR SNAKEMAKE-ARGUMENTS...
  local dir=$1
  shift
  snakemake -s "$root/workflow/Snakefile" --configfile "$config" -d "$dir" "$@"
}
fail() {
  echo "40-workflow: $*" >&2
  exit 1
}
same_results() {  # same_results DIR DIR
  for table in study.tsv repetitions.tsv by_bin.tsv; do
    cmp "$1/results/$table" "$2/results/$table" || fail "$1 and $2 differ in $table"
  done
}

echo "   local run"
study "$work/local" --cores 2 --quiet >"$work/local.log" 2>&1 || {
  tail -30 "$work/local.log"
  fail "the local run failed"
}
[ "$(wc -l <"$work/local/results/study.tsv")" = 5 ] || fail "study.tsv has not 4 scenarios"

# Every job a detached process; Snakemake looks for finished jobs every second with CI=true
# (every ten seconds otherwise).
echo "   cluster mode, every job a detached process"
CI=true study "$work/cluster" --profile "$root/workflow/profiles/detached" --quiet \
  >"$work/cluster.log" 2>&1 || {
  tail -30 "$work/cluster.log"
  fail "the cluster-mode run failed"
}
jobs=$(find "$work/cluster/logs/cluster" -name '*.log' | wc -l)
[ "$jobs" -ge 20 ] || fail "only $jobs jobs went through the submit script"
same_results "$work/local" "$work/cluster"
echo "   the same results table from $jobs detached jobs"

# A finished study: nothing to do.
study "$work/local" --cores 2 -n >"$work/again.log" 2>&1
grep -q "Nothing to be done" "$work/again.log" || {
  cat "$work/again.log"
  fail "a finished study has something to do"
}

# One scenario changed: only its jobs run again, and the two tables.
sed 's/{name: deep-q10, target_depth: 2.0, min_gq: 10, panel: 50}/{name: deep-q10, target_depth: 2.0, min_gq: 20, panel: 50}/' \
  "$config" >"$work/changed.yaml"
cmp -s "$config" "$work/changed.yaml" && fail "the scenario to change is not in $config"
# The dry run's "wildcards:" lines name the jobs' scenarios.
snakemake -s "$root/workflow/Snakefile" --configfile "$work/changed.yaml" -d "$work/local" \
  --cores 2 -n >"$work/changed.log" 2>&1
others=$(grep -E '^ +wildcards:' "$work/changed.log" | grep -vc 'name=deep-q10' || true)
changed=$(grep -E '^ +wildcards:' "$work/changed.log" | grep -c 'name=deep-q10' || true)
[ "$others" = 0 ] && [ "$changed" -ge 4 ] || {
  cat "$work/changed.log"
  fail "changing one scenario reruns $changed of its jobs and $others of others"
}
cp "$work/local/results/study.tsv" "$work/before.tsv"
snakemake -s "$root/workflow/Snakefile" --configfile "$work/changed.yaml" -d "$work/local" \
  --cores 2 --quiet >"$work/changed-run.log" 2>&1 || fail "the changed study failed"
diff <(grep -v '^deep-q10' "$work/before.tsv") <(grep -v '^deep-q10' "$work/local/results/study.tsv") ||
  fail "other scenarios' lines changed"
grep -q $'^deep-q10\t2.0\t2.0\t0.005\t20\t' "$work/local/results/study.tsv" ||
  fail "the changed scenario's line does not show min_gq 20"
echo "   a changed scenario reran its $changed jobs alone"

# Interrupted (SIGINT once the first chromosome is scored), then resumed.
# (Job control on: a background job of a script otherwise ignores SIGINT.)
set -m
study "$work/resumed" --cores 2 --quiet >"$work/interrupted.log" 2>&1 &
pid=$!
set +m
for _ in $(seq 600); do
  [ -n "$(find "$work/resumed/scenarios" -name eval.tallies 2>/dev/null | head -1)" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -INT -- "-$pid" 2>/dev/null || true  # its process group: the job started above
wait "$pid" || true
[ -e "$work/resumed/results/study.tsv" ] && fail "the study ended before it was interrupted"
left=$(study "$work/resumed" --cores 2 -n --rerun-incomplete 2>&1 | grep -cE '^(rule|localrule|checkpoint) ' || true)
study "$work/resumed" --cores 2 --rerun-incomplete --quiet >"$work/resume.log" 2>&1 ||
  fail "the resumed study failed"
cmp "$work/resumed/results/study.tsv" "$work/before.tsv" || fail "the resumed study differs"
echo "   an interrupted study resumed with $left jobs left and gave the same table"

# The page in headless Chromium, checked from inside (workflow/tests/check-study-page.js).
if command -v chromium >/dev/null; then
  source "$root/docs/chromium-page.sh"
  page=$work/page.html
  {
    sed 's|</body></html>||' "$work/local/results/study.html"
    printf '<script>\n'
    cat "$root/workflow/tests/check-study-page.js"
    printf '</script>\n</body></html>\n'
  } >"$page"
  result=$(chromiumHeadless --dump-dom "file://$page" | tr '\n' ' ' |
    grep -o 'data-page-check="[^"]*"' | sed -e 's/^data-page-check="//' -e 's/"$//' \
    -e 's/&quot;/"/g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g' || true)
  echo "   results/study.html: ${result:-no result: the page did not render}"
  [[ $result == ok:* ]] || fail "the page does not pass its check"
else
  echo "   chromium is missing: the page is not checked"
fi
