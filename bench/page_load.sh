#!/bin/bash
# The history page on long logs: builds an optimised hiru.cgi, then runs
# bench/page_load.py in private IPC, PID and mount namespaces (so that no
# debug queue of the machine is touched and nothing outlives the run), which
# serves history logs of 1, 10, 50 and 200 MB with lighttpd and drives
# headless chromium. RUNS=N sets the timed runs per size (5); SIZES="1 10"
# the sizes in MB. Everything stays in build-bench-page/; run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh cmake g++ make util-linux lighttpd chromium chromium-driver \
	python3-selenium
dir=build-bench-page
bench/configure.sh "$dir"
cmake --build "$dir" -j "$(scripts/jobs.sh)" --target hiru >/dev/null
exec scripts/namespaces.sh --ipc --pid --fork --mount-proc --kill-child /usr/bin/python3 \
	bench/page_load.py "$dir" "$PWD/$dir/root" "${RUNS:-5}" ${SIZES:-1 10 50 200}
