#!/usr/bin/env bash
# workflow_test.sh HITSWEEP SOURCE_DIR
# Runs the example workflow (examples/workflow/Snakefile) on local cores, scattering a file of
# many sequences over shards and gathering them, and checks that what it writes is byte for byte
# what one run of hitsweep writes, in every format, with and without a memory limit per shard,
# with the options of the shards and of the gather given as settings, and with the binary found
# in the checkout's build folder; and that no shard output is left behind. Skipped (77) where
# Snakemake is not installed.
set -euo pipefail
hitsweep=$(readlink -f "$1") source=$(readlink -f "$2")
command -v snakemake >/dev/null || { echo "snakemake not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache HOME=$work
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# 40 sequences of a few hundred hits each, in both orientations, gzip-compressed as users keep
# them; the example's hits too.
{
  cat "$source/examples/hits.txt"
  awk 'BEGIN { srand(7); for (i = 0; i < 12000; i++) {
    start = int(rand() * 100000)
    printf "h%d chr%d %s %d %d %.3f\n", i, int(rand() * 40), (rand() < 0.5 ? "+" : "-"),
           start, start + int(rand() * 300), rand() * 100 } }'
} | gzip >"$work/hits.txt.gz"

# The same hits as BED6, the value as the score.
gzip -dc "$work/hits.txt.gz" | awk -v OFS='\t' '{ print $2, $4, $5, $1, $6, $3 }' | gzip \
  >"$work/hits.bed.gz"

# The workflow as it lies in a checkout whose build folder holds the binary, and a hitsweep on
# the PATH that fails, so that only the build folder's can make the output.
mkdir -p "$work/checkout/examples/workflow" "$work/checkout/build" "$work/bin"
cp "$source/examples/workflow/Snakefile" "$work/checkout/examples/workflow/"
ln -s "$hitsweep" "$work/checkout/build/hitsweep"
printf '#!/bin/sh\nexit 3\n' >"$work/bin/hitsweep"
chmod +x "$work/bin/hitsweep"

# NAME SETTINGS...; with $snakefile set, that Snakefile, and with $built set, no hitsweep setting.
run_workflow() {
  local name=$1 binary=(hitsweep="$hitsweep")
  shift
  [ -z "${built:-}" ] || binary=()
  snakemake -s "${snakefile:-$source/examples/workflow/Snakefile}" --directory "$work/$name" \
    --cores 2 --quiet --config hits="$work/hits.txt.gz" "${binary[@]}" out=out "$@" \
    >"$work/$name.log" 2>&1 || {
    local status=$?
    cat "$work/$name.log"
    fail "$name: snakemake exited with status $status"
    return
  }
  [ -z "$(ls -A "$work/$name/shards" 2>/dev/null)" ] || fail "$name: shard outputs left behind"
}

for format in report tsv clusters bed; do
  "$hitsweep" -q -f "$format" "$work/hits.txt.gz" 25 >"$work/one.$format"
  run_workflow "$format" distance=25 shards=5 format="$format"
  cmp "$work/one.$format" "$work/$format/out" || fail "$format: the gathered output differs from one run"
done
mkdir "$work/spill"
run_workflow limited distance=25 shards=3 format=tsv max_memory=16M threads=2 temp_dir="$work/spill"
cmp "$work/one.tsv" "$work/limited/out" || fail "limited: the gathered output differs from one run"
[ -z "$(ls -A "$work/spill")" ] || fail "limited: spill files left behind"

# The options of the shards (-i, --ignore-strand) and of the gather (-f, -c, -o, --header,
# --stats, whose summary is the only line of the quiet jobs that begins with the program's name).
"$hitsweep" -q --stats -i bed --ignore-strand -f bed -c 5,1 -o max,collapse --header \
  "$work/hits.bed.gz" 25 >"$work/one.options" 2>"$work/one.stats"
run_workflow options distance=25 shards=4 hits="$work/hits.bed.gz" input_format=bed \
  ignore_strand=true format=bed columns=5,1 operations=max,collapse header=True stats=true
cmp "$work/one.options" "$work/options/out" || fail "options: the gathered output differs from one run"
grep '^hitsweep: ' "$work/options.log" | cmp - "$work/one.stats" ||
  fail "options: the gather's --stats differ from one run's"

# --genome-order at the shards, --best at the gather, progress lines on, and the binary found in
# the build folder.
"$hitsweep" -q --genome-order -f best --best min "$work/hits.txt.gz" 25 >"$work/one.built"
PATH=$work/bin:$PATH snakefile=$work/checkout/examples/workflow/Snakefile built=1 \
  run_workflow built distance=25 shards=3 genome_order=yes format=best best=min quiet=false
cmp "$work/one.built" "$work/built/out" || fail "built: the gathered output differs from one run"

[ "$failed" -eq 0 ] && echo "workflow: every gathered output is that of one run"
exit "$failed"
