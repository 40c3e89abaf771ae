/*
 * Text helpers: decimal-text checks, the bounded copy that always leaves
 * its target terminated, and the scrambler that changes a pair of texts
 * together in place and restores them.
 */
#include "utilkel.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/*
 * Scrambler alphabet and stream constants. Pairs scrambled with one pair of
 * constants are only restored with the same pair: changing them makes every
 * stored pair unreadable. Both constants stay below 65536, so that stream
 * values of texts up to 32,000 characters fit a signed 32-bit integer.
 */
enum {
	SCRAMBLE_LOW = 43,		/* "+", lowest alphabet character */
	SCRAMBLE_HIGH = 122,		/* "z", highest alphabet character */
	SCRAMBLE_SPAN = 80,		/* number of alphabet characters */
	SCRAMBLE_MULTIPLIER = 40503,	/* enters every stream value */
	SCRAMBLE_ADDEND = 24571,	/* enters the second text's values only */
};

static int
is_digit(char c)
{
	return c >= '0' && c <= '9';
}

int
check_digits(const char* text, int limit)
{
	/* A negative limit, read as unsigned, exceeds any length: no bound. */
	if (limit >= 0 && strlen(text) > (size_t)limit)
		return 0;
	for (; *text; text++)
		if (!is_digit(*text))
			return 0;
	return 1;
}

int
check_int(const char* text, int limit)
{
	if (*text == '-')
		text++;
	return check_digits(text, limit);
}

char*
strncpytrm(char* target, const char* source, unsigned size)
{
	/* A zero size leaves no room even for the NUL: write nothing. */
	if (size == 0)
		return target;
	target[size - 1] = '\0';
	strncpy(target, source, size - 1);
	return target;
}

/* A byte as a signed 8-bit value, whatever the signedness of char. */
static int
char_value(unsigned char byte)
{
	return byte > 127 ? byte - 256 : byte;
}

/*
 * Shift of the character at position pos whose neighbour is the byte
 * neighbour: the remainder by 80, with the sign of the dividend, of the
 * signed 32-bit stream value (pos + neighbour) * multiplier + addend.
 * The sum is taken modulo 2^32 in unsigned arithmetic, which gives the
 * two's complement wrap without signed overflow.
 */
static int
stream_shift(size_t pos, unsigned char neighbour, uint32_t addend)
{
	uint32_t v;
	int32_t s;

	v = ((uint32_t)pos + (uint32_t)char_value(neighbour)) *
	    (uint32_t)SCRAMBLE_MULTIPLIER + addend;
	s = v <= INT32_MAX ? (int32_t)v : -(int32_t)~v - 1;
	return s % SCRAMBLE_SPAN;
}

/*
 * Moves one character by the shift of its position and neighbour: forward
 * when scrambling, backward when restoring. Only the high end is corrected.
 */
static void
move_char(unsigned char* c, size_t pos, unsigned char neighbour,
    uint32_t addend, int restore)
{
	int shift = stream_shift(pos, neighbour, addend);
	int v = char_value(*c) + (restore ? SCRAMBLE_SPAN - shift : shift);

	if (v > SCRAMBLE_HIGH)
		v -= SCRAMBLE_SPAN;
	*c = (unsigned char)v;
}

/*
 * Scrambles one text of length n front to back, each character with its
 * next, still plain, neighbour; the last one with the other text's first
 * character as it stands now.
 */
static void
scramble_text(unsigned char* t, size_t n, const unsigned char* other,
    uint32_t addend)
{
	size_t i;

	for (i = 0; i + 1 < n; i++)
		move_char(t + i, i, t[i + 1], addend, 0);
	move_char(t + n - 1, n - 1, *other, addend, 0);
}

/*
 * Restores one text of length n back to front: the last character with the
 * other text's first character as it stands now, then each character with
 * its next, already restored, neighbour.
 */
static void
restore_text(unsigned char* t, size_t n, const unsigned char* other,
    uint32_t addend)
{
	size_t i;

	move_char(t + n - 1, n - 1, *other, addend, 1);
	for (i = n - 1; i-- > 0;)
		move_char(t + i, i, t[i + 1], addend, 1);
}

void
kel_encode(char* first, char* second)
{
	unsigned char* a = (unsigned char*)first;
	unsigned char* b = (unsigned char*)second;

	/* An empty text leaves the pair as it is. */
	if (*a == '\0' || *b == '\0')
		return;
	scramble_text(a, strlen(first), b, 0);
	scramble_text(b, strlen(second), a, SCRAMBLE_ADDEND);
}

void
kel_decode(char* first, char* second)
{
	unsigned char* a = (unsigned char*)first;
	unsigned char* b = (unsigned char*)second;

	/* An empty text leaves the pair as it is. */
	if (*a == '\0' || *b == '\0')
		return;
	restore_text(b, strlen(second), a, SCRAMBLE_ADDEND);
	restore_text(a, strlen(first), b, 0);
}
