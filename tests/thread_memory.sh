#!/usr/bin/env bash
# thread_memory.sh HITSWEEP PEAK_MEMORY
# Runs hitsweep within --max-memory on more threads than it has cores (all of them pinned to one
# core with taskset) and on every core, on a file of about 4 MB: every run gives the report of
# the one-thread run without a limit, and its peak resident memory (from PEAK_MEMORY, the
# kernel's count) stays within the limit plus 32 MiB. Skipped (status 77) where taskset is
# missing.
set -uo pipefail
hitsweep=$(realpath "$1")
peak_memory=$(realpath "$2")
if ! command -v taskset >/dev/null; then
  echo "taskset is missing: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A core this process may run on: the first of its affinity.
core=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')

# Genome-like: 24 chromosomes, the first ones holding the most hits, both strands, hits gathered
# around loci; records of the spaced and the tab-separated forms. Large groups are what made the
# threads' scratch room pile up in malloc's arenas.
awk 'BEGIN {
  srand(11)
  for (i = 0; i < 100000; i++) {
    c = 1 + int(24 * rand() * rand())
    start = int(rand() * 50000) * 5000 + int(rand() * 3000)
    if (i % 2) printf "q%d_%d\tchr%d\t%s\t%d\t%d\t%.3e\n", i, i % 97, c,
                      (rand() < 0.5 ? "+" : "-"), start, start + 50 + int(rand() * 400), rand()
    else printf "q%d_%d  chr%d %s %d %d %.1f\n", i, i % 89, c, (rand() < 0.5 ? "+" : "-"),
                start, start + 50 + int(rand() * 400), rand() * 100
  }
}' >hits.txt
"$hitsweep" -q hits.txt 10 >want.out 2>want.err || { echo "FAIL: the run without a limit"; exit 1; }

failed=0
runs=0
# check LABEL LIMIT_MIB COMMAND...: the run gives the report within LIMIT_MIB + 32 MiB.
check() {
  local label=$1 limit_mib=$2
  shift 2
  runs=$((runs + 1))
  "$peak_memory" peak "$@" >out 2>err
  local status=$?
  if [ "$status" -ne 0 ] || ! cmp -s out want.out; then
    echo "FAIL: $label: status $status, a different report or messages:"
    head -n 5 err
    failed=1
    return
  fi
  local peak_kib most_kib=$(((limit_mib + 32) * 1024))
  peak_kib=$(cat peak)
  if [ "$peak_kib" -gt "$most_kib" ]; then
    echo "FAIL: $label: peak $peak_kib KiB, more than $most_kib KiB"
    failed=1
  fi
}

for limit in 16 32; do
  for threads in 4 12; do
    check "one core, -t $threads -S ${limit}M" "$limit" \
      taskset -c "$core" "$hitsweep" -q -t "$threads" -S "${limit}M" hits.txt 10
  done
  check "every core, -t 12 -S ${limit}M" "$limit" "$hitsweep" -q -t 12 -S "${limit}M" hits.txt 10
done
check "one core, -t 12 -S 32M, standard input" 32 \
  taskset -c "$core" "$hitsweep" -q -t 12 -S 32M /dev/stdin 10 <hits.txt
[ "$failed" -eq 0 ] && echo "$runs passed, 0 failed"
exit "$failed"
