#!/bin/sh
# Prints the job count for builds and test runs (make -j, ctest -j) of the
# project's scripts: JOBS when set to a positive number, else every
# processor (nproc).
case ${JOBS:-} in
'') nproc ;;
*[!0-9]*|0*) echo "JOBS=$JOBS is not a positive number; using nproc" >&2; nproc ;;
*) echo "$JOBS" ;;
esac
