/*
 * Test support: long-lived child processes and the unprivileged user.
 */
#include "children.h"

#include <sys/wait.h>
#include <unistd.h>

// Starts programs as child processes with fork and execv, tries the switch to the unprivileged
// user and group in a throwaway child, and measures elapsed monotonic time.
const uid_t unprivileged_uid = 65534;
const gid_t unprivileged_gid = 65534;

pid_t
spawn(const std::vector<std::string>& argv, int out_fd, int err_fd)
{
	std::vector<char*> args;
	for (const std::string& a : argv)
		args.push_back(const_cast<char*>(a.c_str()));
	args.push_back(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		if (out_fd >= 0)
			dup2(out_fd, 1);
		if (err_fd >= 0)
			dup2(err_fd, 2);
		execv(args[0], args.data());
		// Reached only when execv fails; _exit leaves the stdio buffers copied from the parent
		// unflushed.
		_exit(127);
	}
	return pid;
}

bool
can_switch_user()
{
	pid_t pid = fork();
	// The group goes first: once setuid has given up root, setgid would be refused.
	if (pid == 0)
		_exit(setgid(unprivileged_gid) == 0 && setuid(unprivileged_uid) == 0 ? 0 : 1);
	int status = -1;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int
elapsed_ms(const struct timespec* start)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (int)((now.tv_sec - start->tv_sec) * 1000 +
		     (now.tv_nsec - start->tv_nsec) / 1000000);
}
