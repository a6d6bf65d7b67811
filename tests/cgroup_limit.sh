#!/usr/bin/env bash
# cgroup_limit.sh HITSWEEP [run|skip]
# Runs hitsweep in a memory cgroup of 256 MiB (made here, v2 or v1; the test is skipped, status
# 77, where none can be made): endless zeros, a gzip bomb and a sparse file larger than the limit
# end with "hitsweep: FILE: out of memory" and status 2 before the cgroup's limit is reached, and
# a file that fits gives its report. Then, in a cgroup of 96 MiB, a run within --max-memory 64M
# on a file of 100 MB gives the report of the run without a limit (unless the second argument is
# skip).
set -uo pipefail
hitsweep=$(realpath "$1")
work=$(mktemp -d)
group=""
cleanup() {
  [ -n "$group" ] && rmdir "$group" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
limit=$((256 << 20))
if [ -w /sys/fs/cgroup/cgroup.subtree_control ] && grep -qw memory /sys/fs/cgroup/cgroup.controllers 2>/dev/null; then
  group=/sys/fs/cgroup/hitsweep-test-$$
  mkdir "$group" 2>/dev/null && echo "$limit" >"$group/memory.max" 2>/dev/null || group=""
fi
if [ -z "$group" ] && [ -d /sys/fs/cgroup/memory ]; then
  group=/sys/fs/cgroup/memory/hitsweep-test-$$
  mkdir "$group" 2>/dev/null && echo "$limit" >"$group/memory.limit_in_bytes" 2>/dev/null || group=""
fi
if [ -z "$group" ]; then
  echo "no memory cgroup can be made here: skipped"
  exit 77
fi
cd "$work"
head -c $((limit * 2)) /dev/zero | gzip -1 >bomb.gz
truncate -s $((limit * 4)) sparse.txt
printf 'a s + 1 5 1\nb s + 3 9 2\n' >small.txt

failed=0
runs=0
# Runs hitsweep in the cgroup, with the output to files.
run_limited() {
  bash -c 'echo $$ > "$1/cgroup.procs" && shift && exec "$@"' _ "$group" "$hitsweep" "$@" >out 2>err
}
expect() {  # label status stderr [stdout]
  runs=$((runs + 1))
  if [ "$2" != "$status" ] || [ "$3" != "$(cat err)" ] || [ "${4:-}" != "$(cat out)" ]; then
    echo "FAIL: $1: status $status, standard error: $(cat err)"
    failed=1
  fi
}
run_limited /dev/zero 10
status=$?
expect "endless zeros" 2 "hitsweep: /dev/zero: out of memory"
run_limited bomb.gz 10
status=$?
expect "a gzip bomb" 2 "hitsweep: bomb.gz: out of memory"
run_limited sparse.txt 10
status=$?
expect "a sparse file larger than the limit" 2 "hitsweep: sparse.txt: out of memory"
run_limited -q -f clusters small.txt 10
status=$?
expect "a file that fits" 0 "" "$(printf '1\ts\t+\t1\t9\t2\t1\t2')"

# The limit's promise: SIZE and 32 MiB more.
if [ "${2:-run}" = skip ]; then
  [ "$failed" -eq 0 ] && echo "$runs passed, 0 failed"
  exit "$failed"
fi
if [ -f "$group/memory.max" ]; then
  echo $((96 << 20)) >"$group/memory.max"
else
  echo $((96 << 20)) >"$group/memory.limit_in_bytes"
fi
awk 'BEGIN { srand(5); for (i = 0; i < 2000000; i++) { b = int(rand() * 5e6)
  printf "hit%d s%d %s %d %d %.3f\n", i, int(rand() * 40), (rand() < 0.5 ? "+" : "-"), b, b + 200, rand() } }' >large.txt
"$hitsweep" -f tsv large.txt 50 >want.out 2>want.err
run_limited -S 64M -f tsv large.txt 50
status=$?
runs=$((runs + 1))
if [ "$status" -ne 0 ] || ! cmp -s out want.out || ! cmp -s err want.err; then
  echo "FAIL: within --max-memory 64M in 96 MiB: status $status, standard error: $(head -3 err)"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "$runs passed, 0 failed"
exit "$failed"
