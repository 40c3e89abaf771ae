#!/bin/sh
# Runs a test in private IPC, PID and mount namespaces with its own /proc, so
# that System V keys 300-303 and process scans see only the test's own
# objects and processes; all of them vanish with the namespaces.
exec "$(dirname "$0")/../scripts/namespaces.sh" --ipc --pid --fork --mount-proc --kill-child "$@"
