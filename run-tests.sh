#!/bin/bash
# Builds everything and runs the whole test suite twice: as built, and under
# AddressSanitizer and UndefinedBehaviorSanitizer. Installs what it needs on
# Debian (apt-get, as root or through sudo).
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
jobs=$(nproc)

# Debian packages the build and the tests need.
packages=(cmake g++ make libgtest-dev util-linux lighttpd curl clang libclang-rt-14-dev busybox)

bash scripts/install-packages.sh "${packages[@]}"

# The appliance build: exactly the appliance's paths, no tests.
cmake -S . -B build -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$jobs"

# Test builds point the appliance paths into a scratch root of their own.
run_suite() {
	local dir=$1; shift
	cmake -S . -B "$dir" -DAPPLIANCE_ROOT="$top/$dir/root" "$@" >/dev/null
	cmake --build "$dir" -j "$jobs"
	ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}
run_suite build-test
run_suite build-asan -DSANITIZE=ON

# The fuzz targets (XML reader, CGI parameters), for a bounded time each.
bash tests/fuzz/run-fuzz.sh "$top/build-fuzz" 30
