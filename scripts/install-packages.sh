#!/bin/bash
# Installs those of the Debian packages named on the command line that are
# missing: with apt-get as root, through sudo otherwise; without either it
# names them and fails. Used by the project's commands and benchmarks.
set -euo pipefail
missing=()
for p in "$@"; do
	dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=
if [ "$(id -u)" != 0 ]; then
	if ! command -v sudo >/dev/null; then
		echo "please install: ${missing[*]}" >&2
		exit 1
	fi
	sudo=sudo
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
