#!/bin/bash
# The staged install tree: cmake --install with DESTDIR into a temporary
# folder of the build must hold exactly hiru.cgi in its cgi-bin folder, the
# utilkel library and header, the log collector, xmlget and the history page;
# the staged CGI must answer, and the header and library must build a program
# of their own.
# Usage: install_tree.sh BUILD_DIR CGI_BIN_DIR LIB_DIR INCLUDE_DIR SBIN_DIR BIN_DIR WEB_DIR CXX [CXXFLAG...]
set -euo pipefail
build=$1 cgi_bin=$2 lib=$3 include=$4 sbin=$5 bin=$6 web=$7 cxx=$8
shift 8
stage=$(mktemp -d "$build/staged.XXXXXX")
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
want=$(printf '%s\n' "usr/$cgi_bin/hiru.cgi" "usr/$include/utilkel.h" \
	"usr/$lib/libutilkel.a" "usr/$sbin/kel-collector" "usr/$bin/xmlget" \
	"usr/$web/history.html" "usr/$web/history.js" "usr/$web/history.css" | sort)
got=$(cd "$stage" && find . -type f | sed 's|^\./||' | sort)
[ "$got" = "$want" ] || fail "staged files differ:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
for x in "usr/$cgi_bin/hiru.cgi" "usr/$sbin/kel-collector" "usr/$bin/xmlget"; do
	[ -x "$stage/$x" ] || fail "$x is not executable"
done

# The staged CGI answers a request (here inside the test's own IPC namespace).
answer=$(env -i REQUEST_METHOD=GET QUERY_STRING=req=2 "$stage/usr/$cgi_bin/hiru.cgi")
want_answer=$(printf 'Content-type: text/xml\r\n\r\n<?xml version="1.0" encoding="UTF-8"?>\n<fo><ret>4092</ret></fo>')
[ "$answer" = "$want_answer" ] || fail "staged hiru.cgi answered: $answer"

# The C++ run-time is linked in; only the C library (or nothing) is loaded.
if readelf -d "$stage/usr/$cgi_bin/hiru.cgi" | grep -q 'NEEDED.*libasan'; then
	echo "sanitizer build: the C++ run-time stays shared"
elif readelf -d "$stage/usr/$cgi_bin/hiru.cgi" | grep -Eq 'NEEDED.*(libstdc\+\+|libgcc_s)'; then
	fail "hiru.cgi loads the shared C++ run-time"
fi

# The header and the library are enough to build against.
cat >"$stage/use.cpp" <<'CPP'
#include <utilkel.h>
int main() { return check_int("-12", 2) == 1 && check_digits("x", 1) == 0 ? 0 : 1; }
CPP
"$cxx" "$@" -I"$stage/usr/$include" "$stage/use.cpp" "$stage/usr/$lib/libutilkel.a" -o "$stage/use"
"$stage/use" || fail "a program built on the staged library failed"
echo "staged tree holds what it should"
