#!/usr/bin/env bash
# memory_limits.sh HITSWEEP
# Runs hitsweep under a sweep of address-space limits (ulimit -v), on a file of a few MB read as a
# file, through a pipe and gzip-compressed, and gathering the file's shards. Every run must either
# write the whole report with status 0, or end with status 2 and exactly
# "hitsweep: FILE: out of memory" on standard error, with nothing on standard output but a part of
# the report that had already been written. Then,
# with 256 MiB of address space above what the program needs to start, endless zeros, a gzip bomb
# and a sparse file larger than that end with exactly that message and nothing on standard output,
# not with the system killing the run.
set -uo pipefail
hitsweep=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Many small groups, one large one, and records in and out of report form.
awk 'BEGIN {
  srand(7)
  for (i = 0; i < 60000; i++) {
    if (i % 3 == 0) printf "h%d\tbig\t+\t%d\t%d\t%s\n", i, int(rand() * 1e6), int(rand() * 1e6), "1.5"
    else printf "h%d  s%d %s %d %d %.3e\n", i, int(rand() * 20000), (rand() < 0.5 ? "+" : "-"),
                int(rand() * 1e5), int(rand() * 1e5), rand()
  }
}' >hits.txt
gzip -c hits.txt >hits.gz
"$hitsweep" hits.txt 10 >want.out 2>want.err || { echo "FAIL: the run without a limit"; exit 1; }

# The least limit under which the program starts at all (the loader maps the libraries first), up
# to one where the whole run fits.
floor=2000
until (ulimit -v "$floor"; exec "$hitsweep" /dev/null 0) >/dev/null 2>&1; do floor=$((floor + 500)); done
ceiling=$floor
until (ulimit -v "$ceiling"; exec "$hitsweep" hits.txt 10) >/dev/null 2>&1; do
  ceiling=$((ceiling + 2000))
done

failed=0
runs=0
check() {  # label status
  local label=$1 status=$2 name=$3
  runs=$((runs + 1))
  if [ "$status" -eq 0 ]; then
    cmp -s out want.out || { echo "FAIL: $label: status 0 with a different report"; failed=1; }
    return
  fi
  if [ "$status" -ne 2 ] || [ "$(tail -n 1 err)" != "hitsweep: $name: out of memory" ]; then
    echo "FAIL: $label: status $status, standard error:"
    cat err
    failed=1
    return
  fi
  [ "$(grep -c . err)" -le "$(grep -c . want.err)" ] || { echo "FAIL: $label: extra messages"; failed=1; }
  cmp -s out <(head -c "$(stat -c %s out)" want.out) ||
    { echo "FAIL: $label: standard output is not a part of the report"; failed=1; }
}

for kb in $(seq "$floor" 700 $((ceiling + 3000))); do
  (ulimit -v "$kb"; exec "$hitsweep" hits.txt 10) >out 2>err
  check "file, ulimit -v $kb" $? hits.txt
  (ulimit -v "$kb"; exec "$hitsweep" /dev/stdin 10 <hits.txt) >out 2>err
  check "standard input, ulimit -v $kb" $? /dev/stdin
  (ulimit -v "$kb"; cat hits.gz | "$hitsweep" /dev/stdin 10) >out 2>err
  check "gzip through a pipe, ulimit -v $kb" $? /dev/stdin
done
# Inputs larger than the address space: refused with the out-of-memory message alone.
room=$((floor + (256 << 10)))
head -c $((512 << 20)) /dev/zero | gzip -1 >bomb.gz
truncate -s 1G sparse.txt
for input in /dev/zero bomb.gz sparse.txt; do
  runs=$((runs + 1))
  (ulimit -v "$room"; exec "$hitsweep" "$input" 10) >out 2>err
  status=$?
  if [ "$status" -ne 2 ] || [ "$(cat err)" != "hitsweep: $input: out of memory" ] || [ -s out ]; then
    echo "FAIL: $input in $room KiB of address space: status $status, standard error: $(head -3 err)"
    failed=1
  fi
done

# The gather of four shards of the same file: the whole report, or the out-of-memory message
# naming the shard it was reading.
for i in 1 2 3 4; do "$hitsweep" -q --shard $i/4 hits.txt 10 >shard$i.out; done
for kb in $(seq "$floor" 700 $((floor + 8000))); do
  (ulimit -v "$kb"; exec "$hitsweep" --gather shard3.out shard1.out shard4.out shard2.out) >out 2>err
  status=$?
  check "gather, ulimit -v $kb" "$status" "$(tail -n 1 err | sed -n 's/^hitsweep: \(shard[1-4].out\): out of memory$/\1/p')"
done
[ "$failed" -eq 0 ] && echo "$runs passed, 0 failed"
exit "$failed"
