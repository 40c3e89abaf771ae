#!/bin/bash
# The history CGI at work, in one command: builds hiru.cgi and the log
# collector, lays out a demo appliance root with sample history logs, serves
# hiru.cgi under lighttpd on 127.0.0.1, fetches a success and a failure with
# curl, shows the responses and the debug lines, then serves until Ctrl-C or
# a SIGTERM, SIGINT or SIGHUP to this script. Everything lives in
# build-demo/; the collector and lighttpd run in private IPC and PID
# namespaces, so no debug queue of the machine is touched and nothing
# outlives the demo. ./run-demo.sh --help tells the options.
set -euo pipefail
once=0
port=

usage() {
	cat <<'EOF'
usage: ./run-demo.sh [--once] [--port N]
  --once     exit after the samples instead of serving until stopped
  --port N   serve on 127.0.0.1 at port N (1 to 65535); a free one by default
Stop it with Ctrl-C or kill (SIGTERM, SIGINT, SIGHUP); nothing stays running.
EOF
}
bad_usage() {
	echo "run-demo.sh: $1" >&2
	usage >&2
	exit 2
}
valid_port() {
	[[ $1 =~ ^[0-9]{1,5}$ ]] && ((10#$1 >= 1 && 10#$1 <= 65535))
}
while [ $# -gt 0 ]; do
	case $1 in
	--once) once=1 ;;
	--port)
		[ $# -ge 2 ] || bad_usage "--port needs a port number"
		valid_port "$2" || bad_usage "--port $2: not a port (a number from 1 to 65535)"
		port=$((10#$2))
		shift
		;;
	-h|--help) usage; exit 0 ;;
	*) bad_usage "unknown option: $1" ;;
	esac
	shift
done
args=()
[ "$once" = 1 ] && args+=(--once)
[ -n "$port" ] && args+=(--port "$port")

source "$(dirname -- "$0")/scripts/checkout.sh"
enter_checkout "$0" "${args[@]}"
demo=$top/build-demo
run=$demo/run

# ---- Outside: build, then run the inside in the namespaces ---------------
# unshare ignores the stop signals while it waits, so this script stays in
# front of it and hands each stop signal on to the inside, whose clean-up
# stops every server.
if [ "${KEL_DEMO_INSIDE:-}" != 1 ]; then
	take_lock "$demo"
	scripts/namespaces.sh --check || exit 1
	bash scripts/install-packages.sh --log "$demo/packages.log" cmake g++ make lighttpd curl util-linux
	echo "== building in build-demo/"
	cmake -S . -B "$demo" -DBUILD_TESTING=OFF -DAPPLIANCE_ROOT="$demo/root" >/dev/null
	cmake --build "$demo" -j "$(scripts/jobs.sh)" --target hiru kel-collector >/dev/null
	KEL_DEMO_INSIDE=1 KEL_DEMO_PID=$$ KEL_DEMO_USER=$(id -un) KEL_DEMO_UID=$(id -u) \
		scripts/namespaces.sh --ipc --pid --fork --kill-child --mount-proc \
		bash "$self" "${args[@]}" &
	inside=$!
	# Without the kernel's list of children, ending unshare ends the inside
	# and its namespaces with it (--kill-child), only without the words.
	stop_inside() {
		trap '' INT TERM HUP
		local child
		child=$(cat "/proc/$inside/task/$inside/children" 2>/dev/null) || true
		if [ -n "$child" ]; then
			kill -TERM $child 2>/dev/null || true
		else
			kill -KILL "$inside" 2>/dev/null || true
		fi
		wait "$inside" || true
		exit "$1"
	}
	trap 'stop_inside 130' INT
	trap 'stop_inside 143' TERM
	trap 'stop_inside 129' HUP
	status=0
	wait "$inside" || status=$?
	exit "$status"
fi

# ---- Inside: lay out, serve, show ----------------------------------------
PATH=$PATH:/usr/sbin
collector_pid=
lighttpd_pid=
tail_pid=

cleanup() {
	trap '' INT TERM HUP
	trap - EXIT
	for pid in $lighttpd_pid $tail_pid $collector_pid; do
		kill -TERM "$pid" 2>/dev/null || true
		wait "$pid" 2>/dev/null || true
	done
	echo "== stopped lighttpd and the collector; the debug queue is gone" \
		"(files stay in build-demo/)"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

rm -rf "$run" "$demo/root"
docroot=$run/htdocs
cgi_dir=$run/cgi-bin
mkdir -p "$docroot" "$cgi_dir" "$demo/root/hd/data/fo" "$demo/root/hd/logs" "$demo/root/tmp"
cp "$demo/history/hiru.cgi" "$cgi_dir/"
logs=$demo/root/hd/data/fo
printf '%s\n' "2026-12-01 08:00:00 power on" "2026-12-01 08:00:04 link up 100 Mbit/s" \
	"2026-12-01 09:12:30 temperature 41 C" "2026-12-01 11:47:02 door <open> & alarm set" \
	>"$logs/sensor-01.log"
printf '%s\n' "2026-11-30 23:59:59 firmware 2.4.1 installed" "2026-12-01 00:00:10 reboot" \
	>"$logs/gateway.log"
: >"$logs/spare.log"
# The history page beside hiru.cgi, offering the sample devices.
cp web/history.* "$docroot/"
ls "$logs" | sed -n 's/\.log$//p' >"$docroot/devices.txt"
chmod -R a+rX "$demo/root" "$run"

# Lets nobody pass through every folder above path in this mount namespace
# alone, as the tests do: each folder that others may not enter (a 0700
# home) is covered by one of mode 0755 that holds only the way down, the
# original bind-mounted back. Nothing changes outside the namespace.
open_way_to() {
	local folder=/ rest=${1#/} next stash
	while [ -n "$rest" ]; do
		next=${rest%%/*}
		rest=${rest#"$next"}
		rest=${rest#/}
		if (((8#$(stat -c %a "$folder") & 1) == 0)); then
			stash=$(mktemp -d)
			mount --rbind "$folder" "$stash" &&
				mount -t tmpfs -o mode=0755 tmpfs "$folder" &&
				mkdir "$folder/$next" &&
				mount --rbind "$stash/$next" "$folder/$next" || return
			umount -l "$stash"
			rmdir "$stash"
		fi
		folder=${folder%/}/$next
	done
}

# lighttpd and the CGI run as nobody where we may switch users and nobody
# can reach the CGI and the logs.
user=
group=
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if [ "$KEL_DEMO_UID" != 0 ]; then
	echo "== lighttpd and hiru.cgi run as you ($KEL_DEMO_USER): not run as root," \
		"the namespaces map only you (as their root), so there is no other user to switch to"
elif open_way_to "$demo" &&
	"${as_nobody[@]}" test -x "$cgi_dir/hiru.cgi" -a -r "$logs/sensor-01.log" 2>/dev/null; then
	user=nobody
	group=nogroup
	echo "== lighttpd and hiru.cgi run as nobody"
else
	echo "== lighttpd and hiru.cgi run as root: nobody cannot reach $demo"
fi

# This IPC namespace is the demo's own: its queue limit (kernel.msgmnb) is
# raised to the capacity that the collector gives the debug queue.
capacity=$("$demo/tools/kel-collector" --help | sed -n 's/.*(default \([0-9]*\), .*/\1/p')
[ -z "$capacity" ] || echo "$capacity" >/proc/sys/kernel/msgmnb
"$demo/tools/kel-collector" "$run/debug.log" 2>"$run/collector.err" &
collector_pid=$!
for _ in $(seq 100); do
	grep -q 'debug queue ' "$run/collector.err" 2>/dev/null && break
	sleep 0.05
done
cat "$run/collector.err"

# fill_template FILE NAME=VALUE...: FILE with each @NAME@ replaced by VALUE;
# fails when FILE has a placeholder that no NAME fills in.
fill_template() {
	local text pair file=$1 left
	text=$(<"$file")
	shift
	left=$text
	for pair; do
		left=${left//"@${pair%%=*}@"/}
		text=${text//"@${pair%%=*}@"/"${pair#*=}"}
	done
	if [[ $left == *@[A-Z_]*@* ]]; then
		echo "run-demo.sh: a placeholder of $file is not filled in" >&2
		return 1
	fi
	printf '%s\n' "$text"
}

# A port that nothing listens on; one taken meanwhile makes lighttpd exit,
# and another is tried.
start_lighttpd() {
	local p=$1
	fill_template scripts/lighttpd.conf.in PORT="$p" DOCUMENT_ROOT="$docroot" \
		CGI_DIR="$cgi_dir" USER="$user" GROUP="$group" HIRU_CONF="$top/conf/50-hiru.conf" \
		>"$run/lighttpd.conf"
	: >"$run/lighttpd.err"
	lighttpd -D -f "$run/lighttpd.conf" 2>>"$run/lighttpd.err" &
	lighttpd_pid=$!
	# It says so once it listens; a port that is taken ends it at once.
	for _ in $(seq 200); do
		grep -q 'server started' "$run/lighttpd.err" && return 0
		kill -0 "$lighttpd_pid" 2>/dev/null || break
		sleep 0.02
	done
	wait "$lighttpd_pid" 2>/dev/null || true
	lighttpd_pid=
	return 1
}
for _ in 1 2 3 4 5 6 7 8; do
	p=${port:-$((20000 + RANDOM % 40000))}
	(exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && { [ -z "$port" ] && continue; }
	start_lighttpd "$p" && break
	[ -n "$port" ] && break
done
if [ -z "$lighttpd_pid" ]; then
	echo "lighttpd did not start:" >&2
	cat "$run/lighttpd.err" >&2
	exit 1
fi

# ---- The samples and what to try ------------------------------------------
base="http://127.0.0.1:$p/cgi-bin/hiru.cgi"
echo "== the history page: open http://127.0.0.1:$p/ in a browser"
echo "== serving $base"
for query in "req=1&device_id=sensor-01" "req=1&device_id=no-such-device"; do
	echo
	echo "== curl -i '$base?$query'"
	curl -s -i "$base?$query" | tr -d '\r'
	echo
done
sleep 0.2
echo
echo "== debug lines at the collector (build-demo/run/debug.log)"
cat "$run/debug.log"
echo
cat <<EOF
== what to try
   sample device ids (build-demo/root/hd/data/fo/):
     sensor-01   a history log of four lines
     gateway     a history log of two lines
     spare       an empty history log: <ret>0</ret> and nothing after it
     any other   no history log: 4009
   result codes in <ret>:
     0      request 1 served; the history log follows, byte for byte
     4006   request 1 without device_id
     4009   no readable history log for device_id, or device_id is empty,
            holds "/" or is longer than 239 characters
     4092   req is not 1, or has 10 or more characters
     4093   no req parameter
   GET:   curl '$base?req=1&device_id=gateway'
   POST:  curl --data 'req=1&device_id=spare' '$base'
EOF
echo
if [ "$once" = 1 ]; then
	echo "== stopped (--once): the addresses above answer only while the demo serves;"
	echo "   ./run-demo.sh without --once keeps serving them"
	exit 0
fi
echo "== serving until Ctrl-C or kill $KEL_DEMO_PID; new debug lines follow"
tail -n 0 -f "$run/debug.log" &
tail_pid=$!
wait "$lighttpd_pid"
