#!/bin/bash
# Installs those of the Debian packages named on the command line that are
# missing: with apt-get as root, through sudo otherwise; without either it
# names them, says what is lacking and what root would run, and fails. Used
# by the project's commands and benchmarks. apt-get's output is added to a
# log (--log FILE, else a temporary file, removed when all went well), of
# which one line is shown, and its end when the install fails.
#   install-packages.sh [--log FILE] PACKAGE...
set -euo pipefail
log=
if [ "${1:-}" = --log ]; then
	log=$2
	shift 2
fi
missing=()
for p in "$@"; do
	dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Installing lighttpd enables the distribution's web server on port 80 (a
# systemd unit, or start links in /etc/rc?.d); the project only runs
# lighttpd of its own, so that service is switched off again. A lighttpd
# installed before is left as it was.
service_off=
if [[ " ${missing[*]} " == *" lighttpd "* ]]; then
	service_off='if [ -d /run/systemd/system ]; then systemctl disable --now lighttpd.service;'
	service_off+=' else update-rc.d lighttpd disable && { invoke-rc.d lighttpd stop || true; }; fi'
fi

sudo=
if [ "$(id -u)" != 0 ]; then
	if ! command -v sudo >/dev/null; then
		echo "missing packages: ${missing[*]}" >&2
		echo "cannot install them: not root, and sudo is not installed; as root run:" >&2
		echo "  apt-get update && apt-get install -y ${missing[*]}${service_off:+ && $service_off}" >&2
		exit 1
	fi
	sudo=sudo
fi
temporary=
if [ -z "$log" ]; then
	log=$(mktemp /tmp/install-packages.XXXXXX)
	temporary=$log
fi
echo "installing the missing packages with ${sudo:+sudo }apt-get: ${missing[*]}" \
	"(log: $log)"
if ! { $sudo apt-get update -qq &&
	DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"; } \
	>>"$log" 2>&1; then
	echo "apt-get failed; the end of its log:" >&2
	tail -n 20 "$log" | sed 's/^/   | /' >&2
	exit 1
fi
if [ -n "$service_off" ]; then
	$sudo sh -c "$service_off" >>"$log" 2>&1 || true
	echo "switched off the lighttpd service that its package enabled" \
		"(the project runs lighttpd of its own)"
fi
[ -z "$temporary" ] || rm -f "$temporary"
