#!/bin/bash
# The two commands, run-tests.sh and run-demo.sh, from a copy of the checkout
# at a path with a space, a quote and an "@" in a temporary folder of the
# build (mode 0700, as a home folder is):
#   help      --help and unknown options answer before any work
#   badpath   a checkout path that CMake cannot take is refused before any work
#   lock      a second run in one checkout says so and exits before any work
#   demo      the demo called by a relative path from another folder serves,
#             as nobody when run as root, with the debug queue's capacity;
#             started in the background from a script, SIGINT stops it
# "Before any work" means that none of the programs that the work starts
# (apt-get, dpkg, cmake, unshare) has been called: stand-ins for them, first
# in PATH, leave a mark.
# Usage: scripts.sh CASE SOURCE_DIR BUILD_DIR
set -euo pipefail
case=$1 source=$2 build=$3
work=$(mktemp -d "$build/scripts.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# copy_checkout FOLDER: the checkout's files without its builds, in FOLDER.
copy_checkout() {
	mkdir -p "$1"
	(cd "$source" && tar --exclude='./build*' --exclude=./.git -cf - .) | (cd "$1" && tar -xf -)
}

mark=$work/called
mkdir "$work/stand-ins"
for tool in apt-get dpkg cmake unshare; do
	printf '#!/bin/sh\necho %s "$@" >>"%s"\nexit 1\n' "$tool" "$mark" >"$work/stand-ins/$tool"
	chmod +x "$work/stand-ins/$tool"
done
# run_idle NAME SCRIPT ARG...: runs SCRIPT with the stand-ins first in PATH;
# its exit status in status, its output in $work/NAME.out and .err.
run_idle() {
	local name=$1
	shift
	status=0
	PATH=$work/stand-ins:$PATH timeout 20 "$@" >"$work/$name.out" 2>"$work/$name.err" ||
		status=$?
}
no_work_began() {
	[ ! -e "$mark" ] || fail "$1 began work: $(cat "$mark")"
	[ -z "$(find "$checkout" -name 'build*' -newer "$work/stand-ins" -print -quit)" ] ||
		fail "$1 made a build folder"
}

checkout="$work/a b'c@d/hiru"
case $case in
help)
	copy_checkout "$checkout"
	for script in run-tests.sh run-demo.sh; do
		run_idle help "$checkout/$script" --help
		[ "$status" = 0 ] || fail "$script --help: exit status $status"
		grep -q "^usage: ./$script" "$work/help.out" || fail "$script --help printed no usage"
		for bad in --bogus -x; do
			run_idle bad "$checkout/$script" "$bad"
			[ "$status" = 2 ] || fail "$script $bad: exit status $status, not 2"
			grep -q "unknown option: $bad" "$work/bad.err" || fail "$script $bad: $(cat "$work/bad.err")"
		done
		no_work_began "$script"
	done
	;;
badpath)
	for c in ';' '"' '#' '\'; do
		checkout="$work/a${c}b/hiru"
		copy_checkout "$checkout"
		for script in run-tests.sh run-demo.sh; do
			run_idle bad "$checkout/$script"
			[ "$status" = 2 ] || fail "$script in $checkout: exit status $status, not 2"
			grep -Fq "holds \"$c\", which CMake cannot take" "$work/bad.err" ||
				fail "$script in $checkout: $(cat "$work/bad.err")"
			no_work_began "$script in $checkout"
		done
	done
	;;
lock)
	copy_checkout "$checkout"
	for pair in run-tests.sh:build-logs run-demo.sh:build-demo; do
		script=${pair%%:*} folder=$checkout/${pair#*:}
		mkdir -p "$folder"
		exec {held}<>"$folder/run.lock"
		flock -n "$held"
		echo 4242 >"$folder/run.lock"
		run_idle second "$checkout/$script"
		exec {held}>&-
		[ "$status" = 1 ] || fail "$script beside another run: exit status $status, not 1"
		grep -q "another run is going on in this checkout (pid 4242)" "$work/second.err" ||
			fail "$script beside another run: $(cat "$work/second.err")"
		[ ! -e "$mark" ] || fail "$script beside another run began work: $(cat "$mark")"
	done
	;;
demo)
	copy_checkout "$checkout"
	cd "$work/a b'c@d"
	export JOBS=2
	./hiru/run-demo.sh --once >"$work/once.out" 2>&1 ||
		fail "./hiru/run-demo.sh --once from its parent folder: $(cat "$work/once.out")"
	grep -q '^HTTP/1.1 200 OK' "$work/once.out" || fail "no answer: $(cat "$work/once.out")"
	! grep -q 'cannot give debug queue' "$work/once.out" ||
		fail "the debug queue lacks its capacity: $(cat "$work/once.out")"
	if setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
		grep -q '^== lighttpd and hiru.cgi run as nobody$' "$work/once.out" ||
			fail "not run as nobody from a folder of mode 0700: $(grep '^== lighttpd' "$work/once.out")"
	fi
	# A script's background job starts with SIGINT ignored.
	bash -c './hiru/run-demo.sh >"$1" 2>&1 & echo $! >"$2"; wait' _ \
		"$work/serve.out" "$work/serve.pid" &
	starter=$!
	for _ in $(seq 300); do
		grep -q '^== serving until' "$work/serve.out" 2>/dev/null && break
		sleep 0.1
	done
	grep -q '^== serving until' "$work/serve.out" || fail "the demo did not serve: $(cat "$work/serve.out")"
	kill -INT "$(cat "$work/serve.pid")"
	for _ in $(seq 100); do
		kill -0 "$starter" 2>/dev/null || break
		sleep 0.1
	done
	if kill -0 "$starter" 2>/dev/null; then
		kill -TERM "$(cat "$work/serve.pid")"
		wait "$starter" || true
		fail "SIGINT did not stop the demo started in the background"
	fi
	grep -q '^== stopped lighttpd and the collector' "$work/serve.out" ||
		fail "the demo did not stop its servers: $(tail -5 "$work/serve.out")"
	;;
*)
	fail "no case $case"
	;;
esac
echo "scripts $case: as they should"
