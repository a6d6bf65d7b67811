#!/usr/bin/env bash
# layers_test.sh SRC
# The source is in folders by stage, from the bottom up in the order below; every include of a
# file in a folder names its folder and points to the same stage or one below it, so that no stage
# depends on one above it.
set -euo pipefail
src="$1"
order=(base hits input formats read output cluster scale arrays tool)
declare -A level
for i in "${!order[@]}"; do level[${order[$i]}]=$i; done
bad=0
for file in "$src"/*/*; do
  here=$(basename "$(dirname "$file")")
  [ -n "${level[$here]:-}" ] || { echo "$file: folder '$here' has no level"; bad=1; continue; }
  while IFS= read -r included; do
    there=${included%%/*}
    if [ "$there" = "$included" ] || [ -z "${level[$there]:-}" ]; then
      echo "$file: include \"$included\" names no folder"; bad=1
    elif [ "${level[$there]}" -gt "${level[$here]}" ]; then
      echo "$file: include \"$included\" points up, from $here to $there"; bad=1
    fi
  done < <(sed -n 's/^#include "\(.*\)"/\1/p' "$file")
done
exit $bad
