#!/bin/bash
# Builds an optimised tree and runs the event notification benchmark in
# private IPC, PID and mount namespaces (keys 300-302 and the process table
# are its own). Needs procps for pgrep.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh cmake g++ make procps util-linux
bench/configure.sh build-bench
cmake --build build-bench -j "$(scripts/jobs.sh)" --target bench_events tamblo >/dev/null
exec scripts/namespaces.sh --ipc --pid --fork --mount-proc --kill-child \
	build-bench/bench/bench_events
