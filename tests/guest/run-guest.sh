#!/bin/bash
# Boots the appliance image of a 32-bit target on its own kernel under qemu's
# full-system emulation and checks from the host what the emulated runs on
# this 64-bit kernel cannot show:
#   - every request of the request table, through the guest's busybox httpd,
#     answered byte for byte as the host's build answers it;
#   - a history log of more than 2 GiB on an ext4 disk, streamed whole by
#     hiru.cgi (its checksum in the guest against the host's) and its head
#     over HTTP;
#   - with the clock past 2038, a request's debug lines through the log
#     collector and through the fallback file, with the right date;
#   - the notifier's process scan, which signals a listener by its real
#     executable path and leaves a same-content copy at another path alone;
#   - the collector stopping cleanly on SIGTERM, its queue removed.
# It builds the targets' programs with cmake/toolchain-TRIPLET.cmake and the
# appliance's paths, stages them with cmake --install, and packs them with
# the cross C library, busybox and the test's own helpers into an initramfs
# (init.sh is its first process). The kernels and busybox are fetched or
# built once and kept in the cache (below). Ends with one verdict line;
# qemu is stopped by its pid on every exit and every wait is bounded.
#
# Usage: run-guest.sh TRIPLET [BUILD_DIR]          the checks
#        run-guest.sh --shell TRIPLET [BUILD_DIR]  a shell on the image's
#                                                  console (Ctrl-A X quits)
# TRIPLET: arm-linux-gnueabihf or mips-linux-gnu. BUILD_DIR: default
# build-guest-TRIPLET in the checkout. JOBS: parallel build jobs (nproc).
# HIRU_GUEST_CACHE: the cache (default ${XDG_CACHE_HOME:-~/.cache}/hiru-guests),
# one folder per kernel or busybox, named by its version and, for what is
# built here, a hash of its configuration; remove a folder to fetch or
# build it again.
set -euo pipefail
mode=check
if [ "${1:-}" = --shell ]; then
	mode=shell
	shift
fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
	echo "usage: run-guest.sh [--shell] TRIPLET [BUILD_DIR]" >&2
	exit 2
fi
triplet=$1
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
dir=${2:-$top/build-guest-$triplet}
jobs=${JOBS:-$(nproc)}
cache=${HIRU_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/hiru-guests}
started=$SECONDS

# Where the checks set the guest's clock: 15 June 2039, 12:00:00 UTC.
guest_clock=2191752000
# The large history log: 2 GiB and 1 MiB, past every 32-bit offset.
big_size=$((2 ** 31 + 2 ** 20))
# Bounds, in seconds: to a serving guest, and from then to its end.
boot_bound=300
run_bound=900

verdict() {
	echo "guest $triplet: $*"
}
fail() {
	verdict "FAILED: $*"
	exit 1
}
trap 'fail "line $LINENO of run-guest.sh: status $?"' ERR

case $triplet in
arm-linux-gnueabihf)
	qemu=qemu-system-arm
	machine=(-M virt,highmem=off -cpu cortex-a15 -m 1024)
	console=ttyAMA0
	disk_device=virtio-blk-device
	net_device=virtio-net-device
	packages=(qemu-system-arm)
	;;
mips-linux-gnu)
	qemu=qemu-system-mips
	machine=(-M malta -m 256)
	console=ttyS0
	disk_device=virtio-blk-pci
	net_device=virtio-net-pci
	packages=(qemu-system-mips linux-source-6.1 flex bison bc libssl-dev libelf-dev dpkg-dev)
	;;
*)
	echo "run-guest.sh: no appliance image for $triplet (arm-linux-gnueabihf or mips-linux-gnu)" >&2
	exit 2
	;;
esac

bash "$top/scripts/install-packages.sh" cmake make g++ "g++-$triplet" util-linux \
	cpio e2fsprogs curl kmod "${packages[@]}" || fail "packages missing"

sudo=
[ "$(id -u)" = 0 ] || sudo=sudo
mkdir -p "$dir" "$cache"
log=$dir/build.log
: >"$log"
# step WHAT COMMAND...: runs COMMAND with its output in the build log.
step() {
	local what=$1 start=$SECONDS
	shift
	echo "== $what" >>"$log"
	"$@" >>"$log" 2>&1 || {
		tail -n 30 "$log"
		fail "$what (log in $log)"
	}
	echo "== $what: done in $((SECONDS - start)) s" >>"$log"
}

# cached NAME FUNCTION: sets made to the cache folder NAME, made by
# FUNCTION OUT (which fills the empty folder OUT) unless it is there
# already; one maker at a time for each name, also across runs.
cached() {
	local name=${1//:/_} make=$2 out
	out=$cache/$name
	exec 9>"$cache/.$name.lock"
	flock -w 3600 9 || fail "cache $name: locked by another run"
	if [ ! -e "$out/.complete" ]; then
		rm -rf "$out" "$out.part"
		mkdir -p "$out.part"
		step "making $out" "$make" "$out.part"
		touch "$out.part/.complete"
		mv "$out.part" "$out"
	fi
	exec 9>&-
	made=$out
}

# ---- armhf: Debian's kernel and busybox, fetched, never installed ---------
arm_modules=(virtio_mmio virtio_blk virtio_net ext4 crc32c_generic)

armhf_lists() {
	if ! dpkg --print-foreign-architectures | grep -qx armhf; then
		$sudo dpkg --add-architecture armhf
	fi
	if ! apt-cache show linux-image-armmp:armhf >/dev/null 2>&1; then
		$sudo apt-get -o DPkg::Lock::Timeout=300 update -qq
	fi
}

# The newest version of PACKAGE:armhf that apt knows.
armhf_version() {
	apt-cache show --no-all-versions "$1:armhf" | sed -n 's/^Version: //p' | head -n 1
}

# add_module TREE MODULE OUT: MODULE's file, after those it depends on, in
# OUT, and its name in OUT/load.
add_module() {
	local tree=$1 name=$2 out=$3 file dep
	grep -qx "$name" "$out/load" 2>/dev/null && return 0
	file=$(find "$tree" -name "$name.ko" -o -name "${name//_/-}.ko" | head -n 1)
	[ -n "$file" ] || { echo "no module $name"; return 1; }
	for dep in $(modinfo -F depends "$file" | tr , ' '); do
		add_module "$tree" "$dep" "$out" || return
	done
	cp "$file" "$out/$name.ko"
	echo "$name" >>"$out/load"
}

make_arm_guest() {
	local out=$1 tmp
	tmp=$(mktemp -d "$cache/download.XXXXXX")
	(cd "$tmp" && apt-get download "$arm_image:armhf" busybox-static:armhf) &&
		for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$tmp/tree" || return; done &&
		cp "$tmp"/tree/boot/vmlinuz-* "$out/kernel" &&
		cp "$tmp/tree/bin/busybox" "$out/busybox" &&
		mkdir "$out/modules" &&
		for m in "${arm_modules[@]}"; do
			add_module "$tmp/tree/lib/modules" "$m" "$out/modules" || return
		done
	local status=$?
	rm -rf "$tmp"
	return $status
}

arm_guest() {
	armhf_lists || fail "the armhf package lists (dpkg --add-architecture armhf; apt-get update)"
	arm_image=$(apt-cache depends linux-image-armmp:armhf |
		sed -n 's/^ *Depends: \(linux-image-[^:]*\).*/\1/p' | head -n 1)
	[ -n "$arm_image" ] || fail "no kernel package behind linux-image-armmp:armhf"
	local name
	name=arm-$arm_image-$(armhf_version "$arm_image")-busybox-$(armhf_version busybox-static)
	cached "$name" make_arm_guest
	kernel=$made/kernel
	busybox=$made/busybox
	modules=$made/modules
}

# ---- mips: kernel and busybox built from Debian's sources -----------------
mips_make() {
	make -s ARCH=mips CROSS_COMPILE=mips-linux-gnu- -j "$jobs" "$@"
}

make_mips_kernel() {
	local out=$1 tmp option
	tmp=$(mktemp -d "$cache/build.XXXXXX")
	tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$tmp" &&
		(
			cd "$tmp/linux-source-6.1" &&
				mips_make O="$tmp/out" tinyconfig &&
				scripts/kconfig/merge_config.sh -m -O "$tmp/out" "$tmp/out/.config" \
					"$here/mips-kernel.config" &&
				mips_make O="$tmp/out" olddefconfig &&
				for option in $(grep '^CONFIG_' "$here/mips-kernel.config"); do
					grep -qx "$option" "$tmp/out/.config" ||
						{ echo "kernel configuration: $option did not hold"; exit 1; }
				done &&
				mips_make O="$tmp/out" vmlinux
		) &&
		cp "$tmp/out/vmlinux" "$out/kernel" && cp "$tmp/out/.config" "$out/config"
	local status=$?
	rm -rf "$tmp"
	return $status
}

# fetch_source PACKAGE=VERSION: Debian's source package in the current
# folder, through apt with lists and a cache of its own in the cache folder,
# made from the machine's sources as deb-src; the machine's own lists stay
# as they are.
fetch_source() {
	local d=$cache/apt-src
	local args=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$d/sources.list.d"
		-o "Dir::State::Lists=$d/lists" -o "Dir::Cache=$d/cache")
	mkdir -p "$d/sources.list.d" "$d/lists/partial" "$d/cache/archives/partial"
	cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
		sed 's/^Types: deb$/Types: deb-src/' >"$d/sources.list.d/src.sources"
	sed -n 's/^deb /deb-src /p' /etc/apt/sources.list 2>/dev/null >"$d/sources.list.d/src.list"
	apt-get "${args[@]}" update -qq && apt-get "${args[@]}" source --download-only "$1"
}

make_mips_busybox() {
	local out=$1 tmp
	tmp=$(mktemp -d "$cache/build.XXXXXX")
	(cd "$tmp" && fetch_source "busybox=$busybox_version") &&
		dpkg-source -x "$tmp"/busybox_*.dsc "$tmp/src" &&
		mkdir "$tmp/out" &&
		cat "$tmp/src/debian/config/os/linux" "$tmp/src/debian/config/pkg/static" >"$tmp/out/.config" &&
		(
			set +o pipefail
			cd "$tmp/src" &&
				{ yes "" | make -s O="$tmp/out" oldconfig >/dev/null; } &&
				make -s O="$tmp/out" CROSS_COMPILE=mips-linux-gnu- -j "$jobs" busybox
		) &&
		cp "$tmp/out/busybox" "$out/busybox"
	local status=$?
	rm -rf "$tmp"
	return $status
}

mips_guest() {
	local source_version hash
	source_version=$(dpkg-query -W -f '${Version}' linux-source-6.1)
	hash=$(cat "$here/mips-kernel.config" | sha256sum | cut -c 1-12)
	cached "mips-linux-$source_version-$hash" make_mips_kernel
	kernel=$made/kernel
	# The version of Debian's busybox source package, as the machine's own
	# busybox binary names it.
	busybox_version=$(apt-cache show --no-all-versions busybox |
		sed -n 's/^Source: busybox (\(.*\))$/\1/p; s/^Version: //p' | head -n 1)
	[ -n "$busybox_version" ] || fail "no version of Debian's busybox"
	cached "mips-busybox-$busybox_version" make_mips_busybox
	busybox=$made/busybox
	modules=
}

# ---- The programs ---------------------------------------------------------
build_programs() {
	local target=$dir/target host=$dir/host
	step "the target's build" cmake -S "$top" -B "$target" \
		-DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-$triplet.cmake" \
		-DAPPLIANCE_ROOT= -DBUILD_TESTING=ON -DWERROR=ON
	step "building it" cmake --build "$target" -j "$jobs"
	rm -rf "$dir/stage"
	step "staging it" env DESTDIR="$dir/stage" cmake --install "$target" --prefix /usr --strip
	# The host's build answers from a root of its own.
	step "the host's build" cmake -S "$top" -B "$host" -DAPPLIANCE_ROOT="$dir/host-root" \
		-DBUILD_TESTING=OFF -DWERROR=ON
	step "building its hiru.cgi" cmake --build "$host" -j "$jobs" --target hiru
	host_cgi=$host/history/hiru.cgi
	local flags=(-std=c++17 -O2 -Wall -Wextra -Werror)
	table=$dir/request_table
	step "the request table" g++ "${flags[@]}" -I "$top/tests" -I "$top/history" \
		"$top/tests/request_cases.cpp" "$here/request_table.cpp" -o "$table"
	set_clock=$dir/set_clock
	step "the clock helper" "$triplet-g++" "${flags[@]}" -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 \
		"$here/set_clock.cpp" -o "$set_clock"
	# Built as a program without large-file support is.
	open_small=$dir/open_small
	step "the small-file opener" "$triplet-g++" "${flags[@]}" "$here/open_small.cpp" -o "$open_small"
}

# copy_libraries ROOT: the cross C library's files that the programs under
# ROOT need, and their program interpreter.
copy_libraries() {
	local root=$1 lib=/usr/$triplet/lib file name
	local -a queue
	mapfile -t queue < <(find "$root" -type f -perm -u+x)
	while [ ${#queue[@]} -gt 0 ]; do
		file=${queue[0]}
		queue=("${queue[@]:1}")
		readelf -h "$file" >/dev/null 2>&1 || continue
		for name in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p') \
			$(readelf -l "$file" | sed -n 's/.*program interpreter: \/lib\/\(.*\)\]$/\1/p'); do
			[ -e "$root/lib/$name" ] && continue
			cp -L "$lib/$name" "$root/lib/$name" || return
			queue+=("$root/lib/$name")
		done
	done
}

build_image() {
	local root=$dir/rootfs
	rm -rf "$root"
	mkdir -p "$root/bin" "$root/lib" "$root/usr/bin" "$root/www/cgi-bin"
	cp -a "$dir/stage/." "$root/"
	cp "$busybox" "$root/bin/busybox"
	cp "$here/init.sh" "$root/init"
	cp "$set_clock" "$root/usr/bin/set_clock"
	cp "$open_small" "$root/usr/bin/open_small"
	cp "$dir/target/standins/notify-event" "$root/usr/bin/notify-event"
	cp "$dir/target/standins/tamblo.cgi" "$root/www/cgi-bin/tamblo.cgi"
	cp "$dir/target/standins/tamblo.cgi" "$root/usr/bin/listener-copy"
	ln -s /usr/lib/cgi-bin/hiru.cgi "$root/www/cgi-bin/hiru.cgi"
	# The host's sign that its requests are done.
	printf '#!/bin/sh\ntouch /tmp/continue\nprintf "Content-type: text/plain\\r\\n\\r\\nok\\n"\n' \
		>"$root/www/cgi-bin/continue"
	chmod 755 "$root/init" "$root/www/cgi-bin/continue"
	if [ -n "$modules" ]; then
		cp -r "$modules" "$root/lib/modules"
	fi
	step "the C library" copy_libraries "$root"
	(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) >"$dir/initramfs.cpio" ||
		fail "packing the initramfs"
}

# The history disk: the request table's log and the large one, which is
# sparse but for three stretches of text (its head, across the 2 GiB mark,
# its tail), on a sparse ext4 image. The host's build reads the same files.
build_disk() {
	local fo=$dir/host-root/hd/data/fo big
	rm -rf "$dir/host-root"
	mkdir -p "$fo"
	device=$("$table" device)
	"$table" log >"$fo/$device.log"
	big=$fo/big.log
	truncate -s "$big_size" "$big"
	for at in 0 $((2 ** 31 - 32768)) $((big_size - 65536)); do
		seq -f "line %g of the large history log, from byte $at" 1 3000 >"$dir/text"
		dd if="$dir/text" of="$big" bs=64k count=1 seek="$at" oflag=seek_bytes \
			conv=notrunc status=none
	done
	rm "$dir/text"
	rm -f "$dir/history.img"
	truncate -s 3G "$dir/history.img"
	step "the history disk" mkfs.ext4 -q -F -L history -d "$fo" "$dir/history.img"
}

# Runs the host's hiru.cgi for a GET of QUERY, in private IPC and PID
# namespaces, so that its debug lines never reach this machine's queue.
host_answer() {
	"$top/tests/sandbox.sh" env -i QUERY_STRING="$1" REQUEST_METHOD=GET "$host_cgi"
}

# ---- Booting ---------------------------------------------------------------
free_port() {
	local port
	for _ in $(seq 100); do
		port=$((20000 + RANDOM % 40000))
		if ! grep -qi ":$(printf %04X "$port") " /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
			echo "$port"
			return 0
		fi
	done
	return 1
}

qemu_pid=
stop_qemu() {
	if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
		kill -TERM "$qemu_pid" 2>/dev/null
		sleep 1
		kill -KILL "$qemu_pid" 2>/dev/null
		wait "$qemu_pid" 2>/dev/null
	fi
	qemu_pid=
}
trap stop_qemu EXIT
trap 'exit 130' INT TERM HUP

# qemu_command PORT MODE: the command line that boots the image.
qemu_command() {
	local io=(-display none -monitor none -serial "file:$dir/console.log")
	[ "$2" = shell ] && io=(-nographic)
	qemu_args=("$qemu" "${machine[@]}" -no-reboot "${io[@]}"
		-kernel "$kernel" -initrd "$dir/initramfs.cpio"
		-append "console=$console panic=-1 quiet guest_mode=$2 guest_clock=$guest_clock guest_device=$device"
		-drive "file=$dir/history.img,format=raw,if=none,id=history,readonly=on"
		-device "$disk_device,drive=history"
		-netdev "user,id=net,restrict=on,hostfwd=tcp:127.0.0.1:$1-:80"
		-device "$net_device,netdev=net")
}

# Boots the image for the checks and waits until it serves; a port taken
# in the meantime is tried again with another.
boot() {
	local try deadline
	for try in 1 2 3; do
		port=$(free_port) || fail "no free port"
		qemu_command "$port" check
		: >"$dir/console.log"
		"${qemu_args[@]}" </dev/null >"$dir/qemu.err" 2>&1 &
		qemu_pid=$!
		boot_start=$SECONDS
		deadline=$((SECONDS + boot_bound))
		while [ $SECONDS -lt $deadline ] && kill -0 "$qemu_pid" 2>/dev/null; do
			grep -q '^guest: ready' "$dir/console.log" && return 0
			sleep 1
		done
		if kill -0 "$qemu_pid" 2>/dev/null; then
			tail -n 30 "$dir/console.log"
			fail "not serving after $boot_bound s (console in $dir/console.log)"
		fi
		wait "$qemu_pid" || true
		qemu_pid=
		grep -q 'host forwarding' "$dir/qemu.err" || break
	done
	cat "$dir/qemu.err"
	tail -n 30 "$dir/console.log"
	fail "qemu ended before the guest served (console in $dir/console.log)"
}

wait_for_end() {
	local deadline=$((SECONDS + run_bound))
	while kill -0 "$qemu_pid" 2>/dev/null; do
		[ $SECONDS -lt $deadline ] || {
			tail -n 30 "$dir/console.log"
			fail "the guest did not end within $run_bound s (console in $dir/console.log)"
		}
		sleep 1
	done
	wait "$qemu_pid" || true
	qemu_pid=
}

# ---- The checks ------------------------------------------------------------
passed=0
failed=()
check() {
	local name=$1
	shift
	if "$@"; then
		echo "ok: $name"
		passed=$((passed + 1))
	else
		echo "FAILED: $name"
		failed+=("$name")
	fi
}

url() {
	echo "http://127.0.0.1:$port/cgi-bin/$1"
}

# A GET through the guest's httpd as the CGI wrote it: httpd's status line
# taken off.
guest_answer() {
	curl -sS -i --max-time 60 "$(url "hiru.cgi${1:+?$1}")" | tail -n +2
}

# Every query of the request table, answered by the guest as by the host.
table_matches() {
	local query n=0 bad=0
	while IFS= read -r query; do
		n=$((n + 1))
		host_answer "$query" >"$dir/answers/$n.host"
		guest_answer "$query" >"$dir/answers/$n.guest"
		if ! cmp -s "$dir/answers/$n.host" "$dir/answers/$n.guest"; then
			echo "  differs: ?$query (answers/$n.host, answers/$n.guest)"
			bad=$((bad + 1))
		fi
	done < <("$table" queries)
	echo "  $n requests, $bad differing"
	[ "$n" -gt 0 ] && [ "$bad" = 0 ]
}

big_head_matches() {
	set +o pipefail
	host_answer "req=1&device_id=big" | head -c 65536 >"$dir/answers/big.host"
	guest_answer "req=1&device_id=big" 2>/dev/null | head -c 65536 >"$dir/answers/big.guest"
	set -o pipefail
	[ "$(stat -c %s "$dir/answers/big.host")" = 65536 ] &&
		cmp -s "$dir/answers/big.host" "$dir/answers/big.guest"
}

# The value of the guest's line "guest: NAME VALUE", each one a line.
said() {
	sed -n "s/^guest: $1 //p" "$dir/console.log" | tr -d '\r'
}

said_is() {
	local got
	got=$(said "$1")
	[ "$got" = "$2" ] || { echo "  $1: \"$got\", wanted \"$2\""; return 1; }
}

# The debug lines of a served request 1, each matching PATTERN before its
# message, under NAME.
stamped_lines() {
	local name=$1 head=$2 got
	got=$(said "$name")
	printf '%s\n' "$got" | sed 's/^/  /'
	printf '%s\n' "$got" | sed -n 1p | grep -Eqx "${head}request 1" &&
		printf '%s\n' "$got" | sed -n 2p | grep -Eqx "${head}FO_REQ_GET_HISTORY done OK" &&
		[ "$(printf '%s\n' "$got" | wc -l)" = 2 ]
}

scan_signals_only_the_listener() {
	said notify | sed 's/^/  notify: /'
	said notify | grep -Eq '^result 0, 1 of 1 listeners acknowledged' &&
		said listener | grep -Eq '^[0-9]+: time=[0-9]+&guest-scan$' &&
		! said copy | grep -q 'guest-scan' &&
		said_is copy-running yes
}

collector_stopped() {
	said collector-err | sed 's/^/  collector: /'
	said_is collector-exit 0 && said_is queues-left 0
}

run_checks() {
	mkdir -p "$dir/answers"
	rm -f "$dir/answers"/*
	check "the request table through busybox httpd, byte for byte as the host's build" table_matches
	check "the head of the large log over HTTP" big_head_matches
	curl -sS --max-time 30 -o /dev/null "$(url continue)" || echo "  the guest was not told to go on"
	local host_md5
	host_md5=$(host_answer "req=1&device_id=big" | md5sum | cut -d' ' -f1)
	wait_for_end
	check "the $big_size-byte log on ext4, streamed whole (md5 in the guest)" \
		eval 'said_is big-size "$big_size" && said_is big-md5 "$host_md5"'
	local overflow="Value too large for defined data type"
	check "without large-file support the log fails to open on ext4, on tmpfs at fstat" \
		eval 'said_is small-ext4 "open: $overflow" && said_is small-tmpfs "fstat: $overflow"'
	local stamp
	stamp=$(date -u -d "@$guest_clock" '+%y%m%d %H%M')
	check "debug lines through the collector stamped $stamp" \
		stamped_lines collected "[0-9]{5}h[0-9]{5} $stamp[0-9]{2} "
	check "debug lines in the fallback file stamped $stamp" \
		stamped_lines fallback "$stamp[0-9]{2} "
	check "the scan signals the listener by its path, not its copy elsewhere" \
		scan_signals_only_the_listener
	check "the collector stops cleanly on SIGTERM and removes its queue" collector_stopped
	check "the guest ran to its end" said_is done yes
}

# ---- Main ------------------------------------------------------------------
case $triplet in
arm-linux-gnueabihf) arm_guest ;;
mips-linux-gnu) mips_guest ;;
esac
build_programs
build_image
build_disk

if [ $mode = shell ]; then
	port=$(free_port) || fail "no free port"
	qemu_command "$port" shell
	echo "booting the $triplet appliance; its httpd at http://127.0.0.1:$port/, hiru.cgi at" \
		"$(url hiru.cgi); Ctrl-A X ends qemu"
	exec "${qemu_args[@]}"
fi

boot
booted=$((SECONDS - boot_start))
run_checks
total=$((SECONDS - started))
if [ ${#failed[@]} -gt 0 ]; then
	fail "${#failed[@]} of $((passed + ${#failed[@]})) checks: ${failed[*]} (console in $dir/console.log)"
fi
verdict "$passed checks passed, 0 failed (serving $booted s after boot, whole run $total s)"
