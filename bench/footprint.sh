#!/bin/bash
# Footprint of hiru.cgi: builds it for the build machine and for each target
# that has a toolchain file under cmake/, linked as by default and with
# STATIC_CGI, beside the minimal C CGI (bench/minimal_cgi.c) built the same
# way, and prints a markdown table of their stripped sizes. The C++ run-time
# column is what libstdc++ and libgcc's unwinder put into hiru.cgi, and of
# that the demangler, summed from the link map over the sections that the
# file holds. Everything stays
# in build-footprint/; run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(arm-linux-gnueabihf aarch64-linux-gnu mips-linux-gnu)
bash scripts/install-packages.sh cmake g++ make "${targets[@]/#/g++-}"
jobs=$(scripts/jobs.sh)

# Bytes of the sections in the link map $2 that came from archive members
# matching $1 and take room in the file (.bss and .tbss take none).
linked_bytes() {
	awk -v from="$1" 'function hex(text,   i, n) {
			n = 0
			for (i = 3; i <= length(text); i++)
				n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
			return n
		}
		/^Linker script and memory map/ { map = 1; next }
		!map { next }
		/^ \.[^ ]+$/ { section = $1; next }
		/^ (\.[^ ]+)? +0x[0-9a-f]+ +0x[0-9a-f]+ / {
			if ($1 ~ /^\./) { section = $1; size = $3; file = $4 }
			else { size = $2; file = $3 }
			if (section ~ /^\.t?bss/) next
			if (file ~ from) sum += hex(size)
		}
		END { print sum + 0 }' "$2"
}

kib() { awk -v b="$1" 'BEGIN { printf "%.1f KiB", b / 1024 }'; }

# Builds hiru.cgi and the minimal C CGI in build-footprint/NAME with the
# given cmake arguments and prints three table cells: hiru.cgi, the minimal
# CGI and the C++ run-time in hiru.cgi with its demangler.
measure() {
	local dir=build-footprint/$1 strip=$2; shift 2
	# The appliance's own paths, as shipped.
	bench/configure.sh "$dir" -DAPPLIANCE_ROOT= \
		-DCMAKE_EXE_LINKER_FLAGS="-Wl,-Map=$PWD/$dir/link.map" "$@"
	# One map per link: both programs are linked afresh, and hiru.cgi's map
	# is kept before the minimal CGI's replaces it.
	rm -f "$dir/history/hiru.cgi" "$dir/bench/minimal_cgi"
	cmake --build "$dir" -j "$jobs" --target hiru >/dev/null
	mv "$dir/link.map" "$dir/hiru.map"
	cmake --build "$dir" -j "$jobs" --target minimal_cgi >/dev/null
	"$strip" -o "$dir/hiru.cgi.stripped" "$dir/history/hiru.cgi"
	"$strip" -o "$dir/minimal_cgi.stripped" "$dir/bench/minimal_cgi"
	local runtime demangler
	runtime=$(linked_bytes 'lib(stdc[+][+]|supc[+][+]|gcc_eh)[.]a[(]' "$dir/hiru.map")
	demangler=$(linked_bytes '[(]cp-demangle[.]o[)]' "$dir/hiru.map")
	printf ' %s | %s | %s (demangler %s) |' "$(kib "$(stat -c %s "$dir/hiru.cgi.stripped")")" \
		"$(kib "$(stat -c %s "$dir/minimal_cgi.stripped")")" "$(kib "$runtime")" "$(kib "$demangler")"
}

echo "| target | hiru.cgi | minimal C CGI | C++ run-time in hiru.cgi" \
	"| hiru.cgi, STATIC_CGI | minimal C CGI, static | C++ run-time in it |"
echo "|---|---:|---:|---:|---:|---:|---:|"
host=$(gcc -dumpmachine)
printf '| %s (build machine) |' "$host"
measure "$host" strip
measure "$host-static" strip -DSTATIC_CGI=ON
echo
for t in "${targets[@]}"; do
	toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-$t.cmake")
	printf '| %s |' "$t"
	measure "$t" "$t-strip" "${toolchain[@]}"
	measure "$t-static" "$t-strip" "${toolchain[@]}" -DSTATIC_CGI=ON
	echo
done
