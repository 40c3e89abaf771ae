#!/bin/bash
# Builds everything and runs the whole test suite twice: as built, and under
# AddressSanitizer and UndefinedBehaviorSanitizer; meanwhile, for each of the
# three target processors, builds it and runs it under emulation. Warnings
# are errors in every build. Installs what it needs on Debian (apt-get, as
# root or through sudo).
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
jobs=$(nproc)

# Debian packages the build and the tests need (pkg-config: a program links
# the staged module through it).
packages=(cmake g++ make libgtest-dev util-linux lighttpd curl clang libclang-rt-14-dev pkg-config)
# The appliances' processors: cross compilers, qemu-user, GoogleTest's sources.
targets=(arm-linux-gnueabihf aarch64-linux-gnu mips-linux-gnu)
packages+=("${targets[@]/#/g++-}" qemu-user googletest)

bash scripts/install-packages.sh "${packages[@]}"

# Each target in the background, in a process group of its own that is
# stopped if this script ends first (tests/cross/run-cross.sh).
cross_pids=()
stop_cross() {
	for pid in "${cross_pids[@]}"; do
		kill -TERM -- "-$pid" 2>/dev/null || true
	done
}
trap stop_cross EXIT
set -m
for t in "${targets[@]}"; do
	JOBS=$((jobs / 2 + 1)) bash tests/cross/run-cross.sh "$t" </dev/null &
	cross_pids+=($!)
done
set +m

# The appliance build: exactly the appliance's paths, no tests.
cmake -S . -B build -DBUILD_TESTING=OFF -DWERROR=ON >/dev/null
cmake --build build -j "$jobs"

# Test builds point the appliance paths into a scratch root of their own.
run_suite() {
	local dir=$1; shift
	cmake -S . -B "$dir" -DAPPLIANCE_ROOT="$top/$dir/root" -DWERROR=ON "$@" >/dev/null
	cmake --build "$dir" -j "$jobs"
	ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}
run_suite build-test
run_suite build-asan -DSANITIZE=ON

# The fuzz targets (XML reader, CGI parameters), for a bounded time each.
bash tests/fuzz/run-fuzz.sh "$top/build-fuzz" 30

# The targets' runs; each has said how it went.
failed=0
for i in "${!targets[@]}"; do
	wait "${cross_pids[$i]}" || failed=1
done
cross_pids=()
if [ $failed != 0 ]; then
	echo "run-tests: a target's run failed" >&2
	exit 1
fi
