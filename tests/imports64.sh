#!/bin/bash
# A 32-bit build's programs call the C library's 64-bit forms: each imports
# the wanted ones (named per program) and none of the 32-bit forms below,
# so history logs of 2 GiB and more open, and stamps stay right after
# January 2038. A build that lost its 64-bit settings fails here.
# Usage: imports64.sh READELF PROGRAM "WANTED..." [PROGRAM "WANTED..."]...
set -euo pipefail
readelf=$1
shift
# The 32-bit forms, each beside the 64-bit one that replaces it.
narrow_to_wide="fopen:fopen64 open:open64 time:__time64 localtime_r:__localtime64_r
	fstat:__fstat64_time64 lstat:__lstat64_time64 stat:__stat64_time64
	readdir:readdir64 semctl:__semctl64 semtimedop:__semtimedop64
	msgctl:__msgctl64 shmctl:__shmctl64 nanosleep:__nanosleep64
	clock_gettime:__clock_gettime64"
status=0
while [ $# -ge 2 ]; do
	program=$1 wanted=$2
	shift 2
	name=$(basename "$program") ok=1
	if ! "$readelf" -d "$program" | grep -q NEEDED; then
		echo "FAIL: $name is linked static: no imports to check"
		status=1
		continue
	fi
	imports=$("$readelf" --dyn-syms -W "$program" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
	for w in $wanted; do
		grep -qx -- "$w" <<<"$imports" || { echo "FAIL: $name does not import $w"; ok=0; }
	done
	for pair in $narrow_to_wide; do
		if grep -qx -- "${pair%%:*}" <<<"$imports"; then
			echo "FAIL: $name imports ${pair%%:*}, not ${pair#*:}"
			ok=0
		fi
	done
	if [ $ok = 1 ]; then
		echo "$name: imports $wanted, no 32-bit forms"
	else
		status=1
	fi
done
exit $status
