/*
 * Event test support: listeners, semaphore holders, object clean-up.
 */
#include "event_support.h"
#include "utilkel.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* A child running program with args, its standard output on a pipe. */
static pid_t
spawn_piped(const std::string& program, const std::vector<std::string>& args, int* out_fd)
{
	int out[2];
	if (pipe(out) != 0) {
		ADD_FAILURE() << "pipe";
		return -1;
	}
	std::vector<std::string> argv{program};
	argv.insert(argv.end(), args.begin(), args.end());
	pid_t pid = spawn(argv, out[1], -1);
	// While the parent holds a write end, a reader of the pipe gets no end of file, even after the
	// child has exited.
	close(out[1]);
	*out_fd = out[0];
	return pid;
}

ProcessResult
run_with_args(const std::string& program, const std::vector<std::string>& args)
{
	ProcessResult r{-1, ""};
	int out;
	pid_t pid = spawn_piped(program, args, &out);
	if (pid < 0)
		return r;
	// The pipe is drained before the wait: a child blocked on a full pipe would not exit, and
	// waitpid would hang.
	r.out = read_to_end(out);
	close(out);
	waitpid(pid, &r.status, 0);
	return r;
}

Listener
start_listener(const std::vector<std::string>& args, const std::string& program)
{
	Listener l{-1, -1};
	l.pid = spawn_piped(program, args, &l.out);
	if (l.pid < 0)
		return l;
	// The listener prints this line after blocking its signals and opening the event objects, so a
	// wake signal sent from here on stays pending for its sigwait.
	std::string ready = listener_line(l, 5000);
	EXPECT_EQ(ready, "ready") << program;
	return l;
}

void
stop_listener(Listener& l)
{
	if (l.pid > 0)
		end_child(l.pid, SIGTERM);
	if (l.out >= 0)
		close(l.out);
	l.pid = -1;
	l.out = -1;
}

/* Reads one byte at a time: lines must not be taken from the next event. */
std::string
listener_line(const Listener& l, int timeout_ms)
{
	std::string line;
	// One deadline covers the whole line; bytes that trickle in do not extend it.
	double end = now_seconds() + timeout_ms / 1000.0;
	for (;;) {
		int left = (int)((end - now_seconds()) * 1000);
		struct pollfd p = {l.out, POLLIN, 0};
		if (left <= 0 || poll(&p, 1, left) != 1)
			return "";
		char c;
		if (read(l.out, &c, 1) != 1)
			return "";
		if (c == '\n')
			break;
		line += c;
	}
	// For pid 42, "42: ready" gives "ready". A line shorter than the head is returned whole, since
	// substr throws when it starts past the end.
	std::string head = std::to_string(l.pid) + ": ";
	EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
	return line.size() >= head.size() ? line.substr(head.size()) : line;
}

pid_t
start_holder(int semnum, short op, bool undo)
{
	int ready[2];
	if (pipe(ready) != 0)
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		close(ready[0]);
		// The child uses the esemid it inherited, so the event objects must be set up before the
		// fork.
		int r = LockUnlockSem("holder", esemid, semnum, op, undo, 5, 0);
		char c = r == 0 ? 'y' : 'n';
		if (write(ready[1], &c, 1) != 1)
			_exit(1);
		for (;;)
			pause();
	}
	// With this copy closed, a child that dies before reporting makes the read below return 0
	// instead of blocking.
	close(ready[1]);
	char c = 0;
	EXPECT_EQ(read(ready[0], &c, 1), 1);
	EXPECT_EQ(c, 'y') << "the holder did not make its step";
	close(ready[0]);
	return pid;
}

int
end_child(pid_t pid, int sig)
{
	int status = -1;
	kill(pid, sig);
	waitpid(pid, &status, 0);
	return status;
}

int
sem_value(int semnum)
{
	return semctl(esemid, semnum, GETVAL);
}

void
set_sem_value(int semnum, int value)
{
	// A failed ASSERT_EQ returns from this function only; the calling test goes on unless it
	// checks for the failure.
	ASSERT_EQ(semctl(esemid, semnum, SETVAL, value), 0);
}

void
remove_event_objects()
{
	if (eshm != nullptr)
		shmdt(eshm);
	eshm = nullptr;
	for (key_t key : {EVENT_SEM_KEY, STATUS_SEM_KEY}) {
		// Without IPC_CREAT this only looks up an existing set, so a missing one is skipped and
		// not created.
		int id = semget(key, 0, 0);
		if (id >= 0)
			semctl(id, 0, IPC_RMID);
	}
	int id = shmget(EVENT_SHM_KEY, 0, 0);
	if (id >= 0)
		shmctl(id, IPC_RMID, nullptr);
	esemid = eshmid = ssemid = 0;
}

double
now_seconds()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

std::string
area_bytes()
{
	// The explicit length keeps the bytes after the first zero; eshm must be attached.
	return std::string(eshm, EVENT_AREA_SIZE);
}
