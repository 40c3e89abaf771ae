#!/bin/sh
# Runs a command in new namespaces, given as unshare options, with a user
# namespace first when not root (the calling user is root inside it), so
# that one line serves root and everyone else. The tests' sandbox, the demo
# and the benchmarks enter their namespaces through it.
#   namespaces.sh UNSHARE-OPTION... COMMAND [ARG...]
#   namespaces.sh --check    says in one line what this machine lacks for
#                            the sandbox (IPC, PID and mount namespaces with
#                            their own /proc), if anything; exits 1 then
user=
[ "$(id -u)" = 0 ] || user="--user --map-root-user"

# Each step adds what the next one needs, so the first to fail names the
# missing piece.
check() {
	if [ -n "$user" ] && ! unshare $user true 2>/dev/null; then
		echo "sandbox: this machine does not allow unprivileged user namespaces;" \
			"allow them as root (sysctl -w user.max_user_namespaces=10000;" \
			"kernel.unprivileged_userns_clone=1 on older Debian;" \
			"kernel.apparmor_restrict_unprivileged_userns=0 on Ubuntu) or run as root" >&2
		exit 1
	fi
	if ! unshare $user --ipc --pid --fork true 2>/dev/null; then
		echo "sandbox: new IPC and PID namespaces are refused here (a container" \
			"without CAP_SYS_ADMIN?); run on the host or in a container that" \
			"allows unshare (e.g. docker run --privileged)" >&2
		exit 1
	fi
	if ! unshare $user --ipc --pid --fork --mount-proc true 2>/dev/null; then
		echo "sandbox: unshare --mount-proc fails: the root folder is not a mount" \
			"point (inside a plain chroot?); make it one before entering" \
			"(mount --bind DIR DIR, then chroot DIR)" >&2
		exit 1
	fi
}

if [ "$1" = --check ]; then
	check
	exit 0
fi
exec unshare $user "$@"
