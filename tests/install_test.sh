#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR VERSION
# Installs hitsweep into a temporary prefix, runs the installed binary on the example, renders
# the installed man page with every groff warning on, checks that the report printed in the man
# page is the binary's own output and that every option of the help text is in the man page.
set -euo pipefail
build=$1 source=$2 version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
page=$prefix/share/man/man1/hitsweep.1
[ -x "$prefix/bin/hitsweep" ] || fail "no $prefix/bin/hitsweep"
[ -f "$page" ] || fail "no $page"

"$prefix/bin/hitsweep" "$source/examples/hits.txt" 10 >"$prefix/out" 2>"$prefix/err" ||
  fail "installed binary exited with $?"
diff -u "$source/tests/fixtures/worked.out" "$prefix/out" || fail "installed binary's report"
diff -u "$source/tests/fixtures/worked.err" "$prefix/err" || fail "installed binary's progress"

groff -ww -z -man "$page" 2>"$prefix/groff" || fail "groff exited with $?"
if [ -s "$prefix/groff" ]; then
  cat "$prefix/groff"
  fail "groff warnings"
fi
grep -q "^\.TH HITSWEEP 1 .*\"hitsweep $version\"" "$page" || fail "version $version not in the footer"

# The report between the markers, with roff's escaped minus turned back into a plain one.
sed -n '/^\.\\" report-begin/,/^\.\\" report-end/p' "$page" | sed '1d;$d' | sed 's/\\-/-/g' \
  >"$prefix/page-report"
diff -u "$prefix/page-report" "$prefix/out" || fail "the man page's example differs from the report"

# The man page's recipes are those of docs/recipes.md, which the end-to-end suite runs: each block
# after a `.\" recipe: NAME` comment, its roff escapes undone, is that file's block of that name.
recipes=0
for name in $(sed -n 's/^\.\\" recipe: //p' "$page"); do
  recipes=$((recipes + 1))
  awk -v n="$name" '$0 == ".\\\" recipe: " n { f = 1; next } f && /^\.fi/ { exit } f' "$page" |
    sed 's/\\-/-/g; s/\\e/\\/g' >"$prefix/page-recipe"
  awk -v n="$name" '$0 == "<!-- recipe: " n " -->" { f = 1; next } f && /^```sh/ { g = 1; next }
    g && /^```/ { exit } g' "$source/docs/recipes.md" >"$prefix/docs-recipe"
  diff -u "$prefix/docs-recipe" "$prefix/page-recipe" || fail "recipe $name differs from docs/recipes.md"
done
# The formats that had recipes are read with -i now: the man page has none left.
[ "$recipes" -eq 0 ] || fail "$recipes recipes in the man page, not 0"

# Every option of the help text is in the man page too.
"$prefix/bin/hitsweep" --help >"$prefix/help" || fail "--help exited with $?"
groff -Tascii -man "$page" 2>/dev/null | sed 's/.\x08//g' >"$prefix/page.txt"
options=$(grep -E '^  +-' "$prefix/help" | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
[ -n "$options" ] || fail "no options found in the help text"
for option in $options; do
  grep -qe "$option" "$prefix/page.txt" || fail "option $option of the help text is not in the man page"
done

[ "$failed" -eq 0 ] && echo "1 passed, 0 failed"
exit "$failed"
