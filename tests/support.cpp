/*
 * Test support: child processes, the unprivileged user and what it may
 * reach, the debug queue, the scratch root, the web server's configuration.
 */
#include "support.h"
#include "utilkel.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

// Gives the tests their plumbing: children with chosen descriptors and their output, the debug
// queue, and the files, folders and mounts a test needs. run_tool goes through spawn and
// read_to_end, while run_program forks by itself, since it replaces the whole environment and can
// stop reading early. The file helpers build on each other: reset_root clears the tree through
// remove_tree and list_dir, and copy_program and lighttpd_config read through read_file. Several
// helpers record a test failure and still return an empty or -1 result, so a caller has to check
// what it gets.
std::string
read_to_end(int fd)
{
	std::string got;
	char buf[65536];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		got.append(buf, (size_t)n);
	return got;
}

// Holds the input in a memory file instead of a pipe: all of it is stored before the child starts,
// so the parent cannot block while feeding a child that reads slowly or not at all. The caller
// closes the descriptor.
static int
memfd_with(const std::string& input)
{
	int fd = memfd_create("stdin", 0);
	if (fd < 0)
		return -1;
	// The write leaves the offset, which the child will share, at the end; without the seek the
	// child would read end of file at once.
	if (write(fd, input.data(), input.size()) != (ssize_t)input.size() ||
	    lseek(fd, 0, SEEK_SET) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

ProcessResult
run_program(const std::string& path, const std::vector<std::string>& env,
	    const std::string& input, size_t read_limit)
{
	ProcessResult result{-1, ""};
	int out[2];
	int in = memfd_with(input);
	if (in < 0 || pipe(out) != 0) {
		ADD_FAILURE() << "cannot set up the child's standard streams";
		return result;
	}
	std::vector<char*> envp;
	for (const std::string& e : env)
		envp.push_back(const_cast<char*>(e.c_str()));
	envp.push_back(nullptr);
	char* argv[] = {const_cast<char*>(path.c_str()), nullptr};

	pid_t pid = fork();
	if (pid == 0) {
		// A signal ignored by the parent stays ignored across exec. With the default restored, a
		// child that writes on after the parent closed the pipe is ended by SIGPIPE, unless it
		// handles that itself.
		signal(SIGPIPE, SIG_DFL);
		alarm(STALL_DEADLINE_S);
		dup2(in, 0);
		dup2(out[1], 1);
		close(in);
		close(out[0]);
		close(out[1]);
		execve(path.c_str(), argv, envp.data());
		// _exit skips the exit handlers and the stdio buffers copied from the test process, which
		// would otherwise run or be flushed twice.
		_exit(127);
	}
	close(in);
	// While the parent keeps a write end open, the read loop below never sees the end of the
	// output.
	close(out[1]);
	char buf[65536];
	for (;;) {
		// With a read_limit of 100000 the first read asks for 65536 bytes; if all come, the next
		// asks for 34464, and then want is 0 and the loop ends.
		size_t want = sizeof buf;
		if (read_limit > 0)
			want = std::min(want, read_limit - result.out.size());
		if (want == 0)
			break;
		ssize_t n = read(out[0], buf, want);
		if (n <= 0)
			break;
		result.out.append(buf, (size_t)n);
	}
	// Closed before the wait, so that a child blocked on writing more gets an error or SIGPIPE
	// instead of sitting there until its alarm.
	close(out[0]);
	waitpid(pid, &result.status, 0);
	return result;
}

ToolRun
run_tool(const std::vector<std::string>& argv)
{
	/* Standard error goes to a file, so that neither pipe can fill while
	 * the other is read. */
	ToolRun r{-1, "", ""};
	char err_name[] = "/tmp/tool-err.XXXXXX";
	// The flag keeps the original descriptors out of the program; the copies that dup2 makes in
	// spawn do not inherit it.
	int err = mkostemp(err_name, O_CLOEXEC);
	int out[2];
	int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (err < 0 || in < 0 || pipe2(out, O_CLOEXEC) != 0) {
		ADD_FAILURE() << "cannot set up the child's streams";
		return r;
	}
	unlink(err_name);
	pid_t pid = spawn(argv, out[1], err, STALL_DEADLINE_S, in);
	close(in);
	close(out[1]);
	r.out = read_to_end(out[0]);
	close(out[0]);
	int status;
	waitpid(pid, &status, 0);
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	// The child wrote through a copy sharing this offset, which now stands behind its last byte.
	lseek(err, 0, SEEK_SET);
	r.err = read_to_end(err);
	close(err);
	return r;
}

int
create_debug_queue()
{
	return msgget(DEBUG_QUEUE_KEY, IPC_CREAT | IPC_EXCL | DEBUG_QUEUE_MODE);
}

void
remove_debug_queue()
{
	int id = msgget(DEBUG_QUEUE_KEY, 0);
	if (id >= 0)
		msgctl(id, IPC_RMID, nullptr);
}

std::vector<std::string>
take_debug_records()
{
	std::vector<std::string> records;
	int id = msgget(DEBUG_QUEUE_KEY, 0);
	if (id < 0)
		return records;
	struct {
		long type;
		char text[2 * DEBUG_TEXT_SIZE];  /* room to show a longer one */
	} msg;
	for (;;) {
		// Type 0 takes the oldest record of any type, so a wrong type reaches the check below. An
		// empty queue ends the loop, and so does a record longer than the buffer, which stays
		// queued.
		ssize_t n = msgrcv(id, &msg, sizeof msg.text, 0, IPC_NOWAIT);
		if (n < 0)
			break;
		EXPECT_EQ(msg.type, DEBUG_RECORD_TYPE);
		records.emplace_back(msg.text, (size_t)n);
	}
	return records;
}

/* The line of a queue record, up to its line feed. */
static std::string
record_line(const std::string& record)
{
	size_t lf = record.find('\n');
	// Without a line feed lf is npos, and substr gives the whole record.
	return record.substr(0, lf);
}

std::string
record_message(const std::string& record)
{
	std::string line = record_line(record);
	return line.size() > DEBUG_QUEUE_HEADER ? line.substr(DEBUG_QUEUE_HEADER) : "";
}

std::vector<std::string>
take_debug_messages()
{
	std::vector<std::string> messages;
	for (const std::string& r : take_debug_records())
		messages.push_back(record_message(r));
	return messages;
}

std::string
root_path(const std::string& rel)
{
	return std::string(APPLIANCE_ROOT) + rel;
}

void
remove_tree(const std::string& path)
{
	struct stat st;
	// lstat does not follow a symbolic link, so a link is itself unlinked and what it points to
	// stays.
	if (lstat(path.c_str(), &st) != 0)
		return;
	if (S_ISDIR(st.st_mode)) {
		for (const std::string& name : list_dir(path))
			remove_tree(path + "/" + name);
		rmdir(path.c_str());
	} else {
		unlink(path.c_str());
	}
}

void
reset_root()
{
	// Stops a root of "/" before remove_tree would start on the machine's own files.
	ASSERT_GT(strlen(APPLIANCE_ROOT), 1u) << "tests need a scratch APPLIANCE_ROOT";
	remove_tree(APPLIANCE_ROOT);
	// Parents come first, since mkdir makes one level; "" is the root itself. Anything that
	// remove_tree could not delete shows here as an existing folder.
	for (const char* dir : {"", "/hd", "/hd/data", "/hd/data/fo", "/hd/logs", "/tmp"})
		ASSERT_EQ(mkdir(root_path(dir).c_str(), 0777), 0) << dir;
}

void
write_file(const std::string& path, const std::string& contents)
{
	std::ofstream f(path, std::ios::binary);
	f << contents;
	ASSERT_TRUE(f.good()) << path;
}

// A file that is missing or cannot be opened reads as "", just like an empty one.
std::string
read_file(const std::string& path)
{
	std::ifstream f(path, std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

bool
file_exists(const std::string& path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string>
list_dir(const std::string& path)
{
	std::vector<std::string> names;
	DIR* d = opendir(path.c_str());
	if (d == nullptr)
		return names;
	while (struct dirent* e = readdir(d)) {
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
			names.push_back(e->d_name);
	}
	closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}

const uid_t unprivileged_uid = 65534;
const gid_t unprivileged_gid = 65534;

pid_t
spawn(const std::vector<std::string>& argv, int out_fd, int err_fd, unsigned deadline_s,
      int in_fd)
{
	std::vector<char*> args;
	for (const std::string& a : argv)
		args.push_back(const_cast<char*>(a.c_str()));
	args.push_back(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		if (in_fd >= 0)
			dup2(in_fd, 0);
		if (out_fd >= 0)
			dup2(out_fd, 1);
		if (err_fd >= 0)
			dup2(err_fd, 2);
		// Descriptors 0 to 2 stay open even when passed in as they are, and one that serves both
		// output and error is closed once.
		if (out_fd > 2)
			close(out_fd);
		if (err_fd > 2 && err_fd != out_fd)
			close(err_fd);
		alarm(deadline_s);
		execv(args[0], args.data());
		_exit(127);
	}
	return pid;
}

bool
become_unprivileged()
{
	// The user goes last: once setuid has given up root, the groups could no longer be changed.
	if (setgroups(0, nullptr) != 0 || setgid(unprivileged_gid) != 0 ||
	    setuid(unprivileged_uid) != 0)
		return false;
	gid_t real, effective, saved;
	if (getresgid(&real, &effective, &saved) != 0 || real != unprivileged_gid ||
	    effective != unprivileged_gid || saved != unprivileged_gid)
		return false;
	return getgroups(0, nullptr) == 0 && geteuid() == unprivileged_uid &&
	       setuid(0) != 0;
}

bool
can_switch_user()
{
	// Dropping the rights cannot be undone, so a child tries it and the test keeps its own.
	pid_t pid = fork();
	if (pid == 0)
		_exit(become_unprivileged() ? 0 : 1);
	int status = -1;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string
make_shared_folder(const std::string& prefix)
{
	std::string name = "/tmp/" + prefix + ".XXXXXX";
	// mkdtemp writes the chosen name over the X's and makes the folder with mode 0700, which the
	// chmod then opens to others.
	if (mkdtemp(&name[0]) == nullptr || chmod(name.c_str(), 0755) != 0) {
		ADD_FAILURE() << "cannot make a folder " << name;
		return "";
	}
	return name;
}

std::string
copy_program(const std::string& path, const std::string& folder)
{
	// The slash is kept: "/build/prog" copied to "/tmp/x" becomes "/tmp/x/prog". A path without a
	// slash makes substr throw.
	std::string copy = folder + path.substr(path.rfind('/'));
	/* A target processor's program is a script that runs the program
	 * beside it, PATH.target, under the emulator: both are copied. */
	for (const std::string suffix : {"", ".target"}) {
		if (!suffix.empty() && access((path + suffix).c_str(), F_OK) != 0)
			continue;
		write_file(copy + suffix, read_file(path + suffix));
		if (read_file(copy + suffix).empty() || chmod((copy + suffix).c_str(), 0755) != 0) {
			ADD_FAILURE() << "cannot copy " << path << suffix << " to " << folder;
			return "";
		}
	}
	return copy;
}

/* Shows entry of folder from, bind-mounted, at the same name in folder to;
 * a symbolic link is made anew. */
static bool
bind_entry(const std::string& from, const std::string& to, const std::string& entry)
{
	const std::string source = from + "/" + entry, target = to + "/" + entry;
	struct stat st;
	if (lstat(source.c_str(), &st) != 0)
		return false;
	if (S_ISLNK(st.st_mode)) {
		char link[4096];
		ssize_t n = readlink(source.c_str(), link, sizeof link - 1);
		return n >= 0 && symlink(std::string(link, (size_t)n).c_str(), target.c_str()) == 0;
	}
	// A bind mount needs a target of the same kind: a folder for a folder, an empty file for the
	// rest. close fails on the -1 of a failed open, so made is 0 only on success.
	int made = S_ISDIR(st.st_mode) ? mkdir(target.c_str(), 0755)
				       : close(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
	return made == 0 &&
	       mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

/* Covers folder by one of mode 0755 showing the same entries, each the
 * original bind-mounted back, so that only the folder's own mode changes. */
static bool
cover_folder(const std::string& folder)
{
	char stash[] = "/tmp/kel-way.XXXXXX";
	if (mkdtemp(stash) == nullptr)
		return false;
	// The original must be bound to the stash first: once the tmpfs covers the folder, its entries
	// can be reached only there.
	bool done = mount(folder.c_str(), stash, nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
		    mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755") == 0;
	if (done)
		for (const std::string& entry : list_dir(stash))
			done = done && bind_entry(stash, folder, entry);
	umount2(stash, MNT_DETACH);
	rmdir(stash);
	return done;
}

bool
open_way_to(const std::string& path)
{
	// For "/a/b/c" this visits "/", "/a" and "/a/b"; the last component itself is not checked.
	for (size_t end = 0; end != std::string::npos; end = path.find('/', end + 1)) {
		const std::string folder = end == 0 ? "/" : path.substr(0, end);
		struct stat st;
		if (stat(folder.c_str(), &st) != 0)
			return false;
		if (!(st.st_mode & S_IXOTH) && !cover_folder(folder))
			return false;
	}
	return true;
}

/* Replaces each "@NAME@" of text by its value. */
static std::string
fill_template(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
	for (const auto& v : values) {
		const std::string placeholder = "@" + v.first + "@";
		// The search goes on behind the inserted value, so a value holding its own placeholder
		// cannot loop forever.
		for (size_t at = text.find(placeholder); at != std::string::npos;
		     at = text.find(placeholder, at + v.second.size()))
			text.replace(at, placeholder.size(), v.second);
	}
	return text;
}

std::string
lighttpd_config(const LighttpdSite& site)
{
	const std::string form = read_file(LIGHTTPD_CONF_IN);
	EXPECT_NE(form, "") << "no configuration template at " LIGHTTPD_CONF_IN;
	std::string config = fill_template(form, {
		{"PORT", std::to_string(site.port)},
		{"DOCUMENT_ROOT", site.document_root},
		{"CGI_DIR", site.cgi_dir},
		{"USER", site.user},
		{"GROUP", site.group},
		{"HIRU_CONF", HIRU_CONF},
	});
	// This counts every "@", so neither the template nor a value may hold one of its own.
	EXPECT_EQ(config.find('@'), std::string::npos) << "a placeholder is left:\n" << config;
	return config;
}

int
elapsed_ms(const struct timespec* start)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	// The nanosecond part may be negative: from 1.9 s to 3.1 s gives 2000 - 800 = 1200.
	return (int)((now.tv_sec - start->tv_sec) * 1000 +
		     (now.tv_nsec - start->tv_nsec) / 1000000);
}

int
hold_lease(const std::string& path)
{
	signal(SIGIO, SIG_IGN);
	int fd = open(path.c_str(), O_RDONLY);
	if (fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
		// close may change errno, and the caller should see why the lease was refused.
		int e = errno;
		close(fd);
		errno = e;
		fd = -1;
	}
	return fd;
}
