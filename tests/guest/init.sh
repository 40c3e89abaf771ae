#!/bin/busybox sh
# The first process of the appliance image that run-guest.sh boots. It sets
# the appliance up as it runs (the history disk on /hd/data/fo, the log
# collector, busybox's httpd serving hiru.cgi on port 80, an event listener
# and a same-content copy of it at another path), says "guest: ready" and
# then, by the kernel command line's guest_mode:
#   check  waits until the host has asked its requests (it fetches
#          /cgi-bin/continue), runs the checks that happen inside the guest
#          and prints each result as a "guest: NAME VALUE" line on the
#          console, where the host reads and judges them;
#   shell  gives a shell on the console.
# Either way the guest then ends with reboot -f, which ends qemu
# (-no-reboot). guest_clock (seconds since the epoch, past 2038) is where
# the checks set the clock. Everything that runs once the clock is past
# 2038 is called by full path: busybox's 32-bit stat fails on the times that
# files get from then on, and with it its shell's search of PATH.
bb=/bin/busybox
$bb mkdir -p /proc /sys /dev /tmp /var/log /hd/data/fo /hd/logs
$bb mount -t proc proc /proc
$bb mount -t sysfs sys /sys
$bb mount -t devtmpfs dev /dev
$bb mount -t tmpfs tmp /tmp
$bb --install -s /bin
export PATH=/bin:/usr/bin:/usr/sbin

say() {
	$bb echo "guest: $*"
}

# Each line of FILE as "guest: NAME LINE".
say_lines() {
	while IFS= read -r line; do
		say "$1 $line"
	done <"$2"
}

end() {
	$bb sync
	$bb reboot -f
}

# The kernel's drivers that are modules, in dependency order (none on a
# kernel that has them built in).
if [ -f /lib/modules/load ]; then
	while read -r m; do
		insmod "/lib/modules/$m.ko" || say "insmod-failed $m"
	done </lib/modules/load
fi

mount -t ext4 -o ro /dev/vda /hd/data/fo || say "mount-failed /dev/vda"
ifconfig lo 127.0.0.1 up
ifconfig eth0 10.0.2.15 netmask 255.255.255.0 up

/usr/sbin/kel-collector /var/log/debug.log 2>/var/log/collector.err &
collector=$!
# The debug queue, key 303, is there once the collector has created it.
tries=0
until grep -q '^ *303 ' /proc/sysvipc/msg || [ $tries -ge 100 ]; do
	sleep 0.1
	tries=$((tries + 1))
done
httpd -p 80 -h /www

# The listener under its own name, and the same program under another path,
# which the notifier's scan must leave alone.
/www/cgi-bin/tamblo.cgi >/tmp/listener.out 2>&1 &
listener=$!
/usr/bin/listener-copy >/tmp/copy.out 2>&1 &
copy=$!

if [ "$guest_mode" = shell ]; then
	say ready
	echo "hiru.cgi at http://127.0.0.1:PORT/cgi-bin/hiru.cgi (PORT as run-guest.sh said);" \
		"the debug lines in /var/log/debug.log; exit or Ctrl-D ends the guest"
	setsid cttyhack sh
	end
fi

# The large history log through hiru.cgi, streamed whole: its checksum,
# while the host asks its requests.
(
	QUERY_STRING='req=1&device_id=big' REQUEST_METHOD=GET \
		/usr/lib/cgi-bin/hiru.cgi | md5sum >/tmp/big.md5
) &
big=$!
say "big-size $(stat -c %s /hd/data/fo/big.log)"
# A program without large-file support, on the disk and on tmpfs.
say "small-ext4 $(/usr/bin/open_small /hd/data/fo/big.log)"
truncate -s "$(stat -c %s /hd/data/fo/big.log)" /tmp/large
say "small-tmpfs $(/usr/bin/open_small /tmp/large)"
rm /tmp/large
say ready

tries=0
until [ -e /tmp/continue ] || [ $tries -ge 6000 ]; do
	sleep 0.1
	tries=$((tries + 1))
done
wait $big
say "big-md5 $(cut -d' ' -f1 /tmp/big.md5)"

# Past 2038: a request's debug lines through the collector.
/usr/bin/set_clock "$guest_clock" || say "set-clock-failed"
QUERY_STRING="req=1&device_id=$guest_device" REQUEST_METHOD=GET /usr/lib/cgi-bin/hiru.cgi >/dev/null
$bb sleep 1
$bb tail -n 2 /var/log/debug.log >/tmp/collected
say_lines collected /tmp/collected

# The notifier's scan: the listener acknowledges, the copy is not signalled.
/usr/bin/notify-event guest-scan >/tmp/notify.out 2>&1
$bb sleep 1
say_lines notify /tmp/notify.out
say_lines listener /tmp/listener.out
say_lines copy /tmp/copy.out
$bb kill -0 $copy && say "copy-running yes"
$bb kill $listener $copy

# The collector stops on SIGTERM, exits 0 and takes its queue along.
$bb kill -TERM $collector
wait $collector
say "collector-exit $?"
say_lines collector-err /var/log/collector.err
say "queues-left $($bb grep -c '^ *303 ' /proc/sysvipc/msg)"

# No queue, the marker present: the same request's lines in the fallback
# file.
$bb mkdir -p /hd/logs/debug
QUERY_STRING="req=1&device_id=$guest_device" REQUEST_METHOD=GET /usr/lib/cgi-bin/hiru.cgi >/dev/null
$bb cat /tmp/h*.log >/tmp/fallback
say_lines fallback /tmp/fallback
say "done yes"
end
