/*
 * hiru.cgi end to end as the web server runs it: the real program as a
 * child process with a CGI environment, its whole standard output byte for
 * byte, its exit status, and the debug lines it sent to the queue.
 */
#include "request_cases.h"
#include "support.h"
#include "utilkel.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the CGI program against a scratch root and compares its answers with expected XML. The
// fixture resets the root, creates the debug queue and stores one history log before each test. A
// test adds the files it needs, sends a request through get() or run_program(), and matches the
// output against head plus the envelope built by failure() or success(). Refusals also end with
// exit status 0, so the result code travels in the XML alone. The queue outlives a request, so
// tests that compare log lines over several requests must take them after each one.
static const std::string head =
	"Content-type: text/xml\r\n\r\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

static std::string
failure(int code)
{
	return head + envelope(code);
}

static std::string
success(const std::string& log)
{
	return head + envelope(FO_OK, log);
}

static ProcessResult
get(const std::string& query)
{
	// The query is passed on undecoded, so escapes such as %2F reach the program as written.
	return run_program(HIRU_CGI, {"REQUEST_METHOD=GET", "QUERY_STRING=" + query});
}

static void
expect_exit_zero(const ProcessResult& r)
{
	// WEXITSTATUS means something only after a normal exit, so a child killed by a signal fails on
	// the first half.
	EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status;
}

static std::string
history(const std::string& device)
{
	// The id is pasted in as it stands: an empty one names "/hd/data/fo/.log".
	return root_path("/hd/data/fo/" + device + ".log");
}

class Hiru : public ::testing::Test {
protected:
	void SetUp() override
	{
		reset_root();
		// A fatal failure here skips the test body, but TearDown still runs.
		ASSERT_GE(create_debug_queue(), 0);
		write_file(history(case_device), case_log);
	}
	void TearDown() override { remove_debug_queue(); }
};

/* The shared request cases; under the web server, the end-to-end test. */
TEST_F(Hiru, EachRequestGetsItsResultCodeAndLogLines)
{
	for (const RequestCase& row : request_cases()) {
		SCOPED_TRACE(row.name);
		ProcessResult r = get(row.query);
		expect_exit_zero(r);
		EXPECT_EQ(r.out, head + envelope_of(row));
		// Taking the lines also empties the queue, so the next row sees just its own.
		EXPECT_EQ(take_debug_messages(), row.messages);
	}
}

TEST_F(Hiru, DebugLinesCarryTagAndProcess)
{
	get("req=1&device_id=dev");
	std::vector<std::string> records = take_debug_records();
	ASSERT_EQ(records.size(), 2u);
	for (const std::string& r : records) {
		EXPECT_EQ(r.size(), (size_t)DEBUG_TEXT_SIZE);
		// The tag sits between two five-character fields, pid at 0 to 4 and tid at 6 to 10.
		EXPECT_EQ(r[5], 'h');
		EXPECT_EQ(r.substr(0, 5), r.substr(6, 5)) << "one thread: pid and tid agree";
	}
}

TEST_F(Hiru, HistoryLogCopiedUnchanged)
{
	std::string binary;
	for (int i = 0; i < 256; i++)
		binary += (char)i;
	// Lengths 255, 256 and 257 straddle a power of two. The mixed row holds every byte value, NUL
	// included, and markup that would show up changed if the log were escaped or cut at a NUL.
	const std::string rows[] = {
		"",
		std::string(255, 'a'),
		std::string(256, 'b'),
		std::string(257, 'c'),
		std::string(300, 'd'),
		binary + "</fo>]]><![CDATA[&amp;\r\n" + binary,
		std::string(100000, 'e') + "\n",
	};
	for (const std::string& log : rows) {
		SCOPED_TRACE(log.size());
		write_file(history("dev"), log);
		ProcessResult r = get("req=1&device_id=dev");
		expect_exit_zero(r);
		// Compared inside EXPECT_TRUE so that a mismatch does not print a log of up to 100000
		// bytes.
		EXPECT_TRUE(r.out == success(log)) << "response differs";
		EXPECT_EQ(take_debug_messages(), served_lines());
	}
}

TEST_F(Hiru, DeviceIdNamesOnlyFilesOfTheHistoryFolder)
{
	// Both decoys exist, so a traversal that worked would return their text: "../secret" would
	// lead here, and "/" to "fo//.log", the empty id's file.
	write_file(root_path("/hd/data/secret.log"), "secret");
	write_file(root_path("/hd/data/fo/.log"), "empty id");
	const std::string ids[] = {"../secret", "..%2Fsecret", "%2E%2E%2Fsecret", "a/b",
				   "/", "dev/", "dev%00", "..", "%2e%2e"};
	for (const std::string& id : ids) {
		SCOPED_TRACE(id);
		ProcessResult r = get("req=1&device_id=" + id);
		expect_exit_zero(r);
		EXPECT_EQ(r.out, failure(FO_NO_HISTORY));
	}
	// An empty id is not refused; it serves ".log".
	EXPECT_EQ(get("req=1&device_id=").out, success("empty id"));
}

/* Anything but a regular file is a log that cannot be opened, answered at
 * once: a FIFO without a writer would hold the request for good. A link
 * counts for what it leads to. */
TEST_F(Hiru, OnlyARegularFileIsServed)
{
	ASSERT_EQ(mkfifo(history("fifo").c_str(), 0666), 0);
	ASSERT_EQ(mkdir(history("folder").c_str(), 0755), 0);
	ASSERT_EQ(symlink("/dev/null", history("device").c_str()), 0);
	ASSERT_EQ(symlink(history("dev").c_str(), history("link").c_str()), 0);
	// The log line carries the result code negated, unlike the envelope.
	const std::vector<std::string> refused = {
		"request 1", "FO_REQ_GET_HISTORY error=" + std::to_string(-FO_NO_HISTORY)};
	const struct {
		const char* id;
		std::string out;
		std::vector<std::string> messages;
	} rows[] = {
		{"fifo", failure(FO_NO_HISTORY), refused},
		{"folder", failure(FO_NO_HISTORY), refused},
		{"device", failure(FO_NO_HISTORY), refused},
		{"link", success(case_log), served_lines()},
	};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.id);
		ProcessResult r = get(std::string("req=1&device_id=") + row.id);
		expect_exit_zero(r);
		EXPECT_EQ(r.out, row.out);
		EXPECT_EQ(take_debug_messages(), row.messages);
	}
}

/* A history log under another process's write lease is answered at once
 * rather than after the lease-break time, and served once it is gone. */
TEST_F(Hiru, LeasedLogAnsweredAtOnce)
{
	int lease = hold_lease(history("dev"));
	if (lease < 0)
		GTEST_SKIP() << "no write lease can be taken here: " << strerror(errno);
	ProcessResult r = get("req=1&device_id=dev");
	expect_exit_zero(r);
	// No clock is needed: an open that waited out the lease would end in the log being served, not
	// in this failure.
	EXPECT_EQ(r.out, failure(FO_NO_HISTORY));
	close(lease);
	EXPECT_EQ(get("req=1&device_id=dev").out, success(case_log));
}

TEST_F(Hiru, DeviceIdLengthLimit)
{
	// The folder's 12 characters, 239 of id and 4 of ".log" make 255, or 256 with the NUL, not
	// counting the test root.
	std::string longest(239, 'x');
	write_file(history(longest), "longest");
	EXPECT_EQ(get("req=1&device_id=" + longest).out, success("longest"));
	// Drops the first request's lines, so the comparison below sees the refused one alone.
	take_debug_messages();

	ProcessResult r = get("req=1&device_id=" + longest + "x");
	EXPECT_EQ(r.out, failure(FO_NO_HISTORY));
	EXPECT_EQ(take_debug_messages(),
		  (std::vector<std::string>{"request 1", "FO_REQ_GET_HISTORY error=" +
							 std::to_string(-FO_NO_HISTORY)}));
}

TEST_F(Hiru, HostileRequests)
{
	const std::string huge(100000, 'a');
	// An id of 60000 characters still counts as a request and fails as a missing history, while
	// one of 100000 is no request at all. The POST body is exactly 19 bytes long; a declared
	// length of 5000 promises more than arrives.
	const struct {
		std::vector<std::string> env;
		std::string input;
		std::string out;
	} rows[] = {
		{{"QUERY_STRING=req=1&device_id=" + huge}, "", failure(FO_NO_REQUEST)},
		{{"QUERY_STRING=req=" + huge}, "", failure(FO_NO_REQUEST)},
		{{"QUERY_STRING=req=1&device_id=" + std::string(60000, 'a')}, "", failure(FO_NO_HISTORY)},
		{{"QUERY_STRING=req=1%00&device_id=dev"}, "", success(case_log)},
		{{"QUERY_STRING=req=%&device_id=%"}, "", failure(FO_BAD_REQUEST)},
		{{"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
		  "CONTENT_LENGTH=19"}, "req=1&device_id=dev", success(case_log)},
		{{"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
		  "CONTENT_LENGTH=999999999999999999999"}, "req=1&device_id=dev", failure(FO_NO_REQUEST)},
		{{"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
		  "CONTENT_LENGTH=-1"}, "req=1&device_id=dev", failure(FO_NO_REQUEST)},
		{{"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
		  "CONTENT_LENGTH=5000"}, "req=1&device_id=dev", failure(FO_NO_REQUEST)},
		{{"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
		  "CONTENT_LENGTH=70000"}, "req=1&device_id=dev&" + huge, failure(FO_NO_REQUEST)},
	};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.env.back().substr(0, 60));
		ProcessResult r = run_program(HIRU_CGI, row.env, row.input);
		expect_exit_zero(r);
		EXPECT_EQ(r.out, row.out);
	}
}

TEST_F(Hiru, ServerClosingPipeMidCopy)
{
	// 4 MiB is far more than a pipe normally buffers, so the program is still writing when the
	// reader stops after 1000 bytes.
	write_file(history("big"), std::string(4 << 20, 'z'));
	ProcessResult r = run_program(HIRU_CGI, {"QUERY_STRING=req=1&device_id=big"}, "", 1000);
	EXPECT_EQ(r.out.size(), 1000u);
	// Death by SIGPIPE would fail here; the lost reader must still lead to a normal exit.
	expect_exit_zero(r);
}

TEST_F(Hiru, DebugLinesGoToFallbackFileWithoutQueue)
{
	remove_debug_queue();
	EXPECT_EQ(get("req=1&device_id=dev").out, success(case_log));
	EXPECT_TRUE(list_dir(root_path("/tmp")).empty()) << "no marker, no file";

	// The marker's existence is what counts; it is empty.
	write_file(root_path("/hd/logs/debug"), "");
	EXPECT_EQ(get("req=7").out, failure(FO_BAD_REQUEST));
	std::vector<std::string> files = list_dir(root_path("/tmp"));
	ASSERT_EQ(files.size(), 1u);
	EXPECT_EQ(files[0][0], 'h');
	std::string text = read_file(root_path("/tmp/" + files[0]));
	// Two lines, each with a 14-character prefix, then 10 and 21 characters of text with their
	// newlines. The second text therefore starts at 14 + 10 + 14 = 38.
	ASSERT_EQ(text.size(), 14u + 10 + 14 + 21);
	EXPECT_EQ(text.substr(14, 10), "request 7\n");
	EXPECT_EQ(text.substr(38), "request id undefined\n");
}
