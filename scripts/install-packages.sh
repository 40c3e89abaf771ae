#!/bin/bash
# Installs those of the Debian packages named on the command line that are
# missing: with apt-get as root, through sudo otherwise; without either it
# names them, says what is lacking and what root would run, and fails. Used
# by the project's commands and benchmarks.
set -euo pipefail
missing=()
for p in "$@"; do
	dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=
if [ "$(id -u)" != 0 ]; then
	if ! command -v sudo >/dev/null; then
		echo "missing packages: ${missing[*]}" >&2
		echo "cannot install them: not root, and sudo is not installed; as root run:" >&2
		echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
		exit 1
	fi
	sudo=sudo
fi
echo "installing the missing packages with ${sudo:+sudo }apt-get: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"

# Installing lighttpd enables the distribution's web server on port 80; the
# project only runs lighttpd of its own, so that service goes again. A
# lighttpd installed before is left as it was.
if [[ " ${missing[*]} " == *" lighttpd "* ]] && [ -d /run/systemd/system ]; then
	$sudo systemctl disable --now lighttpd.service >/dev/null 2>&1 || true
	echo "stopped and disabled the lighttpd service that its package enabled" \
		"(the project runs lighttpd of its own)"
fi
