#!/bin/bash
# XML parse throughput side by side: builds bench_xml (Release), runs every
# parser on every document in turn, round after round, and prints the
# medians and their ratios. Installs what it needs on Debian.
# Usage: bench/xml-bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(cmake g++ make libbenchmark-dev libpugixml-dev librapidxml-dev python3)

bash scripts/install-packages.sh "${packages[@]}"

bench/configure.sh build-bench -DBUILD_XML_BENCH=ON
cmake --build build-bench -j "$(scripts/jobs.sh)" --target bench_xml >/dev/null
out=build-bench/bench_xml.json
build-bench/bench/bench_xml --benchmark_out="$out" --benchmark_out_format=json >/dev/null
python3 bench/xml-summary.py "$out"
