#!/bin/bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# for a bounded time on its seed corpus, inside the test sandbox so that
# log lines never reach the host's debug queue: the XML reader, and the CGI
# stand-in's parameter parser.
# Usage: run-fuzz.sh [OUTPUT_DIR [SECONDS [TARGET]]]
# TARGET is xml or cgi (both by default; cgi runs half the time then).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
out=${1:-$top/build-fuzz}
seconds=${2:-30}
target=${3:-}
case $target in
''|xml|cgi) ;;
*) echo "run-fuzz.sh: unknown target '$target' (xml or cgi)" >&2; exit 2 ;;
esac

# fuzz NAME SECONDS OPTIONS...: builds one target from the project's own
# targets, in a build folder of its own, and runs it on tests/fuzz/NAME-corpus;
# new inputs go to the output folder, the seeds in the repository stay as
# they are.
fuzz() {
	local name=$1 time=$2 options=("${@:3}") build=$out/build-$1
	mkdir -p "$out/$name-corpus"
	cmake -S "$top" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_FUZZ=ON -DBUILD_TESTING=OFF \
		-DWERROR=ON >"$out/$name-build.log" 2>&1 &&
		cmake --build "$build" -j "$("$top/scripts/jobs.sh")" --target "fuzz_$name" \
			>>"$out/$name-build.log" 2>&1 || {
		tail -40 "$out/$name-build.log"
		echo "fuzz_$name: FAILED to build (log in $out/$name-build.log)" >&2
		exit 1
	}
	if "$top/tests/sandbox.sh" "$build/tests/fuzz/fuzz_$name" -max_total_time="$time" \
		-timeout=10 -rss_limit_mb=2048 "${options[@]}" \
		"$out/$name-corpus" "$here/$name-corpus" >"$out/$name.log" 2>&1; then
		local runs
		runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$out/$name.log" | tail -1)
		echo "fuzz_$name: ${runs:-?} runs, no failure in ${time}s"
	else
		tail -60 "$out/$name.log"
		echo "fuzz_$name: FAILED (log in $out/$name.log)" >&2
		exit 1
	fi
}

if [ "$target" != cgi ]; then
	fuzz xml "$seconds" -max_len=4096 -dict="$here/xml.dict"
fi
if [ "$target" != xml ]; then
	fuzz cgi "$([ -n "$target" ] && echo "$seconds" || echo $((seconds / 2)))" \
		-max_len=70000
fi
