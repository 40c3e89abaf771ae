/*
 * Text helpers: the decimal-text checks, the bounded copy and the paired
 * scrambler. Sections: checks; bounded copy; scrambler.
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

/* One text and limit, and what each check answers. */
struct CheckCase {
	const char* text;
	int limit;
	int as_int;     /* check_int */
	int as_digits;  /* check_digits */
};

static const CheckCase check_cases[] = {
	/* ordinary */
	{"7", 1, 1, 1},
	{"12", 2, 1, 1},
	{"-12", 2, 1, 0},
	{"-12", 3, 1, 0},
	{"007", 3, 1, 1},
	{"0000", 4, 1, 1},
	{"2147483648", 10, 1, 1},
	{"99999999999999999999", 20, 1, 1},
	{"-99999999999999999999", 20, 1, 0},
	/* edge: empty text or a lone sign, limits 0 and 2, no bound */
	{"", 0, 1, 1},
	{"", 2, 1, 1},
	{"", 5, 1, 1},
	{"", -1, 1, 1},
	{"-", 0, 1, 0},
	{"-", 2, 1, 0},
	{"-", 5, 1, 0},
	{"-", -1, 1, 0},
	{"0", 0, 0, 0},
	{"-0", 0, 0, 0},
	{"123", 2, 0, 0},
	{"-123", 2, 0, 0},
	{"12345678901234567890123456789012345678901234567890", -1, 1, 1},
	{"-12345678901234567890123456789012345678901234567890", -1, 1, 0},
	{"123456789012345678901234567890", INT_MIN, 1, 1},
	{"123456789012345678901234567890", -7, 1, 1},
	{"123456789012345678901234567890", INT_MAX, 1, 1},
	/* a minus sign: only check_int takes one */
	{"-1", 5, 1, 0},
	{"-12", -1, 1, 0},
	/* failure: signs, blanks, letters */
	{"--1", 5, 0, 0},
	{"--", 5, 0, 0},
	{"+1", 5, 0, 0},
	{"+", 5, 0, 0},
	{"-+1", 5, 0, 0},
	{" 1", 5, 0, 0},
	{" 12", 5, 0, 0},
	{"1 ", 5, 0, 0},
	{"1 2", 5, 0, 0},
	{"12 ", 5, 0, 0},
	{"- 12", 5, 0, 0},
	{"\t1", 5, 0, 0},
	{"1\n", 5, 0, 0},
	{"1-", 5, 0, 0},
	{"1-2", 5, 0, 0},
	{"12a", 5, 0, 0},
	{"a", 5, 0, 0},
	{"-a", 5, 0, 0},
	{"0x1", 5, 0, 0},
	{"1.5", 5, 0, 0},
	{"1e3", 5, 0, 0},
	/* failure: bytes above 127, also those whose low 7 bits are digits */
	{"\xb0", 5, 0, 0},
	{"1\xb9", 5, 0, 0},
	{"-\xb5", 5, 0, 0},
	{"\x80", 5, 0, 0},
	{"\xff", 5, 0, 0},
	{"\xff", -1, 0, 0},
	{"\xad" "1", 5, 0, 0},
	/* failure is by length before content, and by content within it */
	{"123x", 3, 0, 0},
	{"12x", -1, 0, 0},
};

TEST(DecimalChecks, AtMostLimitDigitsAndForCheckIntOneLeadingMinus)
{
	for (const CheckCase& c : check_cases) {
		SCOPED_TRACE(std::string("\"") + c.text + "\" limit " +
		    std::to_string(c.limit));
		EXPECT_EQ(check_int(c.text, c.limit), c.as_int);
		EXPECT_EQ(check_digits(c.text, c.limit), c.as_digits);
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

TEST(Strncpytrm, CopiesCutsAndFillsExactlySizeBytes)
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

/* ---- Scrambler ------------------------------------------------------- */

static const int alpha_low = 43;	/* "+" */
static const int alpha_high = 122;	/* "z" */
static const size_t longest = 32000;

static std::string
alphabet_text(std::mt19937& rng, size_t n)
{
	std::uniform_int_distribution<int> pick(alpha_low, alpha_high);
	std::string s(n, '\0');

	for (char& c : s)
		c = (char)pick(rng);
	return s;
}

static bool
in_alphabet(const std::string& s)
{
	for (unsigned char c : s)
		if (c < alpha_low || c > alpha_high)
			return false;
	return true;
}

/* Lengths of random pairs: the boundaries, then short and long ones. */
static std::vector<size_t>
pair_lengths(std::mt19937& rng, size_t count)
{
	std::vector<size_t> n = {1, 2, 3, longest - 1, longest};
	std::uniform_int_distribution<size_t> short_len(1, 64);
	std::uniform_int_distribution<size_t> any_len(1, longest);

	while (n.size() < count)
		n.push_back(n.size() % 2 ? short_len(rng) : any_len(rng));
	return n;
}

/* The texts as the routines leave them, read up to their NUL. */
static void
encode(std::string& a, std::string& b)
{
	kel_encode(&a[0], &b[0]);
	a.resize(strlen(a.c_str()));
	b.resize(strlen(b.c_str()));
}

static void
decode(std::string& a, std::string& b)
{
	kel_decode(&a[0], &b[0]);
	a.resize(strlen(a.c_str()));
	b.resize(strlen(b.c_str()));
}

TEST(Scrambler, RandomAlphabetPairsRoundTrip)
{
	std::mt19937 rng(20261218);
	std::vector<size_t> na = pair_lengths(rng, 60);
	std::vector<size_t> nb = pair_lengths(rng, 60);

	/* The second list is reversed so that short meets long. */
	for (size_t k = 0; k < na.size(); k++) {
		std::string a0 = alphabet_text(rng, na[k]);
		std::string b0 = alphabet_text(rng, nb[nb.size() - 1 - k]);
		std::string a = a0, b = b0;

		SCOPED_TRACE("lengths " + std::to_string(a0.size()) + ", " +
		    std::to_string(b0.size()));
		encode(a, b);
		ASSERT_EQ(a.size(), a0.size());
		ASSERT_EQ(b.size(), b0.size());
		EXPECT_TRUE(in_alphabet(a));
		EXPECT_TRUE(in_alphabet(b));
		decode(a, b);
		EXPECT_EQ(a, a0);
		EXPECT_EQ(b, b0);
	}
}

TEST(Scrambler, DecodeKeepsAnyAlphabetPairInAlphabet)
{
	std::mt19937 rng(4093);
	std::vector<size_t> n = pair_lengths(rng, 20);

	for (size_t k = 0; k < n.size(); k++) {
		std::string a = alphabet_text(rng, n[k]);
		std::string b = alphabet_text(rng, n[n.size() - 1 - k]);
		size_t la = a.size(), lb = b.size();

		SCOPED_TRACE("lengths " + std::to_string(la) + ", " +
		    std::to_string(lb));
		decode(a, b);
		EXPECT_EQ(a.size(), la);
		EXPECT_EQ(b.size(), lb);
		EXPECT_TRUE(in_alphabet(a));
		EXPECT_TRUE(in_alphabet(b));
	}
}

TEST(Scrambler, EveryOneCharacterPairRoundTrips)
{
	for (int x = alpha_low; x <= alpha_high; x++)
		for (int y = alpha_low; y <= alpha_high; y++) {
			std::string a(1, (char)x), b(1, (char)y);

			SCOPED_TRACE(a + " " + b);
			encode(a, b);
			ASSERT_EQ(a.size(), 1u);
			ASSERT_EQ(b.size(), 1u);
			EXPECT_TRUE(in_alphabet(a) && in_alphabet(b));
			decode(a, b);
			EXPECT_EQ(a, std::string(1, (char)x));
			EXPECT_EQ(b, std::string(1, (char)y));
		}
}

/*
 * Each scrambled character depends only on its own value, its position, its
 * text's role and the neighbour value it reads. So a probe text that puts
 * the same character at the same position before the same neighbour, as the
 * next character, must scramble it the same way. This pins which neighbour
 * each character reads: the next plain character, the other text's plain
 * first character for the first text's last one, and the first text's
 * scrambled first character for the second text's last one.
 */
TEST(Scrambler, EachCharacterReadsItsNeighbourInTheRightForm)
{
	std::mt19937 rng(303);
	std::uniform_int_distribution<size_t> len(1, 6);

	for (int k = 0; k < 400; k++) {
		std::string a0 = alphabet_text(rng, len(rng));
		std::string b0 = alphabet_text(rng, len(rng));
		std::string a = a0, b = b0;
		std::string pa = a0 + b0[0], pb = alphabet_text(rng, 1);

		SCOPED_TRACE(a0 + " " + b0);
		encode(a, b);
		/* first text, last character before the plain b0[0] */
		encode(pa, pb);
		EXPECT_EQ(pa.substr(0, a.size()), a);
		/* second text, last character before the scrambled a[0] */
		pa = alphabet_text(rng, 1);
		pb = b0 + a[0];
		encode(pa, pb);
		EXPECT_EQ(pb.substr(0, b.size()), b);
	}
}

/* What decoding after encoding makes of one character. */
static char
lifted(char c)
{
	if (c < alpha_low)
		return (char)(c + 80);
	if (c > alpha_high)
		return (char)(c - 80);
	return c;
}

static std::string
lifted(const std::string& s)
{
	std::string r = s;

	for (char& c : r)
		c = lifted(c);
	return r;
}

struct PairCase {
	const char* first;
	const char* second;
};

/* A pair, and the pair that decoding its scrambled form gives back. */
struct OutsideCase {
	const char* first;
	const char* second;
	const char* first_back;
	const char* second_back;
};

static const OutsideCase outside_cases[] = {
	{" ", "+", "p", "+"},
	{"+", " ", "+", "p"},
	{"\x01", "\x7f", "Q", "/"},
	{"{", "z", "+", "z"},
	{"~", "abc", ".", "abc"},
	{"abc", "*", "abc", "z"},
	{"ab c", "de", "abpc", "de"},
	{" abc", "xyz~", "pabc", "xyz."},
	{"abc ", "{xyz", "abcp", "+xyz"},
	{"*+z{", "{z+*", "z+z+", "+z+z"},
	{" !\"#$%&'()*", "{|}~\x7f", "pqrstuvwxyz", "+,-./"},
	{"\x01\x02\x03", "\x7d\x7e\x7f", "QRS", "-./"},
};

TEST(Scrambler, OutsideCharactersComeBackMovedBy80)
{
	for (const OutsideCase& c : outside_cases) {
		std::string a = c.first, b = c.second;

		SCOPED_TRACE(a + " / " + b);
		encode(a, b);
		ASSERT_EQ(a.size(), strlen(c.first));
		ASSERT_EQ(b.size(), strlen(c.second));
		decode(a, b);
		EXPECT_EQ(a, c.first_back);
		EXPECT_EQ(b, c.second_back);
	}
}

/* Outside characters strewn at random among long alphabet texts. */
TEST(Scrambler, OutsideCharactersLeaveTheirNeighboursAlone)
{
	std::mt19937 rng(1242);
	std::uniform_int_distribution<int> outside(1, 47);
	std::uniform_int_distribution<int> chance(0, 9);
	std::vector<size_t> n = {1, 2, 7, 500, longest};

	for (size_t na : n)
		for (size_t nb : n) {
			std::string a0 = alphabet_text(rng, na);
			std::string b0 = alphabet_text(rng, nb);

			for (std::string* s : {&a0, &b0})
				for (char& c : *s)
					if (chance(rng) == 0) {
						int o = outside(rng);
						c = (char)(o <= 42 ? o : o + 80);
					}
			std::string a = a0, b = b0;

			SCOPED_TRACE("lengths " + std::to_string(na) + ", " +
			    std::to_string(nb));
			encode(a, b);
			ASSERT_EQ(a.size(), na);
			ASSERT_EQ(b.size(), nb);
			decode(a, b);
			EXPECT_EQ(a, lifted(a0));
			EXPECT_EQ(b, lifted(b0));
		}
}

/*
 * An outside character is moved by the same shift as the alphabet character
 * 80 away from it in its place, only without the correction at the low end,
 * and the characters around it scramble as they would around that partner.
 */
TEST(Scrambler, OutsideCharactersAreShiftedByTheSameRule)
{
	std::mt19937 rng(300);
	std::uniform_int_distribution<int> outside(1, 47);
	std::uniform_int_distribution<size_t> len(1, 9);

	for (int k = 0; k < 400; k++) {
		std::string pa = alphabet_text(rng, len(rng));
		std::string pb = alphabet_text(rng, len(rng));
		int o = outside(rng);
		char c = (char)(o <= 42 ? o : o + 80);
		bool in_first = k % 2;
		size_t j = rng() % (in_first ? pa : pb).size();

		/* the same pair with c in place of its partner at j */
		(in_first ? pa : pb)[j] = lifted(c);
		std::string a = pa, b = pb;
		(in_first ? a : b)[j] = c;
		SCOPED_TRACE(a + " / " + b + " at " + std::to_string(j));
		encode(pa, pb);
		encode(a, b);
		std::string& mine = in_first ? a : b;
		std::string& partner = in_first ? pa : pb;
		int shift = ((unsigned char)partner[j] - lifted(c) + 80) % 80;
		int moved = c + shift > alpha_high ? c + shift - 80 : c + shift;

		EXPECT_EQ(mine[j], (char)moved);
		mine[j] = partner[j];
		EXPECT_EQ(a, pa);
		EXPECT_EQ(b, pb);
	}
}

/*
 * A byte above 127 counts as negative, whatever the signedness of char. As
 * a neighbour: "+" followed by byte n gets the shift of the sum 0 + (n - 256),
 * the negated shift of its partner 256 - n, since the remainder takes the
 * sign of the dividend, and "+" moved below the alphabet is stored as
 * computed. As the character moved: it takes the shift without correction,
 * for it stays below 123.
 */
TEST(Scrambler, BytesAbove127CountAsNegative)
{
	char ref[] = "+A", b0[] = "A";

	kel_encode(ref, b0);
	int ref_shift = (unsigned char)ref[0] - alpha_low;

	for (int n = 129; n < 256; n++) {
		char neg[] = {'+', (char)n, '\0'};
		char pos[] = {'+', (char)(256 - n), '\0'};
		char moved[] = {(char)n, 'A', '\0'};
		char b1[] = "A", b2[] = "A", b3[] = "A";

		SCOPED_TRACE("byte " + std::to_string(n));
		kel_encode(neg, b1);
		kel_encode(pos, b2);
		kel_encode(moved, b3);
		int shift = (unsigned char)pos[0] - alpha_low;

		ASSERT_GE(shift, 0);
		ASSERT_LT(shift, 80);
		EXPECT_EQ((unsigned char)neg[0], (unsigned char)(alpha_low - shift));
		EXPECT_EQ((unsigned char)moved[0], (unsigned char)(n + ref_shift));
	}
}

/* Guards the stream constants: a multiplier sharing factors with 80 or an
 * addend that is a multiple of 80 would leave many characters in place or
 * scramble both roles alike. */
TEST(Scrambler, EncodingChangesNearlyEveryCharacter)
{
	std::mt19937 rng(8192);
	std::string t = alphabet_text(rng, 4000);
	std::string a = t, b = t;
	size_t changed_a = 0, changed_b = 0, same_ab = 0;

	encode(a, b);
	for (size_t i = 0; i < t.size(); i++) {
		changed_a += a[i] != t[i];
		changed_b += b[i] != t[i];
		same_ab += a[i] == b[i];
	}
	EXPECT_GT(changed_a, t.size() * 95 / 100);
	EXPECT_GT(changed_b, t.size() * 95 / 100);
	EXPECT_LT(same_ab, t.size() * 5 / 100);
}

/* Pins the stream constants: pairs stored on the appliance must keep
 * decoding, so changing either constant has to fail here. */
TEST(Scrambler, StoredPairKeepsDecoding)
{
	std::string a = "Admin=Pass+word", b = "Kiwi/42?Xy";

	encode(a, b);
	EXPECT_EQ(a, "-FZ@U`1g@o2-1IC");
	EXPECT_EQ(b, "eLoBB00cj^");
	decode(a, b);
	EXPECT_EQ(a, "Admin=Pass+word");
	EXPECT_EQ(b, "Kiwi/42?Xy");
}

static const PairCase empty_cases[] = {
	{"", ""},
	{"", "abc"},
	{"abc", ""},
	{"", "\x01"},
};

/* A pair with an empty text is left as it is, terminators and all, and
 * nothing past either terminator is touched. */
TEST(Scrambler, EmptyTextLeavesPairUnchanged)
{
	static const char mark = 0x5a;

	for (const PairCase& c : empty_cases) {
		std::string a0 = std::string(c.first) + '\0' + std::string(8, mark);
		std::string b0 = std::string(c.second) + '\0' + std::string(8, mark);
		std::string a = a0, b = b0;

		SCOPED_TRACE(std::string("\"") + c.first + "\" / \"" +
		    c.second + "\"");
		kel_encode(&a[0], &b[0]);
		EXPECT_EQ(a, a0);
		EXPECT_EQ(b, b0);
		kel_decode(&a[0], &b[0]);
		EXPECT_EQ(a, a0);
		EXPECT_EQ(b, b0);
	}
}

/*
 * Bytes above 127 and texts long enough for the stream values to wrap lie
 * outside what the scrambler promises to restore, but must still be handled
 * without undefined behaviour and without a write past either text.
 */
TEST(Scrambler, HostileBytesStayInsideTheirTexts)
{
	static const char mark = 0x5a;
	std::mt19937 rng(301);
	std::uniform_int_distribution<int> any(1, 255);
	std::uniform_int_distribution<int> high(128, 255);
	std::vector<size_t> n = {1, 2, 9, longest + 1, 70000};

	for (size_t na : n)
		for (size_t nb : n)
			for (int kind = 0; kind < 3; kind++) {
				std::string a(na, '\0'), b(nb, '\0');

				for (std::string* s : {&a, &b})
					for (char& c : *s)
						c = (char)(kind == 0 ? any(rng) :
						    kind == 1 ? high(rng) :
						    alpha_low + any(rng) % 80);
				a += '\0' + std::string(8, mark);
				b += '\0' + std::string(8, mark);
				SCOPED_TRACE("lengths " + std::to_string(na) + ", " +
				    std::to_string(nb) + " kind " +
				    std::to_string(kind));
				kel_encode(&a[0], &b[0]);
				kel_decode(&a[0], &b[0]);
				kel_decode(&a[0], &b[0]);
				EXPECT_EQ(a.substr(na), '\0' + std::string(8, mark));
				EXPECT_EQ(b.substr(nb), '\0' + std::string(8, mark));
			}
}

/* The text helpers write no log lines. */
TEST(TextHelpers, WriteNoLogLines)
{
	std::string a = "Admin=Pass+word", b = "Kiwi/42?Xy";
	char buf[8];

	ASSERT_GE(create_debug_queue(), 0);
	kel_encode(&a[0], &b[0]);
	kel_decode(&a[0], &b[0]);
	check_int("-12", 2);
	check_digits("x", 2);
	strncpytrm(buf, "abcdefghij", sizeof buf);
	EXPECT_TRUE(take_debug_records().empty());
	remove_debug_queue();
}
