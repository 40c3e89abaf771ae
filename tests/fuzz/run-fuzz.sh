#!/bin/bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# for a bounded time on its seed corpus, inside the test sandbox so that
# log lines never reach the host's debug queue: the XML reader, and the CGI
# stand-in's parameter parser.
# Usage: run-fuzz.sh [OUTPUT_DIR [SECONDS]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
out=${1:-$top/build-fuzz}
seconds=${2:-30}

# fuzz NAME SECONDS OPTIONS... -- SOURCES...: builds and runs one target on
# tests/fuzz/NAME-corpus; new inputs go to the output folder, the seeds in
# the repository stay as they are.
fuzz() {
	local name=$1 time=$2 options=() sources=()
	shift 2
	while [ "$1" != -- ]; do options+=("$1"); shift; done
	shift
	sources=("$@")
	mkdir -p "$out/$name-corpus"
	clang++ -std=c++17 -g -O1 -Wall -Wextra -Werror \
		-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
		-DAPPLIANCE_ROOT='""' -I"$top/util" -I"$top/standins/cgi" \
		"$here/fuzz_$name.cpp" "${sources[@]}" \
		-o "$out/fuzz_$name"
	if "$top/tests/sandbox.sh" "$out/fuzz_$name" -max_total_time="$time" \
		-timeout=10 -rss_limit_mb=2048 "${options[@]}" \
		"$out/$name-corpus" "$here/$name-corpus" >"$out/$name.log" 2>&1; then
		grep -E '^Done|^#[0-9]+.*DONE' "$out/$name.log" | tail -1
		echo "fuzz_$name: no failure in ${time}s"
	else
		tail -60 "$out/$name.log"
		echo "fuzz_$name: FAILED (log in $out/$name.log)" >&2
		exit 1
	fi
}

fuzz xml "$seconds" -max_len=4096 -dict="$here/xml.dict" -- \
	"$top/util/xml.cpp" "$top/util/text.cpp" "$top/util/debuglog.cpp"
fuzz cgi $((seconds / 2)) -max_len=70000 -- "$top/standins/cgi/mirelo_cgi.cpp"
