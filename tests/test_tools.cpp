/*
 * The command lines of the event stand-ins, tamblo.cgi and notify-event,
 * run as real programs: --help, a bad argument named in the error, a text
 * that the event area cannot hold whole, a text that starts with "-".
 */
#include "event_support.h"
#include "utilkel.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>

#include <string>
#include <vector>

// Runs both programs as child commands and checks their exit status, standard output and standard
// error. The helper puts the program's path ahead of its arguments, so each test lists only what
// follows the program name. Tests that expect help or a refusal also look up the semaphore set
// under esemkey and require that none exists. They therefore need a start without that set, and
// call InitEventSemShm only once such checks are done.
static ToolRun
run(const std::string& program, const std::vector<std::string>& args)
{
	std::vector<std::string> argv{program};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_tool(argv);
}

TEST(ToolCommandLine, HelpPrintsUsage)
{
	for (const char* program : {TAMBLO_CGI, NOTIFY_EVENT})
		for (const char* option : {"--help", "-h"}) {
			SCOPED_TRACE(std::string(program) + " " + option);
			ToolRun r = run(program, {option});
			EXPECT_EQ(r.status, 0);
			// rfind with position 0 can match only at the start, so this is a prefix test: usage
			// text further down would give npos and fail.
			EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << r.out;
			EXPECT_EQ(r.err, "");
		}
	/* Neither set anything up nor published anything. */
	EXPECT_LT(semget(esemkey, 0, 0), 0);
}

TEST(ToolCommandLine, BadArgumentIsNamed)
{
	// The delays sit on both sides of the range: -5 is below 0 and 3600001 is one above the top.
	// For "-nx" the message names only -x, so grouped letters are judged one by one. "--help"
	// followed by another argument counts as an unknown option.
	static const struct {
		const char* program;
		std::vector<std::string> args;
		const char* says;  /* the first line of standard error */
	} cases[] = {
		{TAMBLO_CGI, {"-d", "abc"}, "tamblo.cgi: -d abc: not a delay in milliseconds (0 to 3600000)"},
		{TAMBLO_CGI, {"-d", "-5"}, "tamblo.cgi: -d -5: not a delay in milliseconds (0 to 3600000)"},
		{TAMBLO_CGI, {"-d", "12ms"}, "tamblo.cgi: -d 12ms: not a delay in milliseconds (0 to 3600000)"},
		{TAMBLO_CGI, {"-d", "3600001"}, "tamblo.cgi: -d 3600001: not a delay in milliseconds (0 to 3600000)"},
		{TAMBLO_CGI, {"-d", "99999999999999999999"},
		 "tamblo.cgi: -d 99999999999999999999: not a delay in milliseconds (0 to 3600000)"},
		{TAMBLO_CGI, {"-d"}, "tamblo.cgi: -d needs a value"},
		{TAMBLO_CGI, {"-x"}, "tamblo.cgi: unknown option -x"},
		{TAMBLO_CGI, {"-nx"}, "tamblo.cgi: unknown option -x"},
		{TAMBLO_CGI, {"--frob"}, "tamblo.cgi: unknown option --frob"},
		{TAMBLO_CGI, {"extra"}, "tamblo.cgi: unexpected argument extra"},
		{NOTIFY_EVENT, {}, "notify-event: one TEXT wanted, 0 given"},
		{NOTIFY_EVENT, {"one", "two"}, "notify-event: one TEXT wanted, 2 given"},
		{NOTIFY_EVENT, {"--"}, "notify-event: one TEXT wanted, 0 given"},
		{NOTIFY_EVENT, {"--", "a", "b"}, "notify-event: one TEXT wanted, 2 given"},
		{NOTIFY_EVENT, {"-x"}, "notify-event: unknown option -x (a text that starts with \"-\" "
				       "goes after \"--\")"},
		{NOTIFY_EVENT, {"--help", "x"}, "notify-event: unknown option --help (a text that "
						"starts with \"-\" goes after \"--\")"},
	};
	for (const auto& c : cases) {
		// The case without arguments has no args[0] to show, hence the test for empty.
		SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args[0]));
		ToolRun r = run(c.program, c.args);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.says) << r.err;
		EXPECT_NE(r.err.find("\nusage: "), std::string::npos) << r.err;
	}
	// Without IPC_CREAT, semget only looks up a set, so the check itself creates nothing.
	EXPECT_LT(semget(esemkey, 0, 0), 0);
}

/* The room for the text: the area less the record's head at the time the
 * notifier takes and the zero byte at the end. */
static size_t
text_room()
{
	// With a null buffer and size 0, snprintf writes nothing and returns the head's length. The
	// clock may tick before the notifier runs; the result still holds while the time prints with
	// as many digits.
	return EVENT_AREA_SIZE - 1 -
	       (size_t)snprintf(nullptr, 0, EVENT_RECORD_HEAD, (unsigned long)time(nullptr));
}

TEST(ToolCommandLine, NotifierRefusesTextTheAreaCannotHold)
{
	const size_t room = text_room();
	// One byte too many tests the exact limit; a whole area's size too many tests a text far
	// beyond it.
	for (size_t over : {(size_t)1, (size_t)EVENT_AREA_SIZE}) {
		SCOPED_TRACE(over);
		ToolRun r = run(NOTIFY_EVENT, {std::string(room + over, 'x')});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err.rfind("notify-event: the text has " + std::to_string(room + over) +
				      " bytes, the event area holds " + std::to_string(room) +
				      " at most", 0), 0u) << r.err;
		EXPECT_LT(semget(esemkey, 0, 0), 0) << "nothing set up";
	}

	/* The longest that fits is published whole. */
	std::string longest(room, 'y');
	ToolRun r = run(NOTIFY_EVENT, {longest});
	EXPECT_EQ(r.status, 0) << r.err;
	ASSERT_EQ(InitEventSemShm(), 0);
	std::string area = area_bytes();
	// Comparing room + 1 bytes takes in the closing zero, so a cut or unended text fails.
	EXPECT_EQ(area.substr(area.find('&') + 1, room + 1), longest + '\0');
}

TEST(ToolCommandLine, TextAfterDoubleDashMayStartWithDash)
{
	static const struct {
		std::vector<std::string> args;
		const char* text;
	} cases[] = {
		{{"--", "-x"}, "-x"},
		{{"--", "--"}, "--"},
		{{"--", "--help"}, "--help"},
		{{"--", ""}, ""},
		{{"-"}, "-"},  /* a lone "-" is no option */
	};
	ASSERT_EQ(InitEventSemShm(), 0);
	// One listener serves all cases, which is why each run must report 1 of 1.
	Listener l = start_listener();
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		ToolRun r = run(NOTIFY_EVENT, c.args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out.rfind("result 0, 1 of 1 listeners acknowledged", 0), 0u) << r.out;
		// Each pass takes one line, keeping the listener's output in step with the cases.
		std::string line = listener_line(l);
		EXPECT_EQ(line.substr(line.find('&') + 1), c.text) << line;
	}
	stop_listener(l);
}
