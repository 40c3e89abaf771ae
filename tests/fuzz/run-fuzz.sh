#!/bin/bash
# Builds the XML reader's fuzz target with clang (libFuzzer, ASan, UBSan)
# and runs it for a bounded time on the seed corpus, inside the test
# sandbox so that its log lines never reach the host's debug queue.
# Usage: run-fuzz.sh [OUTPUT_DIR [SECONDS]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
out=${1:-$top/build-fuzz}
seconds=${2:-30}

mkdir -p "$out/corpus"
clang++ -std=c++17 -g -O1 -Wall -Wextra -Werror \
	-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
	-I"$top/util" "$here/fuzz_xml.cpp" \
	"$top/util/xml.cpp" "$top/util/text.cpp" "$top/util/debuglog.cpp" \
	-o "$out/fuzz_xml"

# New inputs go to the output folder; the seeds in the repository stay.
if "$top/tests/sandbox.sh" "$out/fuzz_xml" -max_total_time="$seconds" \
	-max_len=4096 -timeout=10 -rss_limit_mb=2048 -dict="$here/xml.dict" \
	"$out/corpus" "$here/xml-corpus" >"$out/fuzz.log" 2>&1; then
	grep -E '^Done|^#[0-9]+.*DONE' "$out/fuzz.log" | tail -1
	echo "fuzz_xml: no failure in ${seconds}s"
else
	tail -60 "$out/fuzz.log"
	echo "fuzz_xml: FAILED (log in $out/fuzz.log)" >&2
	exit 1
fi
