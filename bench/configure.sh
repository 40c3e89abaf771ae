#!/bin/bash
# The benchmarks' one configure step: configures DIR as an optimised
# benchmark tree with every option of the build given explicitly, so that
# nothing stays in DIR's cache from an earlier configure by another
# benchmark script. Options after DIR are passed on after the defaults and
# so override them.
#   bench/configure.sh DIR [CMAKE-OPTION...]
# The appliance paths lie under DIR/root by default, so that a benchmark
# reads and writes nothing of the machine's /hd or /tmp.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 DIR [CMAKE-OPTION...]" >&2; exit 2; }
cd "$(dirname "$0")/.."
dir=$1
shift
cmake -S . -B "$dir" \
	-DCMAKE_BUILD_TYPE=Release \
	-DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= -DCMAKE_EXE_LINKER_FLAGS= \
	-DAPPLIANCE_ROOT="$(realpath -m "$dir")/root" \
	-DBUILD_TESTING=OFF -DBUILD_BENCH=ON -DBUILD_XML_BENCH=OFF \
	-DSTATIC_CGI=OFF -DSANITIZE=OFF -DWERROR=OFF \
	"$@" >/dev/null
