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
	if ! command -v unshare >/dev/null; then
		echo "sandbox: unshare is missing (Debian's package util-linux)" >&2
		exit 1
	fi
	[ -z "$user" ] || check_user_namespace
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

# The kernel never gives a chrooted process a user namespace, whatever the
# settings; elsewhere a limit or a policy refuses it.
check_user_namespace() {
	local why
	why=$(LC_ALL=C unshare $user true 2>&1) && return
	if in_chroot; then
		echo "sandbox: inside a chroot the kernel refuses a user namespace to" \
			"everyone but root, whatever its settings; run as root, or in a" \
			"container, or enter the tree with unshare --mount and pivot_root" \
			"instead of chroot" >&2
		exit 1
	fi
	case $why in
	*"No space left"*)
		echo "sandbox: user namespaces are switched off here" \
			"(user.max_user_namespaces is 0); allow them as root" \
			"(sysctl -w user.max_user_namespaces=10000) or run as root" >&2
		;;
	*)
		echo "sandbox: this machine refuses unprivileged user namespaces ($why):" \
			"inside a chroot the kernel always does (run as root, or in a" \
			"container); else allow them as root (kernel.unprivileged_userns_clone=1" \
			"on older Debian; kernel.apparmor_restrict_unprivileged_userns=0 on" \
			"Ubuntu; a container's seccomp profile) or run as root" >&2
		;;
	esac
	exit 1
}

# Whether this process's root folder is not the root of its mount
# namespace: the kernel lists only the mounts under a process's root, so a
# chroot into a plain folder lists none at "/", and a chroot into a folder
# bind-mounted onto itself shows that folder as the mount's root (the fourth
# field). Without /proc, too, it is likely one.
in_chroot() {
	! awk '$5 == "/" && $4 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo
}

if [ "$1" = --check ]; then
	check
	exit 0
fi
exec unshare $user "$@"
