#!/bin/bash
# Burst benchmark of the log collector: builds an optimised tree and, with
# the system's default queue capacity and with the collector's default,
# runs bench/collector_burst.cpp in private IPC, PID and mount namespaces
# whose own queue limit (kernel.msgmnb) the script sets to that capacity,
# so that the collector gets it without privilege and the machine's limit
# and queues stay untouched. LOOPS (32), SECONDS_PER_RUN (8) and RUNS (3)
# as environment variables.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh cmake g++ make util-linux
loops=${LOOPS:-32}
seconds=${SECONDS_PER_RUN:-8}
runs=${RUNS:-3}
bench/configure.sh build-bench
cmake --build build-bench -j "$(scripts/jobs.sh)" --target collector_burst kel-collector hiru >/dev/null
# The collector's default capacity, from its help.
raised=$(build-bench/tools/kel-collector --help | sed -n 's/.*(default \([0-9]*\), .*/\1/p')
for limit in 16384 "$raised"; do
	lost=()
	for run in $(seq "$runs"); do
		line=$(scripts/namespaces.sh --ipc --pid --fork --mount-proc --kill-child \
			bash -c 'echo "$1" >/proc/sys/kernel/msgmnb && exec "${@:2}"' _ \
			"$limit" build-bench/bench/collector_burst build-bench/tools/kel-collector \
			build-bench/history/hiru.cgi "$loops" "$seconds" "$PWD/build-bench/burst-$run.log" \
			"$limit")
		echo "$line"
		lost+=("${line##* }")
	done
	median=$(printf '%s\n' "${lost[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
	echo "== capacity $limit bytes: median lost $median of $runs runs"
done
