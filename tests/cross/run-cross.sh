#!/bin/bash
# Builds the module, hiru.cgi, the tools and the test suites for one target
# processor (cmake/toolchain-TRIPLET.cmake) and runs the suites under
# qemu-user, each test in the sandbox as on the host. Tests labelled
# no-emulation are left out and named with their reason. The whole output
# goes to BUILD_DIR/cross.log; the last line sums the run up.
# Usage: run-cross.sh TRIPLET [BUILD_DIR]   (JOBS: parallel jobs, default all cores)
set -euo pipefail
triplet=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
dir=${2:-$top/build-$triplet}
jobs=${JOBS:-$(nproc)}
toolchain=$top/cmake/toolchain-$triplet.cmake
if [ ! -f "$toolchain" ]; then
	echo "cross $triplet: no toolchain file cmake/toolchain-$triplet.cmake" >&2
	exit 2
fi

bash "$top/scripts/install-packages.sh" cmake make "g++-$triplet" qemu-user googletest \
	util-linux lighttpd curl

mkdir -p "$dir"
log=$dir/cross.log
failed() {
	tail -n 80 "$log"
	echo "cross $triplet: FAILED in $1 (log in $log)" >&2
	exit 1
}
{
	cmake -S "$top" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
		-DAPPLIANCE_ROOT="$dir/root" -DWERROR=ON
} >"$log" 2>&1 || failed configuring
cmake --build "$dir" -j "$jobs" >>"$log" 2>&1 || failed building
ctest --test-dir "$dir" -LE no-emulation -j "$jobs" --output-on-failure >>"$log" 2>&1 ||
	failed testing

# Before ctest -N, which writes the log of the tests' output anew.
skipped=$("$top/scripts/skipped-tests.sh" "$log" "$dir")
ran=$(ctest --test-dir "$dir" -N -LE no-emulation | sed -n 's/^Total Tests: //p')
left=$(ctest --test-dir "$dir" -N -L no-emulation | sed -n 's/^Total Tests: //p')
while IFS= read -r line; do
	echo "cross $triplet: left out $line"
done <"$dir/no-emulation.txt"
[ -z "$skipped" ] || echo "$skipped"
echo "cross $triplet: $((ran - $(grep -c . <<<"$skipped"))) tests passed, $left left out"
