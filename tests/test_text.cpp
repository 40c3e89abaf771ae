/*
 * Text helpers: the decimal-text checks and the bounded copy.
 * Sections: checks; bounded copy.
 */
#include "support.h"
#include "utilkel.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

/* ---- Checks ---------------------------------------------------------- */

struct CheckCase {
	const char* text;
	int limit;
	int expected;
};

static const CheckCase check_int_cases[] = {
	/* ordinary */
	{"7", 1, 1},
	{"12", 2, 1},
	{"-12", 2, 1},
	{"-12", 3, 1},
	{"007", 3, 1},
	{"2147483648", 10, 1},
	{"99999999999999999999", 20, 1},
	{"-99999999999999999999", 20, 1},
	/* edge: empty rest, limits 0 and 2, no bound */
	{"", 0, 1},
	{"", 5, 1},
	{"", -1, 1},
	{"-", 0, 1},
	{"-", 2, 1},
	{"-", -1, 1},
	{"0", 0, 0},
	{"-0", 0, 0},
	{"123", 2, 0},
	{"-123", 2, 0},
	{"12345678901234567890123456789012345678901234567890", -1, 1},
	{"-12345678901234567890123456789012345678901234567890", -1, 1},
	{"123456789012345678901234567890", INT_MIN, 1},
	{"123456789012345678901234567890", INT_MAX, 1},
	/* failure: signs, blanks, letters */
	{"--1", 5, 0},
	{"--", 5, 0},
	{"+1", 5, 0},
	{"+", 5, 0},
	{"-+1", 5, 0},
	{" 12", 5, 0},
	{"1 2", 5, 0},
	{"12 ", 5, 0},
	{"- 12", 5, 0},
	{"\t1", 5, 0},
	{"1\n", 5, 0},
	{"1-", 5, 0},
	{"1-2", 5, 0},
	{"12a", 5, 0},
	{"a", 5, 0},
	{"-a", 5, 0},
	{"0x1", 5, 0},
	{"1.5", 5, 0},
	{"1e3", 5, 0},
	/* failure: bytes above 127, also those whose low 7 bits are digits */
	{"\xb0", 5, 0},
	{"1\xb9", 5, 0},
	{"-\xb5", 5, 0},
	{"\x80", 5, 0},
	{"\xff", 5, 0},
	{"\xad" "1", 5, 0},
	/* failure is by length before content, and by content within it */
	{"123x", 3, 0},
	{"12x", -1, 0},
};

TEST(CheckInt, TableOfCases)
{
	for (const CheckCase& c : check_int_cases) {
		SCOPED_TRACE(std::string("\"") + c.text + "\" limit " +
		    std::to_string(c.limit));
		EXPECT_EQ(check_int(c.text, c.limit), c.expected);
	}
}

static const CheckCase check_digits_cases[] = {
	/* ordinary */
	{"7", 1, 1},
	{"12", 2, 1},
	{"0000", 4, 1},
	{"99999999999999999999", 20, 1},
	/* edge: empty text, limits 0 and 2, no bound */
	{"", 0, 1},
	{"", 2, 1},
	{"", -1, 1},
	{"0", 0, 0},
	{"123", 2, 0},
	{"12345678901234567890123456789012345678901234567890", -1, 1},
	{"123456789012345678901234567890", -7, 1},
	/* failure: every text that begins with a minus sign */
	{"-", 0, 0},
	{"-", 5, 0},
	{"-", -1, 0},
	{"-1", 5, 0},
	{"-12", 2, 0},
	{"-12", -1, 0},
	/* failure: other signs, blanks, letters, bytes above 127 */
	{"+1", 5, 0},
	{" 1", 5, 0},
	{"1 ", 5, 0},
	{"1-", 5, 0},
	{"a", 5, 0},
	{"\xb0", 5, 0},
	{"1\xb9", 5, 0},
	{"\xff", -1, 0},
};

TEST(CheckDigits, TableOfCases)
{
	for (const CheckCase& c : check_digits_cases) {
		SCOPED_TRACE(std::string("\"") + c.text + "\" limit " +
		    std::to_string(c.limit));
		EXPECT_EQ(check_digits(c.text, c.limit), c.expected);
	}
}

/* Every byte value alone, after a digit and after a minus sign: only "0" to
 * "9" count as digits, whatever the signedness of char. */
TEST(CheckInt, OnlyTheTenDigitBytesAreDigits)
{
	for (int b = 1; b < 256; b++) {
		const char one[] = {(char)b, '\0'};
		const char after_digit[] = {'5', (char)b, '\0'};
		const char after_sign[] = {'-', (char)b, '\0'};
		int digit = b >= '0' && b <= '9';

		SCOPED_TRACE("byte " + std::to_string(b));
		EXPECT_EQ(check_digits(one, -1), digit);
		EXPECT_EQ(check_digits(after_digit, -1), digit);
		EXPECT_EQ(check_int(one, -1), digit || b == '-');
		EXPECT_EQ(check_int(after_digit, -1), digit);
		EXPECT_EQ(check_int(after_sign, -1), digit);
	}
}

/* The checks only read their text. */
TEST(CheckInt, LeavesTextUnchanged)
{
	char text[] = "-123x";

	EXPECT_EQ(check_int(text, 10), 0);
	EXPECT_EQ(check_digits(text, 10), 0);
	EXPECT_STREQ(text, "-123x");
}

/* ---- Bounded copy ---------------------------------------------------- */

struct CopyCase {
	const char* source;
	unsigned size;
	std::string expected;	/* all size bytes of the buffer */
};

static const CopyCase copy_cases[] = {
	/* ordinary */
	{"abcde", 6, std::string("abcde\0", 6)},
	{"abcde", 10, std::string("abcde\0\0\0\0\0", 10)},
	{"a", 2, std::string("a\0", 2)},
	/* edge: cut sources, size 1, empty source */
	{"abcde", 3, std::string("ab\0", 3)},
	{"abcde", 5, std::string("abcd\0", 5)},
	{"abcde", 1, std::string("\0", 1)},
	{"", 1, std::string("\0", 1)},
	{"", 4, std::string("\0\0\0\0", 4)},
	{"\xff\x80 z", 3, std::string("\xff\x80\0", 3)},
	/* a zero size writes nothing */
	{"abcde", 0, std::string()},
};

TEST(Strncpytrm, TableOfCasesWritesExactlySizeBytes)
{
	static const size_t guard = 16;
	static const char mark = 0x5a;

	for (const CopyCase& c : copy_cases) {
		std::vector<char> buf(guard + c.size + guard, mark);
		char* target = buf.data() + guard;

		SCOPED_TRACE(std::string("\"") + c.source + "\" size " +
		    std::to_string(c.size));
		EXPECT_EQ(strncpytrm(target, c.source, c.size), target);
		EXPECT_EQ(std::string(target, c.size), c.expected);
		for (size_t i = 0; i < guard; i++) {
			EXPECT_EQ(buf[i], mark) << "before target at " << i;
			EXPECT_EQ(target[c.size + i], mark) << "past size at " << i;
		}
	}
}

TEST(Strncpytrm, LongSourceIsCutAndTerminated)
{
	std::string source(100000, 'q');
	char target[17];

	memset(target, 0x5a, sizeof target);
	strncpytrm(target, source.c_str(), 16);
	EXPECT_EQ(std::string(target), std::string(15, 'q'));
	EXPECT_EQ(target[16], 0x5a);
}

/* The text helpers write no log lines. */
TEST(TextHelpers, WriteNoLogLines)
{
	char buf[8];

	ASSERT_GE(create_debug_queue(), 0);
	check_int("-12", 2);
	check_digits("x", 2);
	strncpytrm(buf, "abcdefghij", sizeof buf);
	EXPECT_TRUE(take_debug_records().empty());
	remove_debug_queue();
}
