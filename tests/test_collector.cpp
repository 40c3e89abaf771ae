/*
 * The log collector (kel-collector) as a real child process: the queue it
 * creates and who can send to it, the lines it prints and their escapes,
 * malformed records, stopping by signal or on a failed write, an existing
 * queue, bad command lines.
 */
#include "support.h"
#include "utilkel.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

/* Waits at most timeout_ms for pid to end; kills it when it does not.
 * Returns its wait status, or -1 when it had to be killed. */
static int
wait_exit(pid_t pid, int timeout_ms = 5000)
{
	struct timespec start, pause = {0, 2000000};
	clock_gettime(CLOCK_MONOTONIC, &start);
	int status;
	while (waitpid(pid, &status, WNOHANG) == 0) {
		if (elapsed_ms(&start) > timeout_ms) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return -1;
		}
		nanosleep(&pause, nullptr);
	}
	return status;
}

/* Stops pid with SIGSTOP and waits until it is stopped, so that records
 * sent now are all waiting when SIGCONT wakes it. */
static void
pause_process(pid_t pid)
{
	int status;
	kill(pid, SIGSTOP);
	waitpid(pid, &status, WUNTRACED);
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

/* A scratch folder of the test's own, "" when none can be made. */
static std::string
make_scratch_dir()
{
	char t[] = "/tmp/kel-collector.XXXXXX";
	return mkdtemp(t) != nullptr ? t : "";
}

static int
remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
	remove(path);
	return 0;
}

/* Removes a scratch folder with all it holds. */
static void
remove_scratch_dir(const std::string& dir)
{
	nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

/* Gives the test a mount namespace of its own whose mounts reach no other
 * namespace, so that it may mount over its folders (and /dev) without
 * touching the machine's. False when the system refuses. */
static bool
private_mount_namespace()
{
	return unshare(CLONE_NEWNS) == 0 &&
	       mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

/* Runs the CGI at path as an unprivileged user with QUERY_STRING=req=2;
 * returns its wait status. */
static int
run_cgi_unprivileged(const std::string& path)
{
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);
		dup2(null, 1);
		if (!become_unprivileged())
			_exit(126);
		char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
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
			if (!become_unprivileged())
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
		/* A copy that the user reaches wherever the build tree lies. */
		const std::string dir = make_shared_folder("kel-collector");
		int status = run_cgi_unprivileged(copy_program(HIRU_CGI, dir));
		remove_tree(dir);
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
		const size_t with_last = expected.size() + DEBUG_QUEUE_HEADER + 17;
		if (to_file) {
			EXPECT_TRUE(wait_for_size(file, with_last));
			EXPECT_EQ(stop_collector(&c), 0);
			c.outs = read_file(file);
		} else {
			EXPECT_TRUE(read_size(c.out, &c.outs, with_last));
			EXPECT_EQ(stop_collector(&c), 0);
		}
		std::string last = c.outs.substr(expected.size());
		EXPECT_EQ(last.size(), DEBUG_QUEUE_HEADER + 16u + 1u) << last;
		EXPECT_EQ(last[5], 'h');
		EXPECT_EQ(last.substr(DEBUG_QUEUE_HEADER), "from the library\n");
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

/* Each signal of sigs, sent by kill, stops the collector the clean way. */
static void
expect_clean_stops(const std::vector<int>& sigs)
{
	for (int sig : sigs) {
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

TEST(Collector, StopSignalRemovesItsQueue)
{
	expect_clean_stops({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
}

TEST(Collector, EverySignalThatWouldEndItStopsIt)
{
	/* Dying by any of them would leave the queue with nobody reading
	 * it; the fault signals count when another process sends them. */
	expect_clean_stops({SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,
			    SIGSYS, SIGTRAP, SIGIO, SIGSEGV, SIGRTMIN, SIGRTMAX});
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

/* A command line the collector refuses: its exit status and what it says. */
struct RefusedRun {
	std::vector<std::string> args;
	int status;
	const char* says;
};

/* Each run ends at once with its status and message, and leaves neither
 * the queue nor the file "f" behind. */
static void
expect_refused(const std::vector<RefusedRun>& cases)
{
	for (const auto& k : cases) {
		std::string trace;
		for (const std::string& a : k.args)
			trace += a + " ";
		SCOPED_TRACE(trace);
		Collector c;
		ASSERT_NO_FATAL_FAILURE(start_collector(&c, k.args));
		/* The suite's stall deadline, not a shorter one: an emulated
		 * start on a loaded machine takes seconds. */
		int status = wait_exit(c.pid, STALL_DEADLINE_S * 1000);
		c.errs += read_to_end(c.err);
		close(c.out);
		close(c.err);
		EXPECT_TRUE(WIFEXITED(status)) << status;
		EXPECT_EQ(WEXITSTATUS(status), k.status);
		EXPECT_NE(c.errs.find(k.says), std::string::npos) << c.errs;
		EXPECT_FALSE(queue_exists());
		EXPECT_FALSE(file_exists("f"));
	}
}

TEST(Collector, RejectsBadCommandLine)
{
	expect_refused({
		{{"-x"}, 2, "unknown option -x\nusage:"},
		{{"--bogus"}, 2, "unknown option --bogus\nusage:"},
		{{""}, 2, "empty FILE name\nusage:"},
		{{"a", "b"}, 2, "too many arguments"},
		{{"/"}, 1, "cannot open /"},
		{{"/nonexistent-folder/debug.log"}, 1, "cannot open"},
	});
}

TEST(Collector, EscapesControlBytesSoEachRecordIsOneLine)
{
	/* Only the line feed that closes the record ends the printed line. */
	static const struct {
		const char* name;
		std::string text;
		std::string printed;
	} cases[] = {
		{"plain", "plain\n", "plain\n"},
		{"tab stays", "a\tb\n", "a\tb\n"},
		{"bytes from 128", "\x80\xc3\xa9\xff\n", "\\x80\xc3\xa9\\xff\n"},
		{"backslash", "C:\\x\\n\n", "C:\\\\x\\\\n\n"},
		{"forged line", "x\n00042h00042 261218 120000 root login\n",
		 "x\\n00042h00042 261218 120000 root login\n"},
		{"two closing feeds", "two\n\n", "two\\n\n"},
		{"carriage return", "a\rb\n", "a\\rb\n"},
		{"terminal command", "\x1b[2J\x1b]0;t\x07\n", "\\x1b[2J\\x1b]0;t\\x07\n"},
		{"edges of the range", std::string("\x01\x08\x0b\x1f\x7f\x20\n"),
		 "\\x01\\x08\\x0b\\x1f\\x7f \n"},
		{"no closing feed", "a\nb", "a\\nb\n"},
		{"only a feed", "\n", "\n"},
		/* C1 controls, raw or encoded, as bytes; UTF-8 text as it is;
		 * every byte outside a valid sequence escaped. */
		{"encoded CSI", "\xc2\x9b" "2K\n", "\\xc2\\x9b2K\n"},
		{"edges of encoded C1", "\xc2\x80\xc2\x9f\xc2\xa0\n", "\\xc2\\x80\\xc2\\x9f\xc2\xa0\n"},
		{"raw C1 bytes", "\x80\x9b\x9f\n", "\\x80\\x9b\\x9f\n"},
		{"valid text", "25 \xc2\xb0" "C, caf\xc3\xa9, 5 \xe2\x82\xac, \xf0\x9f\x94\xa5\n",
		 "25 \xc2\xb0" "C, caf\xc3\xa9, 5 \xe2\x82\xac, \xf0\x9f\x94\xa5\n"},
		{"overlong slash", "\xc0\xaf\xe0\x80\xaf\n", "\\xc0\\xaf\\xe0\\x80\\xaf\n"},
		{"surrogate", "\xed\xa0\x80\n", "\\xed\\xa0\\x80\n"},
		{"past U+10FFFF", "\xf4\x90\x80\x80\n", "\\xf4\\x90\\x80\\x80\n"},
		{"cut sequence", "\xe2\x82 \xe2\x82", "\\xe2\\x82 \\xe2\\x82\n"},
		{"stray bytes", "\xff\xfe\xbf\n", "\\xff\\xfe\\xbf\n"},
	};
	Collector c;
	ASSERT_NO_FATAL_FAILURE(start_ready(&c));
	std::string expected;
	for (const auto& k : cases) {
		SCOPED_TRACE(k.name);
		ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text(k.text)));
		expected += k.printed;
		read_size(c.out, &c.outs, expected.size());
		EXPECT_EQ(c.outs, expected);
	}
	EXPECT_EQ(stop_collector(&c), 0);
	EXPECT_EQ(c.outs, expected);
}

/* Where the collector's output goes in the failed-write cases. */
enum failing_output {
	READER_CLOSED_PIPE,  /* standard output, a pipe whose reader is gone */
	FULL_DISK,           /* FILE on a full file system: every write gives ENOSPC */
};

/* FILE on a file system of one page that a filler has taken: dir/fs, a
 * tmpfs in the test's own mount namespace. "" when the system refuses. */
static std::string
full_file_system(const std::string& dir)
{
	const std::string fs = dir + "/fs";
	if (!private_mount_namespace() || mkdir(fs.c_str(), 0755) != 0 ||
	    mount("tmpfs", fs.c_str(), "tmpfs", 0, "size=4k") != 0)
		return "";
	write_file(fs + "/filler", std::string(4096, 'f'));
	write_file(fs + "/debug.log", "");
	return fs + "/debug.log";
}

TEST(Collector, FailedWriteReportsLostLinesAndStopsCleanly)
{
	static const struct {
		const char* name;
		failing_output output;
		const char* reason;
		int records;        /* taken in one batch */
		const char* lost;
	} cases[] = {
		{"pipe closed by its reader", READER_CLOSED_PIPE, "Broken pipe", 1, ": 1 line lost\n"},
		{"full disk", FULL_DISK, "No space left on device", 1, ": 1 line lost\n"},
		{"pipe, a batch of three", READER_CLOSED_PIPE, "Broken pipe", 3, ": 3 lines lost\n"},
		{"full disk, a batch of three", FULL_DISK, "No space left on device", 3,
		 ": 3 lines lost\n"},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.name);
		Collector c;
		std::vector<std::string> args;
		std::string dir;
		if (k.output == FULL_DISK) {
			dir = make_scratch_dir();
			std::string file = full_file_system(dir);
			if (file.empty())
				GTEST_SKIP() << "no mount namespace of the test's own for a full file system";
			args.push_back(file);
		}
		ASSERT_NO_FATAL_FAILURE(start_ready(&c, args));
		close(c.out);
		c.out = -1;
		/* Records sent while it is stopped are all waiting when it wakes. */
		pause_process(c.pid);
		for (int i = 0; i < k.records; i++)
			ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text("line\n")));
		kill(c.pid, SIGCONT);
		int status = wait_exit(c.pid);
		c.errs += read_to_end(c.err);
		close(c.err);
		ASSERT_NE(status, -1) << "still running after a failed write\n" << c.errs;
		EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
		EXPECT_EQ(WEXITSTATUS(status), 1);
		EXPECT_NE(c.errs.find(k.reason), std::string::npos) << c.errs;
		EXPECT_NE(c.errs.find(k.lost), std::string::npos) << c.errs;
		EXPECT_NE(c.errs.find("removed " + debug_queue), std::string::npos) << c.errs;
		/* The queue is gone, so senders take their fallback at once. */
		EXPECT_FALSE(queue_exists());
		if (!dir.empty()) {
			umount2((dir + "/fs").c_str(), MNT_DETACH);
			remove_scratch_dir(dir);
		}
	}
}

TEST(Collector, StopSignalEndsAWriteThatAStalledReaderBlocks)
{
	Collector c;
	ASSERT_NO_FATAL_FAILURE(start_ready(&c));
	/* A reader that reads nothing, and a pipe of one page: the lines of
	 * one batch of 30 records overfill it and the collector's write
	 * blocks. */
	ASSERT_GE(fcntl(c.out, F_SETPIPE_SZ, 4096), 4096);
	pause_process(c.pid);
	for (int i = 0; i < 30; i++)
		ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text(std::string(200, 'w') + "\n")));
	kill(c.pid, SIGCONT);
	struct timespec pause = {0, 200000000};
	nanosleep(&pause, nullptr);
	kill(c.pid, SIGTERM);
	int status = wait_exit(c.pid);
	c.outs += read_to_end(c.out);
	c.errs += read_to_end(c.err);
	close(c.err);
	close(c.out);
	ASSERT_NE(status, -1) << "a stop signal did not end the blocked write";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	/* Each line of the batch not in the pipe whole is counted lost. */
	const std::string says = "stopped while writing standard output: ";
	size_t at = c.errs.find(says);
	ASSERT_NE(at, std::string::npos) << c.errs;
	long whole = std::count(c.outs.begin(), c.outs.end(), '\n');
	EXPECT_GT(whole, 0);
	const std::string lost = std::to_string(30 - whole) + " lines lost\n";
	EXPECT_EQ(c.errs.substr(at + says.size(), lost.size()), lost) << c.errs;
	EXPECT_NE(c.errs.find("removed " + debug_queue), std::string::npos) << c.errs;
	EXPECT_FALSE(queue_exists());
}

TEST(Collector, HelpPrintsUsageAndExitsZero)
{
	for (const char* arg : {"-h", "--help"}) {
		SCOPED_TRACE(arg);
		Collector c;
		ASSERT_NO_FATAL_FAILURE(start_collector(&c, {arg}));
		int status = wait_exit(c.pid);
		c.outs += read_to_end(c.out);
		c.errs += read_to_end(c.err);
		close(c.out);
		close(c.err);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		EXPECT_EQ(c.outs.rfind("usage: kel-collector [OPTION]... [FILE]\n", 0), 0u) << c.outs;
		for (const char* option : {"--queue-bytes", "--max-size", "--keep", "--syslog", "--help"})
			EXPECT_NE(c.outs.find(option), std::string::npos) << option;
		EXPECT_EQ(c.errs, "");
		EXPECT_FALSE(queue_exists());
	}
}

TEST(Collector, RejectsBadOptionValues)
{
	expect_refused({
		{{"-q"}, 2, "option -q needs a value"},
		{{"--queue-bytes"}, 2, "option --queue-bytes needs a value"},
		{{"-q", "abc"}, 2, "bad queue capacity \"abc\""},
		{{"-q", ""}, 2, "bad queue capacity \"\""},
		{{"-q", "-5"}, 2, "bad queue capacity \"-5\""},
		{{"-q", "239"}, 2, "bad queue capacity \"239\""},
		{{"-q", "2048m"}, 2, "bad queue capacity \"2048m\""},
		{{"-q", "64kb"}, 2, "bad queue capacity \"64kb\""},
		{{"-q", "99999999999999999999999"}, 2, "bad queue capacity"},
		{{"-s", "1x", "f"}, 2, "bad largest size \"1x\""},
		{{"-s", " 1", "f"}, 2, "bad largest size \" 1\""},
		{{"-s", "1k"}, 2, "rotate a FILE: name one"},
		{{"-k", "2", "f"}, 2, "--keep needs --max-size"},
		{{"-s", "1k", "-k", "100", "f"}, 2, "bad count of older files \"100\""},
		{{"-s", "1k", "-k", "1k", "f"}, 2, "bad count of older files \"1k\""},
		{{"--syslog", "f"}, 2, "--syslog and FILE exclude each other"},
		{{"--syslog=1"}, 2, "option --syslog takes no value"},
		{{"-lz"}, 2, "unknown option -z"},
		{{"-s", "1k", "/dev/null"}, 1, "cannot open /dev/null: not a regular file"},
	});
}

/* Line i of the rotation tests: 30 bytes with its line feed. */
static std::string
rotation_line(int i)
{
	char text[32];
	snprintf(text, sizeof text, "line %02d%s\n", i, std::string(22, '.').c_str());
	return text;
}

/* Lines first to last of the rotation tests, back to back. */
static std::string
rotation_lines(int first, int last)
{
	std::string s;
	for (int i = first; i <= last; i++)
		s += rotation_line(i);
	return s;
}

/* Sends rotation lines 1 to count, waits until file ends with the last one
 * and stops the collector; returns its wait status. */
static int
send_rotation_lines(Collector* c, const std::string& file, int count)
{
	for (int i = 1; i <= count; i++)
		send_raw(1, record_text(rotation_line(i)));
	struct timespec start, pause = {0, 2000000};
	clock_gettime(CLOCK_MONOTONIC, &start);
	const std::string last = rotation_line(count);
	for (;;) {
		std::string got = read_file(file);
		if (got.size() >= last.size() && got.compare(got.size() - last.size(), last.size(), last) == 0)
			break;
		if (elapsed_ms(&start) > 5000) {
			ADD_FAILURE() << "the last line never reached " << file;
			break;
		}
		nanosleep(&pause, nullptr);
	}
	return stop_collector(c);
}

TEST(Collector, RotatesFileBySizeKeepingWholeLines)
{
	/* Lines of 30 bytes; a line that would take FILE past the largest
	 * size goes to a new FILE, so 100 bytes hold three. */
	static const struct {
		const char* name;
		const char* max_size;
		const char* keep;
		std::string before;          /* FILE's content at the start */
		int count;                   /* lines sent */
		std::vector<std::string> files; /* FILE, FILE.1, ... as they end */
	} cases[] = {
		{"two kept, oldest dropped", "100", "2", "", 10,
		 {rotation_lines(10, 10), rotation_lines(7, 9), rotation_lines(4, 6)}},
		{"exactly full", "90", "1", "", 6, {rotation_lines(4, 6), rotation_lines(1, 3)}},
		{"one kept by default", "100", nullptr, "", 7,
		 {rotation_lines(7, 7), rotation_lines(4, 6)}},
		{"none kept: FILE starts over", "100", "0", "", 10, {rotation_lines(10, 10)}},
		{"lines longer than the size", "10", "1", "", 3,
		 {rotation_lines(3, 3), rotation_lines(2, 2)}},
		{"FILE over the size at the start", "1k", "1", std::string(2000, 'o') + "\n", 2,
		 {rotation_lines(1, 2), std::string(2000, 'o') + "\n"}},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.name);
		const std::string dir = make_scratch_dir();
		ASSERT_FALSE(dir.empty());
		const std::string file = dir + "/debug.log";
		if (!k.before.empty())
			write_file(file, k.before);
		std::vector<std::string> args{"--max-size", k.max_size};
		if (k.keep != nullptr)
			args.insert(args.end(), {"--keep", k.keep});
		args.push_back(file);
		Collector c;
		ASSERT_NO_FATAL_FAILURE(start_ready(&c, args));
		EXPECT_EQ(send_rotation_lines(&c, file, k.count), 0);
		std::vector<std::string> names{"debug.log"};
		for (size_t i = 1; i < k.files.size(); i++)
			names.push_back("debug.log." + std::to_string(i));
		EXPECT_EQ(list_dir(dir), names);
		for (size_t i = 0; i < k.files.size(); i++)
			EXPECT_EQ(read_file(dir + "/" + names[i]), k.files[i]) << names[i];
		EXPECT_EQ(c.errs.find("cannot"), c.errs.find("cannot give")) << c.errs;
		remove_scratch_dir(dir);
	}
}

/* How the rotation is made to fail. */
enum rotation_fault {
	OLDER_NAME_IS_FOLDER,  /* FILE.1 is a folder that is not empty */
	READ_ONLY_FOLDER,      /* FILE's folder is a read-only file system */
};

/* Makes FILE's folder read-only while FILE itself stays writable: a
 * read-only tmpfs at dir/ro, and over dir/ro/debug.log a bind mount of a
 * writable file. Returns FILE, or "" when the system refuses. */
static std::string
read_only_folder(const std::string& dir)
{
	const std::string ro = dir + "/ro", file = ro + "/debug.log", real = dir + "/real.log";
	if (!private_mount_namespace() || mkdir(ro.c_str(), 0755) != 0 ||
	    mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=64k") != 0)
		return "";
	write_file(file, "");
	write_file(real, "");
	if (mount(real.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
	    mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k") != 0)
		return "";
	return file;
}

TEST(Collector, FailedRotationIsReportedAndWritingGoesOn)
{
	static const struct {
		const char* name;
		rotation_fault fault;
	} cases[] = {
		{"FILE.1 a folder", OLDER_NAME_IS_FOLDER},
		{"read-only folder", READ_ONLY_FOLDER},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.name);
		const std::string dir = make_scratch_dir();
		ASSERT_FALSE(dir.empty());
		std::string file = dir + "/debug.log";
		if (k.fault == OLDER_NAME_IS_FOLDER) {
			ASSERT_EQ(mkdir((file + ".1").c_str(), 0755), 0);
			write_file(file + ".1/x", "x");
		} else {
			file = read_only_folder(dir);
			if (file.empty()) {
				printf("no mount namespace of the test's own: the read-only "
				       "folder is left out\n");
				remove_scratch_dir(dir);
				continue;
			}
		}
		Collector c;
		ASSERT_NO_FATAL_FAILURE(start_ready(&c, {"--max-size", "100", file}));
		/* Each line reaches FILE; a try every 100 bytes, each reported. */
		EXPECT_EQ(send_rotation_lines(&c, file, 10), 0);
		EXPECT_EQ(read_file(file), rotation_lines(1, 10));
		size_t reports = 0;
		for (size_t at = 0; (at = c.errs.find("cannot rotate " + file + ": ", at)) !=
				    std::string::npos; at++)
			reports++;
		EXPECT_EQ(reports, 3u) << c.errs;
		EXPECT_NE(c.errs.find("; writing on to the file it has\n"), std::string::npos);
		if (k.fault == READ_ONLY_FOLDER) {
			umount2(file.c_str(), MNT_DETACH);
			umount2((dir + "/ro").c_str(), MNT_DETACH);
		}
		remove_scratch_dir(dir);
	}
}

/* Waits until path is a socket; false after 5 s. */
static bool
wait_for_socket(const std::string& path)
{
	struct timespec start, pause = {0, 2000000};
	clock_gettime(CLOCK_MONOTONIC, &start);
	struct stat st;
	while (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
		if (elapsed_ms(&start) > 5000)
			return false;
		nanosleep(&pause, nullptr);
	}
	return true;
}

TEST(Collector, SyslogHandsEachLineToARealSyslogDaemon)
{
	if (access(BUSYBOX, X_OK) != 0)
		GTEST_SKIP() << "busybox is not installed: no syslogd to hand lines to";
	/* /dev/log and syslogd's pid file in the test's own tmpfs over /dev
	 * and /run: the machine's own never see them. */
	if (!private_mount_namespace())
		GTEST_SKIP() << "no mount namespace of the test's own: syslogd would use the machine's /dev/log";
	const std::string dir = make_scratch_dir();
	ASSERT_FALSE(dir.empty());
	const std::string log = dir + "/messages";
	ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755,size=64k"), 0) << strerror(errno);
	ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755,size=64k"), 0) << strerror(errno);
	pid_t syslogd = spawn({BUSYBOX, "syslogd", "-n", "-O", log}, -1, -1);
	ASSERT_GT(syslogd, 0);
	EXPECT_TRUE(wait_for_socket("/dev/log"));

	static const struct {
		std::string text;
		std::string logged;   /* after "local0.debug kel-collector: " */
	} cases[] = {
		{"00042h00042 261218 120000 request 1\n", "00042h00042 261218 120000 request 1\n"},
		{"00043u00043 261218 120001 a\x1b[2Jb\rc\n", "00043u00043 261218 120001 a\\x1b[2Jb\\rc\n"},
		{"00044h00044 261218 120002 100% %s %n\n", "00044h00044 261218 120002 100% %s %n\n"},
	};
	Collector c;
	ASSERT_NO_FATAL_FAILURE(start_ready(&c, {"--syslog"}));
	for (const auto& k : cases)
		ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text(k.text)));
	const std::string tail = "local0.debug kel-collector: " + cases[2].logged;
	struct timespec start, pause = {0, 5000000};
	clock_gettime(CLOCK_MONOTONIC, &start);
	while (read_file(log).find(tail) == std::string::npos && elapsed_ms(&start) < 5000)
		nanosleep(&pause, nullptr);
	EXPECT_EQ(stop_collector(&c), 0);
	kill(syslogd, SIGTERM);
	waitpid(syslogd, nullptr, 0);
	umount2("/run", MNT_DETACH);
	umount2("/dev", MNT_DETACH);

	/* One log line per record, in order, the sender's own process id,
	 * tag and time kept in the text; nothing on standard output. */
	std::string got = read_file(log);
	size_t at = 0;
	for (const auto& k : cases) {
		size_t found = got.find(" local0.debug kel-collector: " + k.logged, at);
		EXPECT_NE(found, std::string::npos) << k.logged << "\nin\n" << got;
		if (found != std::string::npos)
			at = found + 1;
	}
	EXPECT_EQ(c.outs, "");
	remove_scratch_dir(dir);
}

/* Sets the IPC namespace's own limit of a queue's capacity. */
static void
set_queue_limit(unsigned long bytes)
{
	write_file("/proc/sys/kernel/msgmnb", std::to_string(bytes) + "\n");
}

TEST(Collector, SetsQueueCapacityOrSaysWhatItGot)
{
	static const struct {
		const char* name;
		unsigned long limit;   /* kernel.msgmnb of the test's namespace */
		std::vector<std::string> args;
		unsigned long bytes;   /* the capacity asked for */
		const char* says;
	} cases[] = {
		{"default, limit raised", 2097152, {}, 1048576, "holds 1048576 bytes (4369 records)"},
		{"raised, within the limit", 1048576, {"-q", "64k"}, 65536, "holds 65536 bytes (273 records)"},
		{"lowered", 16384, {"--queue-bytes=4096"}, 4096, "holds 4096 bytes (17 records)"},
		{"one record", 16384, {"-q", "240"}, 240, "holds 240 bytes (1 record)"},
		{"past the limit", 16384, {"-q", "1m"}, 1048576, "holds 1048576 bytes (4369 records)"},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.name);
		ASSERT_NO_FATAL_FAILURE(set_queue_limit(k.limit));
		Collector c;
		ASSERT_NO_FATAL_FAILURE(start_ready(&c, k.args));
		EXPECT_TRUE(read_until(c.err, &c.errs, " bytes (")) << c.errs;
		EXPECT_TRUE(read_until(c.err, &c.errs, ")\n")) << c.errs;
		struct msqid_ds ds;
		ASSERT_EQ(msgctl(msgget(DEBUG_QUEUE_KEY, 0), IPC_STAT, &ds), 0);
		/* Past the system's limit only CAP_SYS_RESOURCE raises a queue; a
		 * test in a container may lack it. Then the collector says what
		 * it got, and goes on with that. */
		if (k.bytes > k.limit && c.errs.find("cannot give") != std::string::npos) {
			EXPECT_NE(c.errs.find("cannot give " + debug_queue + " a capacity of 1048576 "
					      "bytes: Operation not permitted; it holds 16384 bytes "
					      "(68 records)\n"), std::string::npos) << c.errs;
			EXPECT_EQ(ds.msg_qbytes, k.limit);
		} else {
			EXPECT_NE(c.errs.find(k.says), std::string::npos) << c.errs;
			EXPECT_EQ(ds.msg_qbytes, k.bytes);
		}
		ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text("still read\n")));
		EXPECT_TRUE(read_until(c.out, &c.outs, "still read\n"));
		EXPECT_EQ(stop_collector(&c), 0);
	}
	set_queue_limit(16384);
}

TEST(Collector, DrainsABacklogInOrderAcrossBatches)
{
	/* 2000 records waiting at once: more lines than a batch holds, and
	 * every third one escaped to 800 bytes, more bytes than it holds. */
	ASSERT_NO_FATAL_FAILURE(set_queue_limit(1048576));
	Collector c;
	ASSERT_NO_FATAL_FAILURE(start_ready(&c, {"-q", "1m"}));
	if (!read_until(c.err, &c.errs, "holds 1048576 bytes"))
		GTEST_SKIP() << "the queue cannot be raised here: " << c.errs;
	pause_process(c.pid);
	std::string expected;
	for (int i = 0; i < 2000; i++) {
		std::string line = "backlog " + std::to_string(i);
		if (i % 3 == 0) {
			ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text(line + std::string(200, '\x1b') + "\n")));
			for (int j = 0; j < 200; j++)
				line += "\\x1b";
		} else {
			ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text(line + "\n")));
		}
		expected += line + "\n";
	}
	kill(c.pid, SIGCONT);
	EXPECT_TRUE(read_size(c.out, &c.outs, expected.size()));
	EXPECT_EQ(stop_collector(&c), 0);
	EXPECT_TRUE(c.outs == expected) << c.outs.size() << " bytes, want " << expected.size();
	set_queue_limit(16384);
}

/* ---- FILE as other users and tools leave it ---------------------------- */

/* Polls pred every millisecond until it holds; false after timeout_ms. */
template <typename Pred>
static bool
wait_until(Pred pred, int timeout_ms = 5000)
{
	struct timespec start, pause = {0, 1000000};
	clock_gettime(CLOCK_MONOTONIC, &start);
	while (!pred()) {
		if (elapsed_ms(&start) > timeout_ms)
			return false;
		nanosleep(&pause, nullptr);
	}
	return true;
}

/* Starts a child that runs body as the unprivileged user until killed. */
template <typename Body>
static pid_t
fork_unprivileged(Body body)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (!become_unprivileged())
			_exit(126);
		body();
		_exit(0);
	}
	return pid;
}

/* The lines in the regular files of root in dir: the collector's own. */
static size_t
lines_in_own_files(const std::string& dir)
{
	size_t n = 0;
	for (const std::string& name : list_dir(dir)) {
		struct stat st;
		const std::string path = dir + "/" + name;
		if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0) {
			std::string text = read_file(path);
			n += (size_t)std::count(text.begin(), text.end(), '\n');
		}
	}
	return n;
}

/* What another user plants at FILE while the collector rotates it. */
enum plant {
	PLANT_LINK,   /* a symbolic link to a file of root's */
	PLANT_FIFO,   /* a FIFO that nobody reads */
};

TEST(CollectorFile, NothingPlantedAtFileDuringRotationIsFollowedOrWaitedFor)
{
	if (!can_switch_user())
		GTEST_SKIP() << "only one user is mapped here: nobody cannot plant anything";
	static const struct {
		const char* name;
		plant what;
	} cases[] = {
		{"symbolic link", PLANT_LINK},
		{"FIFO", PLANT_FIFO},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.name);
		/* FILE in a folder that every user may write, as /tmp; the
		 * target in one only root may enter. */
		const std::string dir = make_scratch_dir(), safe = make_scratch_dir();
		ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
		const std::string file = dir + "/debug.log", target = safe + "/secret";
		write_file(target, "secret\n");
		Collector c;
		ASSERT_NO_FATAL_FAILURE(start_ready(&c, {"-s", "300", "-k", "99", file}));
		/* Plants as fast as it can, so that it hits the moment between
		 * the rename and the new FILE. */
		pid_t planter = fork_unprivileged([&] {
			for (;;) {
				if (k.what == PLANT_LINK)
					symlink(target.c_str(), file.c_str());
				else
					mkfifo(file.c_str(), 0666);
			}
		});
		ASSERT_GT(planter, 0);
		enum { LINES = 900 };   /* 90 rotations, no file dropped */
		for (int i = 0; i < LINES; i++)
			ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text(rotation_line(i % 100))));
		EXPECT_TRUE(wait_until([&] { return lines_in_own_files(dir) >= LINES; }))
			<< lines_in_own_files(dir) << " of " << LINES << " lines\n" << c.errs;
		kill(planter, SIGKILL);
		waitpid(planter, nullptr, 0);
		kill(c.pid, SIGTERM);
		int status = wait_exit(c.pid, 2000);
		c.errs += read_to_end(c.err);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << c.errs;
		EXPECT_EQ(read_file(target), "secret\n");
		EXPECT_EQ(lines_in_own_files(dir), (size_t)LINES);
		close(c.out);
		close(c.err);
		remove_scratch_dir(dir);
		remove_scratch_dir(safe);
	}
}

TEST(CollectorFile, RefusesAtStartWhatIsNotARegularFile)
{
	const std::string dir = make_scratch_dir();
	ASSERT_FALSE(dir.empty());
	const std::string fifo = dir + "/fifo", link = dir + "/link", real = dir + "/real";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
	write_file(real, "");
	ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
	expect_refused({
		{{"-s", "1k", fifo}, 1, ("cannot open " + fifo + ": not a regular file").c_str()},
		{{fifo}, 1, ("cannot open " + fifo + ": not a regular file").c_str()},
		{{link}, 1, ("cannot open " + link + ": a symbolic link").c_str()},
		{{"/dev/null"}, 1, "cannot open /dev/null: not a regular file"},
	});
	EXPECT_EQ(read_file(real), "");
	remove_scratch_dir(dir);
}

/* What happens to FILE under the collector between two lines. */
enum file_change {
	REMOVED,             /* rm FILE */
	MOVED,               /* mv FILE OTHER, as logrotate does */
	REPLACED_BY_ROOT,    /* mv FILE OTHER, then a new FILE of root's */
	REPLACED_BY_OTHER,   /* mv FILE OTHER, then a new FILE of nobody's */
};

/* Makes change to file; other is where a move takes it. */
static void
change_file(file_change change, const std::string& file, const std::string& other)
{
	if (change == REMOVED) {
		ASSERT_EQ(unlink(file.c_str()), 0);
		return;
	}
	ASSERT_EQ(rename(file.c_str(), other.c_str()), 0);
	if (change == REPLACED_BY_ROOT || change == REPLACED_BY_OTHER)
		write_file(file, "");
	if (change == REPLACED_BY_OTHER) {
		ASSERT_EQ(chown(file.c_str(), unprivileged_uid, unprivileged_gid), 0);
	}
}

TEST(CollectorFile, NoticesFileRemovedMovedOrReplaced)
{
	/* Line a before the change, then lines of 30 bytes: with --max-size
	 * 100 they rotate. */
	const std::string a = "a\n", b = rotation_lines(1, 1);
	static const struct {
		const char* name;
		std::vector<std::string> options;
		file_change change;
		int count;                 /* lines sent after the change */
		std::string file;          /* FILE at the end */
		std::string other;         /* OTHER at the end ("-": none) */
		const char* says;          /* on standard error */
	} cases[] = {
		{"removed", {}, REMOVED, 1, b, "-", "was removed or moved"},
		{"removed, rotating", {"-s", "2k"}, REMOVED, 1, b, "-", "was removed or moved"},
		{"moved", {}, MOVED, 1, b, a, "was removed or moved"},
		{"moved, none kept", {"-s", "100", "-k", "0"}, MOVED, 9, rotation_lines(7, 9), a,
		 "was removed or moved"},
		{"replaced by root's file", {}, REPLACED_BY_ROOT, 1, b, a, "another file now"},
		{"replaced by nobody's file", {}, REPLACED_BY_OTHER, 1, "", a + b,
		 "belongs to user nobody"},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.name);
		const std::string dir = make_scratch_dir();
		ASSERT_FALSE(dir.empty());
		const std::string file = dir + "/debug.log", other = dir + "/debug.log.old";
		std::vector<std::string> args = k.options;
		args.push_back(file);
		Collector c;
		ASSERT_NO_FATAL_FAILURE(start_ready(&c, args));
		ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text(a)));
		ASSERT_TRUE(wait_for_size(file, a.size()));
		ASSERT_NO_FATAL_FAILURE(change_file(k.change, file, other));
		for (int i = 1; i <= k.count; i++)
			ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text(rotation_line(i))));
		/* The last line reaches the file that should have it. */
		const std::string& last_in = k.file.empty() ? k.other : k.file;
		const std::string last_at = k.file.empty() ? other : file;
		EXPECT_TRUE(wait_until([&] { return read_file(last_at) == last_in; }, 3000))
			<< read_file(last_at);
		EXPECT_EQ(stop_collector(&c), 0);
		EXPECT_EQ(read_file(file), k.file);
		if (k.other != "-") {
			EXPECT_EQ(read_file(other), k.other);
		}
		EXPECT_NE(c.errs.find(k.says), std::string::npos) << c.errs;
		remove_scratch_dir(dir);
	}
}

TEST(CollectorFile, NewFileThatCannotBeCreatedIsTriedAgain)
{
	/* A file system without a free inode: the rename works, the new
	 * FILE cannot be made until an inode is given back. */
	const std::string dir = make_scratch_dir();
	ASSERT_FALSE(dir.empty());
	const std::string fs = dir + "/fs", file = fs + "/debug.log";
	if (!private_mount_namespace())
		GTEST_SKIP() << "no mount namespace of the test's own";
	ASSERT_EQ(mkdir(fs.c_str(), 0755), 0);
	ASSERT_EQ(mount("tmpfs", fs.c_str(), "tmpfs", 0, "nr_inodes=8"), 0) << strerror(errno);
	Collector c;
	ASSERT_NO_FATAL_FAILURE(start_ready(&c, {"-s", "100", "-k", "99", file}));
	int fillers = 0;
	for (int fd; (fd = open((fs + "/filler" + std::to_string(fillers)).c_str(),
				 O_CREAT | O_WRONLY, 0644)) >= 0; fillers++)
		close(fd);
	ASSERT_EQ(errno, ENOSPC);
	for (int i = 1; i <= 6; i++)
		ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text(rotation_line(i))));
	ASSERT_TRUE(wait_until([&] { return lines_in_own_files(fs) == 6; }));
	EXPECT_FALSE(file_exists(file));
	/* tmpfs counts names too, so give back a few. */
	for (int i = 0; i < 3; i++)
		unlink((fs + "/filler" + std::to_string(i)).c_str());
	for (int i = 7; i <= 12; i++)
		ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text(rotation_line(i))));
	EXPECT_TRUE(wait_until([&] { return lines_in_own_files(fs) == 12; }));
	EXPECT_EQ(stop_collector(&c), 0);
	/* The next try after another largest size made FILE anew. */
	EXPECT_TRUE(file_exists(file)) << c.errs;
	EXPECT_NE(c.errs.find("cannot rotate " + file + ": create " + file +
			      ": No space left on device"), std::string::npos) << c.errs;
	umount2(fs.c_str(), MNT_DETACH);
	remove_scratch_dir(dir);
}

TEST(CollectorStop, FileSizeLimitIsAFailedWrite)
{
	/* ulimit -f: the write past it fails with EFBIG instead of SIGXFSZ
	 * killing the collector and leaving the queue. */
	const std::string dir = make_scratch_dir();
	ASSERT_FALSE(dir.empty());
	const std::string file = dir + "/debug.log";
	struct rlimit had, limit;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &had), 0);
	limit = had;
	limit.rlim_cur = 2048;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	Collector c;
	start_collector(&c, {file});
	setrlimit(RLIMIT_FSIZE, &had);
	ASSERT_TRUE(read_until(c.err, &c.errs, debug_queue)) << c.errs;
	pause_process(c.pid);
	for (int i = 0; i < 20; i++)
		ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text(std::string(199, 'z') + "\n")));
	kill(c.pid, SIGCONT);
	int status = wait_exit(c.pid);
	c.errs += read_to_end(c.err);
	close(c.out);
	close(c.err);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << c.errs;
	std::string got = read_file(file);
	const long whole = std::count(got.begin(), got.end(), '\n');
	EXPECT_NE(c.errs.find("cannot write " + file + ": File too large: " +
			      std::to_string(20 - whole) + " lines lost"), std::string::npos) << c.errs;
	EXPECT_FALSE(queue_exists());
	remove_scratch_dir(dir);
}

/* Starts busybox syslogd on a /dev/log of the test's own (tmpfs over /dev
 * and /run in its mount namespace), its messages into log. Returns its
 * pid, or -1 (after a skip or failure). */
static pid_t
start_syslogd(const std::string& log)
{
	if (access(BUSYBOX, X_OK) != 0 || !private_mount_namespace())
		return -1;
	if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755,size=64k") != 0 ||
	    mount("tmpfs", "/run", "tmpfs", 0, "mode=0755,size=64k") != 0)
		return -1;
	pid_t pid = spawn({BUSYBOX, "syslogd", "-n", "-O", log}, -1, -1);
	if (pid > 0 && !wait_for_socket("/dev/log")) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		return -1;
	}
	return pid;
}

static void
stop_syslogd(pid_t pid)
{
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	umount2("/run", MNT_DETACH);
	umount2("/dev", MNT_DETACH);
}

/* Sends count records of type, each as soon as the queue has room, for at
 * most 3 s. */
static void
send_flood(long type, int count)
{
	struct {
		long type;
		char text[DEBUG_TEXT_SIZE];
	} msg = {type, "flood\n"};
	struct timespec start, pause = {0, 1000000};
	clock_gettime(CLOCK_MONOTONIC, &start);
	int id = msgget(DEBUG_QUEUE_KEY, 0);
	for (int sent = 0; sent < count && elapsed_ms(&start) < 3000;) {
		if (msgsnd(id, &msg, sizeof msg.text, IPC_NOWAIT) == 0)
			sent++;
		else
			nanosleep(&pause, nullptr);
	}
}

TEST(CollectorStop, OneStopSignalEndsItWhateverItsOutputsDo)
{
	/* A stopped log daemon, and a standard error that nobody reads
	 * flooded by reports of malformed records: one SIGTERM ends the
	 * collector within a second all the same. */
	static const struct {
		const char* name;
		bool to_syslog;
		bool stderr_full;        /* a pipe of one page, soon full */
		const char* says;        /* on standard error, read at the end */
	} cases[] = {
		{"system log stalled", true, false, "lost to the system log"},
		{"standard error flooded", false, false, "reports left out"},
		{"standard error full", false, true, ""},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.name);
		const std::string dir = make_scratch_dir();
		ASSERT_FALSE(dir.empty());
		pid_t syslogd = -1;
		if (k.to_syslog && (syslogd = start_syslogd(dir + "/messages")) < 0) {
			printf("no busybox syslogd of the test's own: left out\n");
			remove_scratch_dir(dir);
			continue;
		}
		Collector c;
		ASSERT_NO_FATAL_FAILURE(start_ready(&c, k.to_syslog ? std::vector<std::string>{"--syslog"}
								   : std::vector<std::string>{}));
		ASSERT_TRUE(read_until(c.err, &c.errs, " bytes (")) << c.errs;
		if (k.stderr_full) {
			ASSERT_GE(fcntl(c.err, F_SETPIPE_SZ, 4096), 4096);
		}
		if (syslogd > 0)
			pause_process(syslogd);
		/* More than the queue, the socket or the pipe holds; without
		 * waiting, since a stalled collector leaves the queue full. */
		send_flood(k.to_syslog ? DEBUG_RECORD_TYPE : DEBUG_RECORD_TYPE + 1, 2000);
		if (!k.to_syslog) {
			/* Not stalled: a good line still comes through. */
			ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text("good\n")));
			EXPECT_TRUE(read_until(c.out, &c.outs, "good\n", 3000)) << c.outs;
		} else {
			struct timespec pause = {0, 300000000};
			nanosleep(&pause, nullptr);
		}
		struct timespec start;
		clock_gettime(CLOCK_MONOTONIC, &start);
		kill(c.pid, SIGTERM);
		int status = wait_exit(c.pid, 3000);
		EXPECT_LT(elapsed_ms(&start), 1000);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		c.errs += read_to_end(c.err);
		EXPECT_NE(c.errs.find(k.says), std::string::npos) << c.errs;
		size_t reports = 0;
		for (size_t at = 0; (at = c.errs.find("malformed", at)) != std::string::npos; at++)
			reports++;
		EXPECT_LE(reports, 20u);
		EXPECT_FALSE(queue_exists());
		close(c.out);
		close(c.err);
		if (syslogd > 0)
			stop_syslogd(syslogd);
		remove_scratch_dir(dir);
	}
}

TEST(CollectorStop, EveryRecordSentBeforeTheStopIsWrittenOrCounted)
{
	/* A sender that sends as fast as it can, as the debug log does, and
	 * counts what the queue took; the stop comes at a random moment, so
	 * that some runs hit a record that a wait has just taken and the
	 * records sent while the queue is removed. */
	enum { RUNS = 200 };
	const std::string dir = make_scratch_dir();
	ASSERT_FALSE(dir.empty());
	const std::string file = dir + "/debug.log";
	int failures = 0;
	std::string first_failure;
	srand(19);
	for (int run = 0; run < RUNS; run++) {
		unlink(file.c_str());
		Collector c;
		ASSERT_NO_FATAL_FAILURE(start_ready(&c, {file}));
		int count[2];
		ASSERT_EQ(pipe(count), 0);
		pid_t sender = fork();
		if (sender == 0) {
			struct {
				long type;
				char text[DEBUG_TEXT_SIZE];
			} msg = {1, "steady\n"};
			unsigned long sent = 0;
			int id;
			/* Until the queue is gone. */
			while ((id = msgget(DEBUG_QUEUE_KEY, 0777)) >= 0)
				if (msgsnd(id, &msg, sizeof msg.text, IPC_NOWAIT) == 0)
					sent++;
			(void)!write(count[1], &sent, sizeof sent);
			_exit(0);
		}
		close(count[1]);
		struct timespec pause = {0, (rand() % 3000) * 1000L};
		nanosleep(&pause, nullptr);
		int status = stop_collector(&c);
		unsigned long sent = 0;
		EXPECT_EQ(read(count[0], &sent, sizeof sent), (ssize_t)sizeof sent);
		close(count[0]);
		waitpid(sender, nullptr, 0);
		std::string got = read_file(file);
		unsigned long written = (unsigned long)std::count(got.begin(), got.end(), '\n');
		unsigned long unread = 0;
		const std::string losing = "losing its unread records: ";
		size_t at = c.errs.find(losing);
		if (at != std::string::npos)
			unread = strtoul(c.errs.c_str() + at + losing.size(), nullptr, 10);
		if (status != 0 || written + unread != sent) {
			if (failures++ == 0)
				first_failure = "run " + std::to_string(run) + ": sent " +
						std::to_string(sent) + ", written " + std::to_string(written) +
						", counted unread " + std::to_string(unread) + "\n" + c.errs;
		}
	}
	EXPECT_EQ(failures, 0) << failures << " of " << RUNS << " runs; the first:\n" << first_failure;
	remove_scratch_dir(dir);
}

/* ---- Who owns the queue and the descriptors ----------------------------- */

/* How another user comes to hold queue 303 before the collector starts. */
enum squat {
	CREATED_BY_OTHER,    /* nobody creates it */
	GIVEN_TO_OTHER,      /* root creates it and makes nobody its owner */
};

TEST(CollectorQueue, AnotherUsersQueueIsRefusedOrReplacedWhenAsked)
{
	if (!can_switch_user())
		GTEST_SKIP() << "only one user is mapped here: nobody cannot create a queue";
	static const struct {
		const char* name;
		squat how;
		bool replace;        /* --replace-queue */
	} cases[] = {
		{"created by nobody", CREATED_BY_OTHER, false},
		{"given to nobody", GIVEN_TO_OTHER, false},
		{"created by nobody, replaced", CREATED_BY_OTHER, true},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.name);
		int id;
		if (k.how == CREATED_BY_OTHER) {
			pid_t pid = fork_unprivileged([] {
				_exit(msgget(DEBUG_QUEUE_KEY, IPC_CREAT | IPC_EXCL | 0777) >= 0 ? 0 : 1);
			});
			int status;
			waitpid(pid, &status, 0);
			ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
			id = msgget(DEBUG_QUEUE_KEY, 0);
		} else {
			id = msgget(DEBUG_QUEUE_KEY, IPC_CREAT | IPC_EXCL | 0777);
			struct msqid_ds ds;
			ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
			ds.msg_perm.uid = unprivileged_uid;
			ASSERT_EQ(msgctl(id, IPC_SET, &ds), 0);
		}
		ASSERT_GE(id, 0);
		Collector c;
		if (!k.replace) {
			ASSERT_NO_FATAL_FAILURE(start_collector(&c, {}));
			int status = wait_exit(c.pid);
			c.errs += read_to_end(c.err);
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << c.errs;
			EXPECT_NE(c.errs.find(debug_queue + " belongs to another user: "),
				  std::string::npos) << c.errs;
			EXPECT_NE(c.errs.find("nobody (uid " + std::to_string(unprivileged_uid) + ")"),
				  std::string::npos) << c.errs;
			/* Left as it was, and nothing read from it. */
			EXPECT_EQ(msgget(DEBUG_QUEUE_KEY, 0), id);
			close(c.out);
			close(c.err);
		} else {
			ASSERT_NO_FATAL_FAILURE(start_collector(&c, {"--replace-queue"}));
			ASSERT_TRUE(read_until(c.err, &c.errs, "created " + debug_queue)) << c.errs;
			EXPECT_NE(c.errs.find("removed " + debug_queue + ", created by nobody"),
				  std::string::npos) << c.errs;
			int now = msgget(DEBUG_QUEUE_KEY, 0);
			struct msqid_ds ds;
			ASSERT_EQ(msgctl(now, IPC_STAT, &ds), 0);
			EXPECT_NE(now, id);
			EXPECT_EQ(ds.msg_perm.uid, 0u);
			EXPECT_EQ(ds.msg_perm.cuid, 0u);
			EXPECT_EQ(ds.msg_perm.mode & 0777, 0777u);
			EXPECT_EQ(stop_collector(&c), 0);
			EXPECT_FALSE(queue_exists());
		}
		msgctl(msgget(DEBUG_QUEUE_KEY, 0), IPC_RMID, nullptr);
	}
}

TEST(CollectorStart, MissingStandardDescriptorsAreNeverFile)
{
	/* Started with 0, 1 or 2 closed (2>&-), FILE must not take one of
	 * them: its reports would land in the log. */
	static const struct {
		const char* name;
		std::vector<int> closed;
	} cases[] = {
		{"standard error closed", {2}},
		{"all three closed", {0, 1, 2}},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.name);
		const std::string dir = make_scratch_dir();
		ASSERT_FALSE(dir.empty());
		const std::string file = dir + "/debug.log";
		pid_t pid = fork();
		if (pid == 0) {
			for (int fd : k.closed)
				close(fd);
			execl(KEL_COLLECTOR, KEL_COLLECTOR, file.c_str(), (char*)nullptr);
			_exit(127);
		}
		ASSERT_TRUE(wait_until(queue_exists));
		ASSERT_NO_FATAL_FAILURE(send_raw(1, record_text("only this\n")));
		EXPECT_TRUE(wait_for_size(file, 10));
		kill(pid, SIGTERM);
		int status = wait_exit(pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		EXPECT_EQ(read_file(file), "only this\n");
		remove_scratch_dir(dir);
	}
}

TEST(CollectorStart, ClosedStandardOutputWithNothingElseIsRefused)
{
	/* kel-collector >&-: its lines would go nowhere. */
	int err[2];
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(err[1], 2);
		close(1);
		execl(KEL_COLLECTOR, KEL_COLLECTOR, (char*)nullptr);
		_exit(127);
	}
	close(err[1]);
	int status = wait_exit(pid);
	std::string says = read_to_end(err[0]);
	close(err[0]);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
	EXPECT_NE(says.find("standard output is closed: name a FILE, or --syslog"),
		  std::string::npos) << says;
	EXPECT_FALSE(queue_exists());
}
