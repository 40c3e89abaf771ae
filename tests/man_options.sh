#!/bin/bash
# A program's manual page says what its --help says: the same options, each
# way round (the page may name -h and --help where the help text does not
# name itself), and the same exit statuses. The page is read as roff source:
# "\-" is a minus, font changes and zero-width marks are dropped.
# Usage: man_options.sh PROGRAM PAGE
set -euo pipefail
program=$1 page=$2
fail() { echo "FAIL: $page: $*"; exit 1; }

# Option names (-x, --name) standing as words of a text.
options() { grep -oE '(^|[][[:space:](,"|/=])--?[A-Za-z][-A-Za-z]*' | sed 's/^[^-]*//' | sort -u; }
# The statuses of the help's "Exit status: 0 what, 1 what, ..." sentence.
help_statuses() {
	tr '\n' ' ' | sed -n 's/.*Exit status: \(.*\)/\1/p' |
		grep -oE '(^|, )[0-9]+ ' | grep -oE '[0-9]+' | sort -u
}
# The numbers that the page's EXIT STATUS section tags.
page_statuses() {
	sed -n '/^\.SH "*EXIT STATUS/,/^\.SH/p' | sed -n '/^\.TP/{n;p}' | grep -xE '[0-9]+' | sort -u
}

help=$("$program" --help)
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\&//g' "$page")
missing=$(comm -23 <(options <<<"$help") <(options <<<"$text"))
[ -z "$missing" ] || fail "options of --help missing from the page:" $missing
extra=$(comm -13 <(options <<<"$help") <(options <<<"$text") | grep -vxE -- '-h|--help' || true)
[ -z "$extra" ] || fail "options on the page that --help does not name:" $extra
[ "$(help_statuses <<<"$help")" = "$(page_statuses <<<"$text")" ] ||
	fail "exit statuses differ: --help says" $(help_statuses <<<"$help") \
		"and the page" $(page_statuses <<<"$text")
echo "$page: options $(options <<<"$help" | tr '\n' ' ')and exit statuses as in --help"
