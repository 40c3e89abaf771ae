/*
 * Debug log: the queue record's layout and cut lengths, the tag character,
 * a full queue, and the fallback file with its guards against links,
 * FIFOs and other users' files in the world-writable folder. Each test
 * runs in private namespaces, where it creates the debug queue itself as
 * the log collector would.
 *
 * The layout's figures (240, 26, 212, 224, 14) are written out here on
 * purpose, not taken from utilkel.h: they pin the record that deployed
 * collectors and readers expect, so that an edit of the header's contract
 * fails here instead of changing the wire unnoticed.
 */
#include "support.h"
#include "utilkel.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

static int
gettid_now()
{
	return (int)syscall(SYS_gettid);
}

static std::string
fallback_name(char tag, int pid, int tid)
{
	char name[64];
	snprintf(name, sizeof name, "/tmp/%c%5.5d-%5.5d.log", tag, pid, tid);
	return root_path(name);
}

/* Local date and time as the header prints them: "yymmdd hhmmss". */
static std::string
stamp_of(time_t t)
{
	struct tm tm;
	localtime_r(&t, &tm);
	char s[32];
	snprintf(s, sizeof s, "%2.2d%2.2d%2.2d %2.2d%2.2d%2.2d", tm.tm_year - 100,
		 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
	return s;
}

static bool
stamp_is_recent(const std::string& stamp, time_t before)
{
	for (time_t t = before; t <= time(nullptr); t++)
		if (stamp == stamp_of(t))
			return true;
	return false;
}

class DebugQueue : public ::testing::Test {
protected:
	void SetUp() override
	{
		reset_root();
		ASSERT_GE(create_debug_queue(), 0);
	}
	void TearDown() override { remove_debug_queue(); }
};

TEST_F(DebugQueue, RecordLayout)
{
	time_t before = time(nullptr);
	ASSERT_EQ(kel_debug_print("hiru", "request %d", 1), 0);
	std::vector<std::string> records = take_debug_records();
	ASSERT_EQ(records.size(), 1u);
	const std::string& r = records[0];
	/* The fixed layout, pinned by number (see the head comment). */
	ASSERT_EQ(r.size(), 240u);

	char header[32];
	snprintf(header, sizeof header, "%5.5d%c%5.5d ", (int)getpid(), 'h', gettid_now());
	EXPECT_EQ(r.substr(0, 12), header);
	EXPECT_TRUE(stamp_is_recent(r.substr(12, 13), before)) << r.substr(12, 13);
	EXPECT_EQ(r[25], ' ');
	EXPECT_EQ(r.substr(26, 10), "request 1\n");
	EXPECT_EQ(r.find_first_not_of('\0', 36), std::string::npos) << "zero fill";
}

TEST_F(DebugQueue, TagCharacter)
{
	static const struct {
		const char* tag;
		char expected;
	} rows[] = {
		{"hiru", 'h'},
		{UTILKEL_LOG_TAG, 'u'},
		{" /.0x", '0'},
		{"\x80\xff/z", 'z'},
		{"\x7f", '\x7f'},
		{"./.", '?'},  /* no character from 48 to 127 */
		{"", '?'},
	};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.tag);
		ASSERT_EQ(kel_debug_print(row.tag, "x"), 0);
		std::vector<std::string> records = take_debug_records();
		ASSERT_EQ(records.size(), 1u);
		EXPECT_EQ(records[0][5], row.expected);
	}
}

TEST_F(DebugQueue, MessageCutLengths)
{
	static const struct {
		size_t length;
		size_t kept;
	} rows[] = {{0, 0}, {1, 1}, {211, 211}, {212, 212}, {213, 212}, {300, 212}}; /* pinned */
	for (const auto& row : rows) {
		SCOPED_TRACE(row.length);
		std::string message(row.length, 'm');
		ASSERT_EQ(kel_debug_print("hiru", "%s", message.c_str()), 0);
		std::vector<std::string> records = take_debug_records();
		ASSERT_EQ(records.size(), 1u);
		const std::string& r = records[0];
		EXPECT_EQ(r.substr(26, row.kept), std::string(row.kept, 'm'));
		EXPECT_EQ(r[26 + row.kept], '\n');
		EXPECT_EQ(r[27 + row.kept], '\0');
		EXPECT_EQ(r.find_first_not_of('\0', 27 + row.kept), std::string::npos);
	}
}

TEST_F(DebugQueue, FullQueueLosesLineAtOnce)
{
	int id = msgget(DEBUG_QUEUE_KEY, 0);
	struct msqid_ds ds;
	ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
	ds.msg_qbytes = DEBUG_TEXT_SIZE; /* room for one record */
	ASSERT_EQ(msgctl(id, IPC_SET, &ds), 0);
	write_file(root_path("/hd/logs/debug"), "");

	ASSERT_EQ(kel_debug_print("hiru", "first"), 0);
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(kel_debug_print("hiru", "second"), -1);
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

	EXPECT_EQ(take_debug_messages(), std::vector<std::string>{"first"});
	EXPECT_TRUE(list_dir(root_path("/tmp")).empty()) << "no fallback on a full queue";
}

/* A process id wider than five digits: the message still starts at 26. */
TEST_F(DebugQueue, SixDigitProcessId)
{
	std::ifstream max("/proc/sys/kernel/pid_max");
	long pid_max = 0;
	max >> pid_max;
	if (pid_max <= 100000)
		GTEST_SKIP() << "pid_max " << pid_max;
	std::ofstream last("/proc/sys/kernel/ns_last_pid");
	last << 99999;
	last.close();

	pid_t pid = fork();
	if (pid == 0)
		_exit(kel_debug_print("hiru", "wide") == 0 ? 0 : 1);
	int status;
	waitpid(pid, &status, 0);
	ASSERT_EQ(pid, 100000);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

	std::vector<std::string> records = take_debug_records();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].substr(0, 7), "100000h");
	EXPECT_EQ(record_message(records[0]), "wide");
}

class DebugFallback : public ::testing::Test {
protected:
	void SetUp() override
	{
		reset_root();
		write_file(root_path("/hd/logs/debug"), "");
	}
	std::string own_file(char tag) { return fallback_name(tag, getpid(), gettid_now()); }
};

TEST_F(DebugFallback, AppendsLinesToFileOfProcessAndThread)
{
	time_t before = time(nullptr);
	EXPECT_EQ(kel_debug_print("hiru", "one %s", "1"), 0);
	EXPECT_EQ(kel_debug_print("hiru", "%s", ""), 0);
	EXPECT_EQ(kel_debug_print(UTILKEL_LOG_TAG, "from the module"), 0);

	std::string text = read_file(own_file('h'));
	ASSERT_EQ(text.size(), 14u + 6 + 14 + 1) << text;
	EXPECT_TRUE(stamp_is_recent(text.substr(0, 13), before));
	EXPECT_EQ(text.substr(13, 7), " one 1\n");
	EXPECT_EQ(text.substr(33, 2), " \n");
	EXPECT_EQ(read_file(own_file('.')).substr(13), " from the module\n");
	EXPECT_EQ(list_dir(root_path("/tmp")).size(), 2u);
}

TEST_F(DebugFallback, MessageCutAt224)
{
	std::string message(300, 'm');
	EXPECT_EQ(kel_debug_print("hiru", "%s", message.c_str()), 0);
	std::string text = read_file(own_file('h'));
	EXPECT_EQ(text.size(), 14u + 224 + 1);  /* pinned by number */
	EXPECT_EQ(text.substr(14), std::string(224, 'm') + "\n");
}

TEST_F(DebugFallback, ThreadHasFileOfItsOwn)
{
	int tid = 0;
	std::thread t([&] {
		tid = gettid_now();
		kel_debug_print("hiru", "thread");
	});
	t.join();
	ASSERT_NE(tid, getpid());
	EXPECT_EQ(read_file(fallback_name('h', getpid(), tid)).substr(14), "thread\n");
	EXPECT_FALSE(file_exists(own_file('h')));
}

TEST_F(DebugFallback, ModeIsEveryoneLessUmask)
{
	static const mode_t masks[] = {0, 022, 077};
	for (mode_t mask : masks) {
		SCOPED_TRACE(mask);
		reset_root();
		write_file(root_path("/hd/logs/debug"), "");
		mode_t old = umask(mask);
		kel_debug_print("hiru", "x");
		umask(old);
		struct stat st;
		ASSERT_EQ(stat(own_file('h').c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
	}
}

TEST_F(DebugFallback, MarkerOfAnyKindCounts)
{
	unlink(root_path("/hd/logs/debug").c_str());
	ASSERT_EQ(mkdir(root_path("/hd/logs/debug").c_str(), 0755), 0);
	EXPECT_EQ(kel_debug_print("hiru", "x"), 0);
	EXPECT_TRUE(file_exists(own_file('h')));
}

TEST_F(DebugFallback, NoMarkerNothingWritten)
{
	unlink(root_path("/hd/logs/debug").c_str());
	EXPECT_EQ(kel_debug_print("hiru", "lost"), -1);
	EXPECT_TRUE(list_dir(root_path("/tmp")).empty());
}

/* A symbolic or a hard link at the file's name: either way the line would
 * land in the file it names. */
TEST_F(DebugFallback, LinkAtTheNameIsRefused)
{
	std::string target = root_path("/hd/victim");
	for (bool hard : {false, true}) {
		SCOPED_TRACE(hard ? "hard link" : "symbolic link");
		write_file(target, "precious\n");
		const std::string name = own_file('h');
		ASSERT_EQ(hard ? link(target.c_str(), name.c_str())
			       : symlink(target.c_str(), name.c_str()), 0);
		EXPECT_EQ(kel_debug_print("hiru", "attack"), 0);
		EXPECT_EQ(read_file(target), "precious\n");
		unlink(name.c_str());
	}
}

/* A file another user made beforehand, writable by all, would let that
 * user read the lines. */
TEST_F(DebugFallback, OtherUsersFileIsRefused)
{
	std::string name = own_file('h');
	write_file(name, "");
	ASSERT_EQ(chmod(name.c_str(), 0666), 0);
	if (chown(name.c_str(), unprivileged_uid, unprivileged_gid) != 0)
		GTEST_SKIP() << "cannot give the file to user " << unprivileged_uid << " ("
			     << strerror(errno) << "): not root, or a user namespace "
			     << "that maps only one user";
	EXPECT_EQ(kel_debug_print("hiru", "secret"), 0);
	EXPECT_EQ(read_file(name), "");
}

TEST_F(DebugFallback, FifoDoesNotStallOrReceive)
{
	std::string fifo = own_file('h');
	ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
	/* Without a reader, and with one waiting on the other end. */
	EXPECT_EQ(kel_debug_print("hiru", "no reader"), 0);
	int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(reader, 0);
	EXPECT_EQ(kel_debug_print("hiru", "reader"), 0);
	char buf[256];
	EXPECT_LE(read(reader, buf, sizeof buf), 0) << "nothing reached the FIFO";
	close(reader);
}

TEST_F(DebugFallback, UnopenableFileGivesZero)
{
	ASSERT_EQ(mkdir(own_file('h').c_str(), 0755), 0);
	EXPECT_EQ(kel_debug_print("hiru", "x"), 0);
}
