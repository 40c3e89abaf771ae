/*
 * Test support: running a real program or tool as a child process under a
 * stall deadline, long-lived children and the unprivileged user (and what it
 * may reach), a file under lease, the debug queue as the log collector would
 * hold it, the scratch appliance root that the test build's paths point
 * into, the web server's configuration.
 */
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

struct ProcessResult {
	int status;        /* as waitpid gives it */
	std::string out;   /* everything read from the child's standard output */
};

/* Seconds a child may run before an alarm that it carries across exec
 * ends it: far more than any run needs, so that a program that stalls
 * fails its test with SIGALRM instead of hanging the suite. */
enum { STALL_DEADLINE_S = 10 };

/* Everything fd gives until its end or a read error; fd stays open. */
std::string read_to_end(int fd);

/* Runs path with exactly the environment env ("NAME=value" entries) and
 * input on its standard input, under the stall deadline. When read_limit
 * is set, the parent reads at most that many bytes and then closes the
 * pipe. */
ProcessResult run_program(const std::string& path, const std::vector<std::string>& env,
			  const std::string& input = "", size_t read_limit = 0);

/* A command-line tool's run: its exit status (-1 when it did not exit),
 * standard output and standard error. */
struct ToolRun {
	int status;
	std::string out;
	std::string err;
};

/* Runs argv[0] (a path) with argv and the test's environment under the stall
 * deadline, nothing on its standard input. */
ToolRun run_tool(const std::vector<std::string>& argv);

/* The debug queue, created as the collector creates it. */
int create_debug_queue();
void remove_debug_queue();

/* Takes every record waiting in the debug queue: the text of each. */
std::vector<std::string> take_debug_records();

/* The message part of a queue record's line: from DEBUG_QUEUE_HEADER up to
 * its line feed. */
std::string record_message(const std::string& record);

/* The messages of all waiting records, in order. */
std::vector<std::string> take_debug_messages();

/* A path under the scratch root: root_path("/hd/data/fo/a.log"). */
std::string root_path(const std::string& rel);

/* Empties the scratch root and lays out hd/data/fo, hd/logs and tmp. */
void reset_root();

void write_file(const std::string& path, const std::string& contents);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

/* The names in a folder, "." and ".." aside, sorted. */
std::vector<std::string> list_dir(const std::string& path);

/* The account that the unprivileged processes run as: nobody, nogroup. */
extern const uid_t unprivileged_uid;
extern const gid_t unprivileged_gid;

/* Makes the calling process (a forked child) the unprivileged user for
 * good: the supplementary groups go first, since a root login (su, login,
 * sudo) carries group 0 there and would keep root's group rights, then the
 * group and the user. Checks that no id of root is left and that root
 * cannot be taken back. False when a step fails. Every test that drops
 * rights drops them through this. */
bool become_unprivileged();

/* Starts argv[0] (a path) with argv, the test's environment, and the given
 * descriptors as its standard output, error and input (-1 keeps the
 * test's). A deadline in seconds arms the child's alarm (0: none, for
 * long-lived children). Returns the child's pid, or -1. The caller waits
 * for it. */
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd,
	    unsigned deadline_s = 0, int in_fd = -1);

/* Opens path and takes a write lease on it, as a file server does: any
 * other open of it then waits for the kernel's lease-break time, or fails
 * at once if it may not wait. The test process ignores SIGIO, the notice
 * of the break. Returns the descriptor holding the lease (closing it
 * releases the lease), or -1 when leases cannot be taken here. */
int hold_lease(const std::string& path);

/* Whether the test can act as the unprivileged user: it runs as root, not
 * inside a user namespace that maps only one user. */
bool can_switch_user();

/* A new folder under /tmp that every user may enter (mode 0755), for what
 * runs as the unprivileged user: the build tree may lie out of its reach (a
 * checkout in a private folder). Its path; "" after a test failure.
 * remove_tree removes it again. */
std::string make_shared_folder(const std::string& prefix);

/* Copies the program at path into folder (mode 0755), with path.target,
 * the target processor's program that an emulator script runs, if there is
 * one; the copy's path, "" after a test failure. */
std::string copy_program(const std::string& path, const std::string& folder);

/* Lets the unprivileged user pass through every folder above path, in this
 * test's own mount namespace (the sandbox gives each test one), for files
 * whose paths are built into a program, like the scratch root: each folder
 * above it that the user may not enter is covered by one of mode 0755 that
 * holds only the way down, the original bind-mounted back. Nothing changes
 * outside the namespace. Needs root; false when a step fails. */
bool open_way_to(const std::string& path);

/* Removes path and, if it is a folder, everything in it. */
void remove_tree(const std::string& path);

/* The web server's configuration, the template scripts/lighttpd.conf.in
 * filled in: port, folders of the pages and of the CGI programs, and the
 * account to run as when started as root (empty: no switch). */
struct LighttpdSite {
	int port;
	std::string document_root;
	std::string cgi_dir;
	std::string user;
	std::string group;
};
std::string lighttpd_config(const LighttpdSite& site);

/* Milliseconds since start (CLOCK_MONOTONIC). */
int elapsed_ms(const struct timespec* start);

#endif
