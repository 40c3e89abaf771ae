/*
 * The log collector (kel-collector) as a real child process: the queue it
 * creates and who can send to it, the lines it prints, malformed records,
 * stopping by signal, an existing queue, bad command lines.
 */
#include "support.h"
#include "utilkel.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

/* How the collector names the queue in what it says. */
static const std::string debug_queue = "debug queue " + std::to_string(DEBUG_QUEUE_KEY);

struct Collector {
	pid_t pid;
	int out;            /* its standard output, or -1 */
	int err;            /* its standard error */
	std::string outs;   /* read so far */
	std::string errs;
};

/* Starts the collector with args; its standard output and error come back
 * through pipes. */
static void
start_collector(Collector* c, const std::vector<std::string>& args)
{
	int out[2], err[2];
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	std::vector<std::string> argv{KEL_COLLECTOR};
	argv.insert(argv.end(), args.begin(), args.end());
	c->pid = spawn(argv, out[1], err[1]);
	ASSERT_GT(c->pid, 0);
	close(out[1]);
	close(err[1]);
	c->out = out[0];
	c->err = err[0];
}

/* Reads fd into acc until done(acc) holds or timeout_ms pass. */
template <typename Done>
static bool
read_while_not(int fd, std::string* acc, Done done, int timeout_ms)
{
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	while (!done(*acc)) {
		int left = timeout_ms - elapsed_ms(&start);
		struct pollfd p = {fd, POLLIN, 0};
		if (left <= 0 || poll(&p, 1, left) <= 0)
			return false;
		char buf[4096];
		ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0)
			return false;
		acc->append(buf, (size_t)n);
	}
	return true;
}

/* Reads fd into acc until acc holds needle or timeout_ms pass. */
static bool
read_until(int fd, std::string* acc, const std::string& needle, int timeout_ms = 5000)
{
	return read_while_not(fd, acc, [&](const std::string& a) {
		return a.find(needle) != std::string::npos;
	}, timeout_ms);
}

/* Reads fd into acc until acc is as long as want or timeout_ms pass. */
static bool
read_size(int fd, std::string* acc, size_t want, int timeout_ms = 5000)
{
	return read_while_not(fd, acc, [&](const std::string& a) {
		return a.size() >= want;
	}, timeout_ms);
}

/* Waits until file holds at least size bytes; false after 5 s. */
static bool
wait_for_size(const std::string& file, size_t size)
{
	struct timespec start, pause = {0, 1000000};
	clock_gettime(CLOCK_MONOTONIC, &start);
	while (read_file(file).size() < size) {
		if (elapsed_ms(&start) > 5000)
			return false;
		nanosleep(&pause, nullptr);
	}
	return true;
}

/* Signals the collector, reads what it still says and returns its wait
 * status. */
static int
stop_collector(Collector* c, int sig = SIGTERM)
{
	int status = -1;
	kill(c->pid, sig);
	waitpid(c->pid, &status, 0);
	if (c->out >= 0) {
		c->outs += read_to_end(c->out);
		close(c->out);
	}
	c->errs += read_to_end(c->err);
	close(c->err);
	return status;
}

/* Starts the collector and waits until it has said what became of the
 * queue. */
static void
start_ready(Collector* c, const std::vector<std::string>& args = {})
{
	ASSERT_NO_FATAL_FAILURE(start_collector(c, args));
	ASSERT_TRUE(read_until(c->err, &c->errs, debug_queue)) << c->errs;
}

/* Sends one raw record of size text bytes. */
static void
send_raw(long type, const std::string& text)
{
	int id = msgget(DEBUG_QUEUE_KEY, 0);
	ASSERT_GE(id, 0);
	struct {
		long type;
		char text[8192];
	} msg;
	ASSERT_LE(text.size(), sizeof msg.text);
	msg.type = type;
	memcpy(msg.text, text.data(), text.size());
	ASSERT_EQ(msgsnd(id, &msg, text.size(), 0), 0) << strerror(errno);
}

/* A well-formed record text holding line. */
static std::string
record_text(const std::string& line)
{
	std::string text = line;
	text.resize(DEBUG_TEXT_SIZE, '\0');
	return text;
}

static bool
queue_exists()
{
	return msgget(DEBUG_QUEUE_KEY, 0) >= 0;
}

/* Runs hiru.cgi as an unprivileged user with QUERY_STRING=req=2; returns
 * its wait status. */
static int
run_cgi_unprivileged()
{
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);
		dup2(null, 1);
		if (setgid(unprivileged_gid) != 0 || setuid(unprivileged_uid) != 0)
			_exit(126);
		char* argv[] = {const_cast<char*>(HIRU_CGI), nullptr};
		char* envp[] = {const_cast<char*>("REQUEST_METHOD=GET"),
				const_cast<char*>("QUERY_STRING=req=2"), nullptr};
		execve(argv[0], argv, envp);
		_exit(127);
	}
	int status;
	waitpid(pid, &status, 0);
	return status;
}

TEST(DebugQueueMode, SenderOfOtherUserNeedsEveryBit)
{
	if (!can_switch_user())
		GTEST_SKIP() << "only one user is mapped here (not run as root), so no "
				"sender of another user can be started";
	/* The debug log opens the queue asking for 0777: every bit of
	 * rwx is asked for, and the sender's class must grant all of them. */
	static const struct {
		int mode;
		bool opens;
	} cases[] = {
		{0777, true},
		{0707, true},
		{0666, false},
		{0776, false},
		{0600, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.mode);
		int id = msgget(DEBUG_QUEUE_KEY, IPC_CREAT | IPC_EXCL | c.mode);
		ASSERT_GE(id, 0);
		pid_t pid = fork();
		if (pid == 0) {
			if (setgid(unprivileged_gid) != 0 || setuid(unprivileged_uid) != 0)
				_exit(2);
			_exit(msgget(DEBUG_QUEUE_KEY, 0777) >= 0 ? 0 : errno == EACCES ? 1 : 3);
		}
		int status;
		waitpid(pid, &status, 0);
		EXPECT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), c.opens ? 0 : 1);
		msgctl(id, IPC_RMID, nullptr);
	}
}

TEST(Collector, CreatesQueueThatAnyUserCanSendTo)
{
	Collector c;
	ASSERT_NO_FATAL_FAILURE(start_ready(&c));
	EXPECT_NE(c.errs.find("created " + debug_queue), std::string::npos) << c.errs;
	struct msqid_ds ds;
	ASSERT_EQ(msgctl(msgget(DEBUG_QUEUE_KEY, 0), IPC_STAT, &ds), 0);
	EXPECT_EQ(ds.msg_perm.mode & 0777, 0777u);
	if (can_switch_user()) {
		int status = run_cgi_unprivileged();
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		EXPECT_TRUE(read_until(c.out, &c.outs, " request id undefined\n")) << c.outs;
		size_t line = c.outs.find(" request 2\n");
		ASSERT_EQ(line, 25u) << c.outs;
		EXPECT_EQ(c.outs[5], 'h');
	} else {
		printf("not run as root: the unprivileged sender is left out\n");
	}
	EXPECT_EQ(stop_collector(&c), 0);
}

TEST(Collector, PrintsEachLineAsReceivedAndFlushes)
{
	char dir_template[] = "/tmp/kel-collector.XXXXXX";
	ASSERT_NE(mkdtemp(dir_template), nullptr);
	const std::string file = std::string(dir_template) + "/debug.log";
	write_file(file, "kept\n");

	/* Ordinary lines, then the edge cases: the longest line, an empty
	 * text, a line without its line feed, bytes beyond the zero byte. */
	/* The longest fills the text but for its line feed and zero byte. */
	std::string longest = "00042h00042 261218 120000 ";
	longest += std::string(DEBUG_TEXT_SIZE - 2 - longest.size(), 'x') + "\n";
	static const std::string beyond = std::string("tail\n\0junk", 10);
	const struct {
		std::string text;
		std::string printed;
	} cases[] = {
		{"00042h00042 261218 120000 request 1\n", "00042h00042 261218 120000 request 1\n"},
		{"00042u00042 261218 120000 <&> \"\n", "00042u00042 261218 120000 <&> \"\n"},
		{longest, longest},
		{"", "\n"},
		{"no line feed", "no line feed\n"},
		{beyond, "tail\n"},
	};
	for (const char* where : {"stdout", "file"}) {
		SCOPED_TRACE(where);
		bool to_file = strcmp(where, "file") == 0;
		Collector c;
		ASSERT_NO_FATAL_FAILURE(start_ready(&c, to_file ? std::vector<std::string>{file}
								 : std::vector<std::string>{}));
		std::string expected = to_file ? "kept\n" : "";
		for (const auto& k : cases) {
			ASSERT_NO_FATAL_FAILURE(send_raw(DEBUG_RECORD_TYPE, record_text(k.text)));
			expected += k.printed;
			/* Each line must be out before the next record is sent. */
			if (to_file) {
				wait_for_size(file, expected.size());
				EXPECT_EQ(read_file(file), expected);
			} else {
				read_size(c.out, &c.outs, expected.size());
				EXPECT_EQ(c.outs, expected);
			}
		}
		/* A line from the debug log itself. */
		EXPECT_EQ(kel_debug_print("hiru", "from the %s", "library"), 0);
		const size_t with_last = expected.size() + DEBUG_MESSAGE_AT + 17;
		if (to_file) {
			EXPECT_TRUE(wait_for_size(file, with_last));
			EXPECT_EQ(stop_collector(&c), 0);
			c.outs = read_file(file);
		} else {
			EXPECT_TRUE(read_size(c.out, &c.outs, with_last));
			EXPECT_EQ(stop_collector(&c), 0);
		}
		std::string last = c.outs.substr(expected.size());
		EXPECT_EQ(last.size(), DEBUG_MESSAGE_AT + 16u + 1u) << last;
		EXPECT_EQ(last[5], 'h');
		EXPECT_EQ(last.substr(DEBUG_MESSAGE_AT), "from the library\n");
		EXPECT_EQ(c.errs.find("malformed"), std::string::npos) << c.errs;
	}
	unlink(file.c_str());
	rmdir(dir_template);
}

TEST(Collector, ReportsMalformedRecordsAndGoesOn)
{
	const long type = DEBUG_RECORD_TYPE;
	const size_t size = DEBUG_TEXT_SIZE;
	const std::string typed = "type " + std::to_string(type) + ", ";
	const struct {
		const char* name;
		long type;
		size_t size;
		bool terminated;
		std::string report;
	} cases[] = {
		{"other type", type + 1, size, true,
		 "type " + std::to_string(type + 1) + ", " + std::to_string(size) + " bytes"},
		{"empty", type, 0, false, typed + "0 bytes"},
		{"short", type, 100, true, typed + "100 bytes"},
		{"one over", type, size + 1, true, typed + std::to_string(size + 1) + " bytes"},
		{"largest", type, 8192, true, typed + "8192 or more bytes"},
		{"no zero byte", type, size, false, "no terminating zero byte"},
	};
	Collector c;
	ASSERT_NO_FATAL_FAILURE(start_ready(&c));
	for (const auto& k : cases) {
		SCOPED_TRACE(k.name);
		std::string text(k.size, 'A');
		if (k.terminated)
			text.replace(0, 5, std::string("bad\n\0", 5));
		text.resize(k.size);
		ASSERT_NO_FATAL_FAILURE(send_raw(k.type, text));
		EXPECT_TRUE(read_until(c.err, &c.errs, k.report)) << c.errs;
	}
	ASSERT_NO_FATAL_FAILURE(send_raw(DEBUG_RECORD_TYPE, record_text("good\n")));
	EXPECT_TRUE(read_until(c.out, &c.outs, "good\n"));
	EXPECT_EQ(stop_collector(&c), 0);
	EXPECT_EQ(c.outs, "good\n");
}

TEST(Collector, StopSignalRemovesItsQueue)
{
	for (int sig : {SIGINT, SIGTERM}) {
		SCOPED_TRACE(sig);
		Collector c;
		ASSERT_NO_FATAL_FAILURE(start_ready(&c));
		ASSERT_TRUE(queue_exists());
		int status = stop_collector(&c, sig);
		EXPECT_TRUE(WIFEXITED(status)) << status;
		EXPECT_EQ(WEXITSTATUS(status), 0);
		EXPECT_FALSE(queue_exists());
		EXPECT_NE(c.errs.find("removed " + debug_queue), std::string::npos) << c.errs;
	}
}

TEST(Collector, LeavesExistingQueueInPlace)
{
	static const struct {
		int mode;
		bool warns;
	} cases[] = {
		{0777, false},
		{0666, true},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.mode);
		int id = msgget(DEBUG_QUEUE_KEY, IPC_CREAT | IPC_EXCL | k.mode);
		ASSERT_GE(id, 0);
		Collector c;
		ASSERT_NO_FATAL_FAILURE(start_ready(&c));
		EXPECT_NE(c.errs.find("exists already"), std::string::npos) << c.errs;
		ASSERT_NO_FATAL_FAILURE(send_raw(DEBUG_RECORD_TYPE, record_text("still read\n")));
		EXPECT_TRUE(read_until(c.out, &c.outs, "still read\n"));
		EXPECT_EQ(stop_collector(&c), 0);
		EXPECT_EQ(msgget(DEBUG_QUEUE_KEY, 0), id);
		EXPECT_NE(c.errs.find("left " + debug_queue + " in place"), std::string::npos);
		EXPECT_EQ(c.errs.find("cannot open it") != std::string::npos, k.warns) << c.errs;
		msgctl(id, IPC_RMID, nullptr);
	}
}

TEST(Collector, QueueRemovedUnderItEndsIt)
{
	Collector c;
	ASSERT_NO_FATAL_FAILURE(start_ready(&c));
	ASSERT_EQ(msgctl(msgget(DEBUG_QUEUE_KEY, 0), IPC_RMID, nullptr), 0);
	int status = -1;
	waitpid(c.pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 1);
	c.errs += read_to_end(c.err);
	EXPECT_NE(c.errs.find("removed by someone else"), std::string::npos) << c.errs;
	close(c.out);
	close(c.err);
}

TEST(Collector, RejectsBadCommandLine)
{
	static const struct {
		std::vector<std::string> args;
		int status;
		const char* says;
	} cases[] = {
		{{"-h"}, 2, "usage:"},
		{{"--help"}, 2, "usage:"},
		{{""}, 2, "usage:"},
		{{"a", "b"}, 2, "usage:"},
		{{"/"}, 1, "cannot open /"},
		{{"/nonexistent-folder/debug.log"}, 1, "cannot open"},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.args.size() > 0 ? k.args[0] : "");
		Collector c;
		ASSERT_NO_FATAL_FAILURE(start_collector(&c, k.args));
		int status = -1;
		waitpid(c.pid, &status, 0);
		c.errs += read_to_end(c.err);
		close(c.out);
		close(c.err);
		EXPECT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), k.status);
		EXPECT_NE(c.errs.find(k.says), std::string::npos) << c.errs;
		EXPECT_FALSE(queue_exists());
	}
}
