#!/bin/bash
# Request cost of hiru.cgi: builds optimised copies (as linked by default,
# and with STATIC_CGI) and the C programs it is held against, lays out a
# 2 KB and a 200 MB history log, and runs bench/request_cost.cpp in a
# private IPC namespace, so that no debug queue of the machine is touched.
# RUNS=N sets the runs per program (1000). Arguments NAME=PATH add further
# builds of hiru.cgi to time beside these (PATH absolute or from the top of
# the tree; built with -DAPPLIANCE_ROOT=<top>/build-bench/root, as these).
# Everything stays in build-bench*; run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh cmake g++ make util-linux
top=$PWD
root=$top/build-bench/root

# Both trees read the history logs under one root.
configure() {
	local dir=$1; shift
	bench/configure.sh "$dir" -DAPPLIANCE_ROOT="$root" "$@"
	cmake --build "$dir" -j "$(scripts/jobs.sh)" --target "${targets[@]}" >/dev/null
}
targets=(hiru minimal_cgi contract_copy request_cost)
configure build-bench
targets=(hiru)
configure build-bench-static -DSTATIC_CGI=ON

logs=$root/hd/data/fo
mkdir -p "$logs"
head -c 2048 /dev/urandom | base64 -w 76 | head -c 2048 >"$logs/small.log"
if [ "$(stat -c %s "$logs/big.log" 2>/dev/null)" != 209715200 ]; then
	head -c 209715200 /dev/urandom >"$logs/big.log"
fi

scripts/namespaces.sh --ipc build-bench/bench/request_cost "$logs" build-bench/bench/minimal_cgi \
	build-bench/bench/contract_copy build-bench/history/hiru.cgi \
	"hiru.cgi (STATIC_CGI)=build-bench-static/history/hiru.cgi" "$@"
