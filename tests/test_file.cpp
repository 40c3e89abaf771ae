/*
 * Opening a regular file without waiting: what each kind of path gives,
 * the descriptor's flags, and that nothing waits or stays open.
 */
#include "support.h"
#include "utilkel.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class OpenRegular : public ::testing::Test {
protected:
	std::string dir;
	void SetUp() override
	{
		char tmpl[] = "/tmp/open-regular.XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override { remove_tree(dir); }
};

/* A regular file (also through a link) gives a descriptor whose reads
 * wait again, closed on exec, and its status. */
TEST_F(OpenRegular, RegularFileGivesDescriptor)
{
	std::string path = dir + "/log";
	write_file(path, "12345");
	ASSERT_EQ(symlink(path.c_str(), (dir + "/link").c_str()), 0);
	for (const std::string& p : {path, dir + "/link"}) {
		SCOPED_TRACE(p);
		struct stat st;
		int fd = kel_open_regular(p.c_str(), O_RDONLY, 0, &st);
		ASSERT_GE(fd, 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(st.st_size, 5);
		EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDONLY);
		EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
		close(fd);
	}
	int fd = kel_open_regular(path.c_str(), O_RDONLY, 0, nullptr);
	EXPECT_GE(fd, 0);
	close(fd);
}

/* Whatever is not a regular file is refused at once, with its status; a
 * path that cannot be opened says why in errno. No descriptor stays. */
TEST_F(OpenRegular, RefusesAtOnceWhatIsNotARegularFile)
{
	std::string fifo = dir + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
	static const mode_t no_status = 0;
	const struct {
		std::string path;
		int result;
		mode_t type;      /* of the status given, or the errno expected */
	} cases[] = {
		{fifo, KEL_NOT_REGULAR, S_IFIFO},  /* no writer: would wait for good */
		{dir, KEL_NOT_REGULAR, S_IFDIR},
		{"/dev/null", KEL_NOT_REGULAR, S_IFCHR},
		{dir + "/missing", KEL_OPEN_FAILED, ENOENT},
		{dir + "/missing/below", KEL_OPEN_FAILED, ENOENT},
		{"", KEL_OPEN_FAILED, ENOENT},
		{std::string(5000, 'x'), KEL_OPEN_FAILED, ENAMETOOLONG},
	};
	int before = open("/dev/null", O_RDONLY);
	close(before);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.path.substr(0, 64));
		struct stat st;
		st.st_mode = no_status;
		errno = 0;
		EXPECT_EQ(kel_open_regular(c.path.c_str(), O_RDONLY, 0, &st), c.result);
		if (c.result == KEL_NOT_REGULAR)
			EXPECT_EQ(st.st_mode & S_IFMT, c.type);
		else
			EXPECT_EQ(errno, (int)c.type);
	}
	int after = open("/dev/null", O_RDONLY);
	close(after);
	EXPECT_EQ(after, before);
}

/* A file under another process's write lease would hold an ordinary open
 * for the lease-break time; this one fails at once, and opens once the
 * lease is gone. */
TEST_F(OpenRegular, LeasedFileFailsAtOnce)
{
	std::string path = dir + "/leased";
	write_file(path, "x");
	int lease = hold_lease(path);
	if (lease < 0)
		GTEST_SKIP() << "no write lease can be taken here: " << strerror(errno);
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	EXPECT_EQ(kel_open_regular(path.c_str(), O_RDONLY, 0, nullptr), KEL_OPEN_FAILED);
	EXPECT_EQ(errno, EWOULDBLOCK);
	EXPECT_LT(elapsed_ms(&start), 1000);
	close(lease);
	int fd = kel_open_regular(path.c_str(), O_RDONLY, 0, nullptr);
	EXPECT_GE(fd, 0);
	close(fd);
}
