#!/bin/bash
# The history CGI at work, in one command: builds hiru.cgi and the log
# collector, lays out a demo appliance root with sample history logs, serves
# hiru.cgi under lighttpd on 127.0.0.1, fetches a success and a failure with
# curl, shows the responses and the debug lines, then serves until Ctrl-C.
#
#   ./run-demo.sh [--once] [--port N]
#
# --once exits after the samples. Everything lives in build-demo/; the
# collector and lighttpd run in private IPC and PID namespaces, so no debug
# queue of the machine is touched and nothing outlives the demo.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
demo=$top/build-demo
run=$demo/run
once=0
port=

usage() {
	sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
	exit "$1"
}
while [ $# -gt 0 ]; do
	case $1 in
	--once) once=1 ;;
	--port) [ $# -ge 2 ] || usage 2; port=$2; shift ;;
	-h|--help) usage 0 ;;
	*) usage 2 ;;
	esac
	shift
done

# ---- Outside: build, then enter the namespaces ---------------------------
if [ "${KEL_DEMO_INSIDE:-}" != 1 ]; then
	bash scripts/install-packages.sh cmake g++ make lighttpd curl util-linux
	echo "== building in build-demo/"
	cmake -S . -B "$demo" -DBUILD_TESTING=OFF -DAPPLIANCE_ROOT="$demo/root" >/dev/null
	cmake --build "$demo" -j4 --target hiru kel-collector >/dev/null
	ns=(unshare --ipc --pid --fork --kill-child --mount-proc)
	[ "$(id -u)" = 0 ] || ns=(unshare --user --map-root-user "${ns[@]:1}")
	args=()
	[ "$once" = 1 ] && args+=(--once)
	[ -n "$port" ] && args+=(--port "$port")
	KEL_DEMO_INSIDE=1 exec "${ns[@]}" bash "$0" "${args[@]}"
fi

# ---- Inside: lay out, serve, show ----------------------------------------
PATH=$PATH:/usr/sbin
collector_pid=
lighttpd_pid=
tail_pid=

cleanup() {
	trap - EXIT INT TERM
	for pid in $lighttpd_pid $tail_pid $collector_pid; do
		kill -TERM "$pid" 2>/dev/null || true
		wait "$pid" 2>/dev/null || true
	done
	echo "== stopped lighttpd and the collector; the debug queue is gone" \
		"(files stay in build-demo/)"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rm -rf "$run" "$demo/root"
mkdir -p "$run/htdocs" "$demo/root/hd/data/fo" "$demo/root/hd/logs" "$demo/root/tmp"
logs=$demo/root/hd/data/fo
printf '%s\n' "2026-12-01 08:00:00 power on" "2026-12-01 08:00:04 link up 100 Mbit/s" \
	"2026-12-01 09:12:30 temperature 41 C" "2026-12-01 11:47:02 door <open> & alarm set" \
	>"$logs/sensor-01.log"
printf '%s\n' "2026-11-30 23:59:59 firmware 2.4.1 installed" "2026-12-01 00:00:10 reboot" \
	>"$logs/gateway.log"
: >"$logs/spare.log"
# The history page beside hiru.cgi, offering the sample devices.
cp web/history.* "$run/htdocs/"
ls "$logs" | sed -n 's/\.log$//p' >"$run/htdocs/devices.txt"
chmod -R a+rX "$demo/root" "$run"

# lighttpd and the CGI run as nobody where we may switch users and nobody
# can reach the CGI and the logs (every folder above them needs o+x).
user_lines=
cgi=$demo/history/hiru.cgi
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if "${as_nobody[@]}" test -x "$cgi" -a -r "$logs/sensor-01.log" 2>/dev/null; then
	user_lines=$'server.username = "nobody"\nserver.groupname = "nogroup"'
	echo "== lighttpd and hiru.cgi run as nobody"
else
	echo "== lighttpd and hiru.cgi run as $(id -un) (cannot switch to nobody here," \
		"or nobody cannot reach $demo)"
fi

"$demo/tools/kel-collector" "$run/debug.log" 2>"$run/collector.err" &
collector_pid=$!
for _ in $(seq 100); do
	grep -q 'debug queue 303' "$run/collector.err" 2>/dev/null && break
	sleep 0.05
done
cat "$run/collector.err"

# A port that nothing listens on; one taken meanwhile makes lighttpd exit,
# and another is tried.
start_lighttpd() {
	local p=$1
	cat >"$run/lighttpd.conf" <<EOF
server.modules = ("mod_alias", "mod_cgi")
server.document-root = "$run/htdocs"
server.bind = "127.0.0.1"
server.port = $p
$user_lines
include "$top/web/lighttpd-types.conf"
alias.url = ("/cgi-bin/hiru.cgi" => "$cgi")
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }
EOF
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

base="http://127.0.0.1:$p/cgi-bin/hiru.cgi"
echo "== open http://127.0.0.1:$p/history.html in a browser"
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
if [ "$once" = 1 ]; then
	exit 0
fi
echo "== try: curl '$base?req=1&device_id=gateway'"
echo "== serving until Ctrl-C; new debug lines follow"
tail -n 0 -f "$run/debug.log" &
tail_pid=$!
wait "$lighttpd_pid"
