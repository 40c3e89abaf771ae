/*
 * CGI stand-in: decoding of parameters, the request methods, and hostile
 * input (bad escapes, huge or lying CONTENT_LENGTH, oversized queries).
 * Each test runs in a process of its own, so it may set the environment
 * and replace standard input freely.
 */
#include "mirelo_cgi.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>

/* Replaces standard input with the given bytes. */
static void
set_stdin(const std::string& body)
{
	// A memory file takes the whole body before anything reads it, where a large body could fill a
	// pipe and block the test.
	int fd = memfd_create("body", 0);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, body.data(), body.size()), (ssize_t)body.size());
	ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
	ASSERT_EQ(dup2(fd, 0), 0);
	close(fd);
}

// A null value removes the variable, which the tests tell apart from one set to "".
static void
set_env(const char* name, const char* value)
{
	if (value != nullptr)
		setenv(name, value, 1);
	else
		unsetenv(name);
}

/* Parses the current request and returns the values of the given names;
 * an absent parameter maps to "(none)". */
static std::map<std::string, std::string>
lookup(std::initializer_list<const char*> names)
{
	std::map<std::string, std::string> found;
	CGI_Input* in = CGI_Get_Input_URL();
	EXPECT_NE(in, nullptr);
	for (const char* name : names) {
		CGI_Param* p = CGI_Find_Parameter(in, name);
		// The value is copied into the map's string here, so it outlives the CGI_Free_Input below.
		found[name] = p != nullptr ? p->value : "(none)";
	}
	CGI_Free_Input(in);
	return found;
}

static std::string
get_value(const char* query, const char* name)
{
	set_env("REQUEST_METHOD", "GET");
	set_env("QUERY_STRING", query);
	return lookup({name})[name];
}

// The row "a=%%41" shows how escapes are scanned: the first "%" is followed by "%4", which is no
// pair of hex digits, so it stays; then "%41" gives "A", and the value is "%A".
TEST(CgiDecode, QueryStringValues)
{
	static const struct {
		const char* query;
		const char* name;
		const char* value;
	} rows[] = {
		{"req=1&device_id=abc", "req", "1"},
		{"req=1&device_id=abc", "device_id", "abc"},
		{"a=b+c%20d", "a", "b c d"},
		{"a=%41%4a%6A%2f%2F", "a", "AJj//"},
		{"de%76ice_id=x", "device_id", "x"},
		{"a=1=2", "a", "1=2"},
		{"a=1&a=2", "a", "1"},            /* the first occurrence wins */
		{"flag&a=1", "flag", ""},         /* a name without "=" */
		{"&&a=1&", "a", "1"},
		{"a=", "a", ""},
		{"a=%", "a", "%"},                /* malformed escapes stay */
		{"a=%4", "a", "%4"},
		{"a=%G1", "a", "%G1"},
		{"a=%4G", "a", "%4G"},
		{"a=x%00y", "a", "x%00y"},        /* no hidden tail behind a NUL */
		{"a=%%41", "a", "%A"},
		{"a=%ff", "a", "\xff"},
		{"=v", "", "(none)"},             /* a pair without a name */
		{"", "a", "(none)"},
		{"b=1", "a", "(none)"},
	};
	for (const auto& row : rows) {
		SCOPED_TRACE(std::string(row.query) + " " + row.name);
		EXPECT_EQ(get_value(row.query, row.name), row.value);
	}
}

TEST(CgiMethod, QueryStringForGetHeadAndRunByHand)
{
	// The null entry unsets REQUEST_METHOD, as when the program is started from a shell.
	static const char* const methods[] = {"GET", "HEAD", nullptr};
	for (const char* method : methods) {
		SCOPED_TRACE(method != nullptr ? method : "(none)");
		set_env("REQUEST_METHOD", method);
		set_env("QUERY_STRING", "req=1");
		EXPECT_EQ(lookup({"req"})["req"], "1");
	}
	set_env("REQUEST_METHOD", "GET");
	set_env("QUERY_STRING", nullptr);
	EXPECT_EQ(lookup({"req"})["req"], "(none)");
}

TEST(CgiMethod, OtherMethodsCarryNothing)
{
	// Body and query both carry req=1, so a value taken from either source would show up as a
	// failure.
	set_stdin("req=1");
	set_env("CONTENT_LENGTH", "5");
	set_env("QUERY_STRING", "req=1");
	// The lower-case "get" is here because method names are case-sensitive: it must not be treated
	// as GET.
	for (const char* method : {"PUT", "DELETE", "get", ""}) {
		SCOPED_TRACE(method);
		set_env("REQUEST_METHOD", method);
		EXPECT_EQ(lookup({"req"})["req"], "(none)");
	}
}

// One POST request; a null type or length leaves that variable unset.
struct PostCase {
	const char* type;
	const char* length;
	std::string body;
	const char* req;      /* expected value of req */
};

TEST(CgiPost, BodyOfAnnouncedLength)
{
	const std::string big(CGI_INPUT_MAX + 1, 'x');
	const PostCase rows[] = {
		{"application/x-www-form-urlencoded", "5", "req=1", "1"},
		{"application/x-www-form-urlencoded; charset=UTF-8", "10", "req=2&b=33", "2"},
		{"Application/X-WWW-Form-Urlencoded", "5", "req=3", "3"},
		{"application/x-www-form-urlencoded", "5", "req=45678", "4"}, /* read no further */
		{"application/x-www-form-urlencoded", "0", "req=1", "(none)"},
		{"application/x-www-form-urlencoded", nullptr, "req=1", "(none)"},
		{"application/x-www-form-urlencoded", "", "req=1", "(none)"},
		{"application/x-www-form-urlencoded", "-5", "req=1", "(none)"},
		{"application/x-www-form-urlencoded", "5x", "req=1", "(none)"},
		{"application/x-www-form-urlencoded", " 5", "req=1", "(none)"},
		{"application/x-www-form-urlencoded", "99999999999999999999999", "req=1", "(none)"},
		{"application/x-www-form-urlencoded", "100", "req=1", "(none)"}, /* short body */
		{"application/x-www-form-urlencoded", "65537", "req=1&" + big, "(none)"},
		{"application/x-www-form-urlencoded", "7", std::string("req=1\0a", 7), "1"},
		{"text/plain", "5", "req=1", "(none)"},
		{"application/x-www-form-urlencodedX", "5", "req=1", "(none)"},
		{nullptr, "5", "req=1", "(none)"},
	};
	for (const PostCase& row : rows) {
		// The fallbacks are needed because a std::string must not be built from a null pointer.
		SCOPED_TRACE(std::string(row.type ? row.type : "(no type)") + " / " +
			     (row.length ? row.length : "(no length)"));
		// Set anew for each row, since the previous request may have consumed the input.
		set_stdin(row.body);
		set_env("REQUEST_METHOD", "POST");
		set_env("CONTENT_TYPE", row.type);
		set_env("CONTENT_LENGTH", row.length);
		// The query carries a different value from every body, so a 9 would reveal a POST that
		// fell back to the query string.
		set_env("QUERY_STRING", "req=9");
		EXPECT_EQ(lookup({"req"})["req"], row.req);
	}
}

TEST(CgiPost, BodyAtTheLimitIsRead)
{
	// "req=1&pad=" is 10 bytes long, so a padding of CGI_INPUT_MAX - 10 makes the body exactly as
	// long as the limit.
	std::string body = "req=1&pad=" + std::string(CGI_INPUT_MAX - 10, 'p');
	ASSERT_EQ(body.size(), (size_t)CGI_INPUT_MAX);
	set_stdin(body);
	set_env("REQUEST_METHOD", "POST");
	set_env("CONTENT_TYPE", "application/x-www-form-urlencoded");
	set_env("CONTENT_LENGTH", std::to_string(body.size()).c_str());
	auto found = lookup({"req", "pad"});
	EXPECT_EQ(found["req"], "1");
	// The full length of pad shows that the body was not cut short near its end.
	EXPECT_EQ(found["pad"].size(), (size_t)CGI_INPUT_MAX - 10);
}

TEST(CgiHostile, QueryOverTheLimitCarriesNothing)
{
	std::string at_limit = "req=1&pad=" + std::string(CGI_INPUT_MAX - 10, 'p');
	EXPECT_EQ(get_value(at_limit.c_str(), "req"), "1");
	// One byte past the limit drops the whole query rather than its tail: req=1 stands at the very
	// front and still must not be found.
	std::string over = at_limit + "p";
	EXPECT_EQ(get_value(over.c_str(), "req"), "(none)");
	std::string huge = "req=1&device_id=" + std::string(100000, 'a');
	EXPECT_EQ(get_value(huge.c_str(), "req"), "(none)");
}

TEST(CgiHostile, ManyPairsAndEscapes)
{
	// The query holds 20000 empty pairs, the 7 bytes of "req=%31" and 5000 pairs of 5 bytes, 45007
	// bytes in all. It has to stay within CGI_INPUT_MAX, or neither value below would be found.
	std::string many;
	for (int i = 0; i < 20000; i++)
		many += "&";
	many += "req=%31";
	for (int i = 0; i < 5000; i++)
		many += "&%=%%";
	EXPECT_EQ(get_value(many.c_str(), "req"), "1");
	// The malformed escapes stay as they are in both name and value. All 5000 pairs are alike, so
	// it does not matter which of them is returned.
	EXPECT_EQ(get_value(many.c_str(), "%"), "%%");
}

TEST(CgiFree, AcceptsNull)
{
	// There is nothing to compare: the test passes when the call returns, and a crash fails it.
	CGI_Free_Input(nullptr);
}
