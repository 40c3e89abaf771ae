#!/bin/bash
# Builds everything and runs the whole test suite twice: as built, and under
# AddressSanitizer and UndefinedBehaviorSanitizer. Installs what it needs on
# Debian (apt-get, as root or through sudo).
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
jobs=$(nproc)

# Debian packages the build and the tests need.
packages=(cmake g++ make libgtest-dev util-linux lighttpd curl clang libclang-rt-14-dev)

install_missing() {
	local missing=()
	for p in "$@"; do
		dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
	done
	[ ${#missing[@]} -eq 0 ] && return 0
	local sudo=
	if [ "$(id -u)" != 0 ]; then
		if command -v sudo >/dev/null; then sudo=sudo; else
			echo "please install: ${missing[*]}" >&2; exit 1
		fi
	fi
	$sudo apt-get update -qq
	DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}
install_missing "${packages[@]}"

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
