/*
 * Test support: child processes, the unprivileged user, the debug queue and
 * the scratch root.
 */
#include "support.h"
#include "utilkel.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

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

static int
memfd_with(const std::string& input)
{
	int fd = memfd_create("stdin", 0);
	if (fd < 0)
		return -1;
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
		signal(SIGPIPE, SIG_DFL);
		alarm(STALL_DEADLINE_S);
		dup2(in, 0);
		dup2(out[1], 1);
		close(in);
		close(out[0]);
		close(out[1]);
		execve(path.c_str(), argv, envp.data());
		_exit(127);
	}
	close(in);
	close(out[1]);
	char buf[65536];
	for (;;) {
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
	close(out[0]);
	waitpid(pid, &result.status, 0);
	return result;
}

int
create_debug_queue()
{
	return msgget(DEBUG_QUEUE_KEY, IPC_CREAT | IPC_EXCL | 0777);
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
		ssize_t n = msgrcv(id, &msg, sizeof msg.text, 0, IPC_NOWAIT);
		if (n < 0)
			break;
		EXPECT_EQ(msg.type, DEBUG_RECORD_TYPE);
		records.emplace_back(msg.text, (size_t)n);
	}
	return records;
}

std::string
record_line(const std::string& record)
{
	size_t lf = record.find('\n');
	return record.substr(0, lf);
}

std::string
record_message(const std::string& record)
{
	std::string line = record_line(record);
	return line.size() > DEBUG_MESSAGE_AT ? line.substr(DEBUG_MESSAGE_AT) : "";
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

static void
remove_tree(const std::string& path)
{
	struct stat st;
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
	ASSERT_GT(strlen(APPLIANCE_ROOT), 1u) << "tests need a scratch APPLIANCE_ROOT";
	remove_tree(APPLIANCE_ROOT);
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
spawn(const std::vector<std::string>& argv, int out_fd, int err_fd, unsigned deadline_s)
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
can_switch_user()
{
	pid_t pid = fork();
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

int
hold_lease(const std::string& path)
{
	signal(SIGIO, SIG_IGN);
	int fd = open(path.c_str(), O_RDONLY);
	if (fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
		int e = errno;
		close(fd);
		errno = e;
		fd = -1;
	}
	return fd;
}
