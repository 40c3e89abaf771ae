# Sourced by run-tests.sh and run-demo.sh once their options are read: what
# both do before any work, in this order.
#   enter_checkout SCRIPT ARG...   enters the checkout that holds SCRIPT by
#       whatever path it was called, refusing one that CMake cannot take;
#       enters SCRIPT again with SIGINT at its default where it came in
#       ignored; sets top (the checkout) and self (SCRIPT's absolute path)
#   take_lock FOLDER               one run at a time in FOLDER: a second run
#                                  says that one is going on and exits 1

# Characters that CMake or make take apart in a build path (a list's ";",
# a comment's "#", quotes and escapes, a generator's ":" and "|" ...), and
# the shell's own, which the build's generated scripts would take apart.
unsafe_path_chars='"\;#[]?|:$`*<>&!(){}^'

enter_checkout() {
	local script=$1 name=${1##*/}
	shift
	top=$(cd -- "$(dirname -- "$script")" && pwd -P) || exit 1
	self=$top/$name
	local c i
	for ((i = 0; i < ${#top}; i++)); do
		c=${top:i:1}
		if [[ $unsafe_path_chars == *"$c"* || $c == [[:cntrl:]] ]]; then
			echo "$name: the checkout's path $top holds \"$c\", which CMake cannot" \
				"take in a build path; move or clone the checkout to a path without" \
				"any of $unsafe_path_chars (spaces, quotes ' and @ are fine)" >&2
			exit 2
		fi
	done
	# bash starts a script's background job with SIGINT ignored, and no
	# trap can undo what came in ignored: enter again with it at its
	# default, so that Ctrl-C and kill -INT stop the run as they should.
	if sigint_ignored; then
		exec env --default-signal=INT "$BASH" "$self" "$@"
	fi
	cd -- "$top" || exit 1
}

sigint_ignored() {
	local mask
	mask=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)
	[ -n "$mask" ] && (((16#$mask >> 1) & 1))
}

take_lock() {
	local folder=$1 lock=$1/run.lock
	mkdir -p "$folder" || exit 1
	exec {lock_fd}<>"$lock" || exit 1
	if ! flock -n "$lock_fd"; then
		local holder
		holder=$(cat "$lock" 2>/dev/null)
		echo "${self##*/}: another run is going on in this checkout${holder:+ (pid $holder)};" \
			"wait for it to end, or stop it, then run again" >&2
		exit 1
	fi
	echo $$ >"$lock"
}
