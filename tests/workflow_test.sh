#!/usr/bin/env bash
# workflow_test.sh HITSWEEP SOURCE_DIR
# Runs the example workflow (examples/workflow/Snakefile) on local cores, scattering a file of
# many sequences over shards and gathering them, and checks that what it writes is byte for byte
# what one run of hitsweep writes, in every format, with and without a memory limit per shard, and
# that no shard output is left behind. Skipped (77) where Snakemake is not installed.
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

run_workflow() {  # NAME SETTINGS...
  local name=$1
  shift
  snakemake -s "$source/examples/workflow/Snakefile" --directory "$work/$name" --cores 2 --quiet \
    --config hits="$work/hits.txt.gz" hitsweep="$hitsweep" out=out "$@" >"$work/$name.log" 2>&1 || {
    local status=$?
    cat "$work/$name.log"
    fail "$name: snakemake exited with status $status"
    return
  }
  [ -z "$(ls -A "$work/$name/shards" 2>/dev/null)" ] || fail "$name: shard outputs left behind"
}

for format in report tsv clusters; do
  "$hitsweep" -q -f "$format" "$work/hits.txt.gz" 25 >"$work/one.$format"
  run_workflow "$format" distance=25 shards=5 format="$format"
  cmp "$work/one.$format" "$work/$format/out" || fail "$format: the gathered output differs from one run"
done
run_workflow limited distance=25 shards=3 format=tsv max_memory=16M threads=2
cmp "$work/one.tsv" "$work/limited/out" || fail "limited: the gathered output differs from one run"

[ "$failed" -eq 0 ] && echo "workflow: every gathered output is that of one run"
exit "$failed"
