#!/bin/bash
# The test command: checks the sandbox, installs what the tests need, then
# runs every phase side by side (the appliance build, the manual pages' lint,
# the suite, the suite under the sanitizers, each fuzz target, the suite on
# each target processor under emulation), each with its output in
# build-logs/<phase>.log, and ends with one summary that names every test
# skipped, with its reason. Exits 1 when any phase failed. JOBS=N sets the
# job count of each build and test run (nproc). One run at a time in a
# checkout. ./run-tests.sh --help tells the usage.
set -uo pipefail

usage() {
	cat <<'EOF'
usage: ./run-tests.sh
  Checks the sandbox, installs the missing packages, builds and runs every
  phase; their logs go to build-logs/. JOBS=N sets the job count (nproc).
  Stop it with Ctrl-C or kill (SIGTERM, SIGINT, SIGHUP); nothing stays running.
EOF
}
case ${1:-} in
'') ;;
-h|--help) usage; exit 0 ;;
*)
	echo "run-tests.sh: unknown option: $1" >&2
	usage >&2
	exit 2
	;;
esac

source "$(dirname -- "$0")/scripts/checkout.sh" || exit 1
enter_checkout "$0" "$@"
logs=$top/build-logs
take_lock "$logs"
jobs=$(scripts/jobs.sh)

# ---- Packages: need WHAT-FOR PACKAGE... -----------------------------------
packages=()
reasons=()
need() {
	reasons+=("$1 (${*:2})")
	packages+=("${@:2}")
}
need "the builds" cmake g++ make
need "the suites" libgtest-dev
need "the sandbox" util-linux
need "the end-to-end test" lighttpd curl
need "the log collector's system-log test" busybox
need "the fuzz targets" clang
need "linking a program against the staged module" pkg-config
need "the manual pages' lint" mandoc
need "the history page in a real browser" chromium chromium-driver python3-selenium
# The appliances' processors: cross compilers, qemu-user, GoogleTest's sources.
targets=(arm-linux-gnueabihf aarch64-linux-gnu mips-linux-gnu)
need "the target processors" "${targets[@]/#/g++-}" qemu-user googletest
need "the booted appliances" qemu-system-arm qemu-system-mips e2fsprogs cpio kmod
need "the MIPS appliance's kernel and busybox, built from source" linux-source-6.1 flex bison bc \
	libssl-dev libelf-dev dpkg-dev

install_packages() {
	local list
	list=$(printf '%s, ' "${reasons[@]}")
	echo "== packages, where missing, for ${list%, }"
	: >"$logs/packages.log"
	bash scripts/install-packages.sh --log "$logs/packages.log" "${packages[@]}" || return
	# libFuzzer's run-time comes with the installed clang's version.
	local clang_major
	clang_major=$(clang -dumpversion | cut -d. -f1) || return
	echo "== packages: libFuzzer's run-time for clang $clang_major (libclang-rt-$clang_major-dev)"
	bash scripts/install-packages.sh --log "$logs/packages.log" "libclang-rt-$clang_major-dev"
}

# ---- Phases ----------------------------------------------------------------
# phase NAME WHAT COMMAND...: announces the phase and runs COMMAND in the
# background, in a process group of its own, its output in
# build-logs/NAME.log. finish_phases waits for them all.
set -m
declare -A phase_pid=() phase_result=() phase_start=()
phase_names=()

phase() {
	local name=$1 what=$2
	shift 2
	phase_names+=("$name")
	phase_start[$name]=$SECONDS
	echo "== $name: $what (log: build-logs/$name.log)"
	"$@" </dev/null >"$logs/$name.log" 2>&1 &
	phase_pid[$name]=$!
}

# The phase's line for the summary: the test counts of ctest, the fuzz
# target's result or a booted guest's checks, if its log has them.
phase_counts() {
	local counts skipped
	counts=$(grep -E 'tests passed, [0-9]+ tests failed out of|^fuzz_[a-z]+: |^cross [a-z0-9_-]+: [0-9]+ tests passed|^guest [a-z0-9_-]+: [0-9]+ checks passed' "$logs/$1.log" | tail -1)
	skipped=$(grep -c '^skipped ' "$logs/$1.log")
	[ "$skipped" = 0 ] || counts+=", $skipped skipped"
	echo "$counts"
}

finish_phases() {
	local pid name status
	while [ ${#phase_result[@]} -lt ${#phase_names[@]} ]; do
		pid=
		wait -n -p pid
		status=$?
		[ -n "$pid" ] || break  # no phase left to wait for
		for name in "${phase_names[@]}"; do
			[ "${phase_pid[$name]}" = "$pid" ] || continue
			phase_result[$name]=$status
			if [ "$status" = 0 ]; then
				echo "== $name: passed in $((SECONDS - phase_start[$name])) s"
			else
				echo "== $name: FAILED (exit status $status); the end of build-logs/$name.log:"
				tail -n 40 "$logs/$name.log" | sed 's/^/   | /'
			fi
		done
	done
}

# Ctrl-C or a stop signal ends every phase still running, with its children:
# SIGTERM to each phase's process group, then SIGKILL to what is left of it
# after a few seconds (a test under qemu-user that a SIGTERM reached at the
# wrong moment can hang there).
stop_phases() {
	local name left=()
	for name in "${phase_names[@]}"; do
		[ -z "${phase_result[$name]:-}" ] && kill -TERM -- "-${phase_pid[$name]}" 2>/dev/null &&
			left+=("${phase_pid[$name]}")
	done
	local group alive
	for _ in $(seq 50); do
		alive=()
		for group in "${left[@]}"; do
			kill -0 -- "-$group" 2>/dev/null && alive+=("$group")
		done
		left=("${alive[@]}")
		[ ${#left[@]} -gt 0 ] || break
		sleep 0.1
	done
	for group in "${left[@]}"; do
		kill -KILL -- "-$group" 2>/dev/null
	done
	echo "== stopped"
	exit 130
}
trap stop_phases INT TERM HUP

summary() {
	local name failed=0
	echo
	echo "== summary"
	for name in "${phase_names[@]}"; do
		if [ "${phase_result[$name]:-lost}" = 0 ]; then
			printf '  passed  %-26s %s\n' "$name" "$(phase_counts "$name")"
		else
			printf '  FAILED  %-26s %s (log: build-logs/%s.log)\n' "$name" \
				"$(phase_counts "$name")" "$name"
			failed=1
		fi
	done
	# What the emulated runs leave out, what each phase skipped, and why.
	grep -h '^cross [a-z0-9_-]*: left out ' "$logs"/cross-*.log 2>/dev/null | sed 's/^/  /'
	for name in "${phase_names[@]}"; do
		grep '^skipped ' "$logs/$name.log" | sed "s/^/  $name: /"
	done
	return $failed
}

# ---- What each phase runs --------------------------------------------------
# The appliance build: exactly the appliance's paths, no tests.
appliance_build() {
	cmake -S . -B build -DBUILD_TESTING=OFF -DWERROR=ON && cmake --build build -j "$jobs"
}

# Test builds point the appliance paths into a scratch root of their own and
# treat warnings as errors.
# Names the skipped tests after the run.
run_suite() {
	local dir=$1 status
	shift
	cmake -S . -B "$dir" -DAPPLIANCE_ROOT="$top/$dir/root" -DWERROR=ON "$@" &&
		cmake --build "$dir" -j "$jobs" || return
	ctest --test-dir "$dir" -j "$jobs" --output-on-failure | tee "$dir/ctest.log"
	status=$?
	scripts/skipped-tests.sh "$dir/ctest.log" "$dir"
	return $status
}

echo "== sandbox: private IPC, PID and mount namespaces with their own /proc"
scripts/namespaces.sh --check || exit 1
if ! install_packages; then
	echo "== packages: FAILED, so no phase runs"
	exit 1
fi

phase appliance "the appliance build, in build/" appliance_build
phase man-pages "the manual pages under mandoc -Tlint" mandoc -Tlint man/*.[1-8]
phase suite "the suite, built in build-test/" run_suite build-test
phase sanitizers "the suite under ASan and UBSan, built in build-asan/" \
	run_suite build-asan -DSANITIZE=ON
phase fuzz-xml "the XML reader's fuzz target for 30 s, in build-fuzz/" \
	bash tests/fuzz/run-fuzz.sh "$top/build-fuzz" 30 xml
phase fuzz-cgi "the CGI parameters' fuzz target for 15 s, in build-fuzz/" \
	bash tests/fuzz/run-fuzz.sh "$top/build-fuzz" 15 cgi
for t in "${targets[@]}"; do
	phase "cross-$t" "the suite for $t under qemu-user, built in build-$t/" \
		env JOBS=$((jobs / 2 + 1)) bash tests/cross/run-cross.sh "$t"
done
phase guest-arm-linux-gnueabihf "the armhf appliance booted on its kernel, in build-guest-arm-linux-gnueabihf/" \
	env JOBS=$((jobs / 2 + 1)) bash tests/guest/run-guest.sh arm-linux-gnueabihf
phase guest-mips-linux-gnu "the MIPS appliance booted on its kernel, in build-guest-mips-linux-gnu/" \
	env JOBS=$((jobs / 2 + 1)) bash tests/guest/run-guest.sh mips-linux-gnu
finish_phases
summary
