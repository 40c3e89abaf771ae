/*
 * Text helpers: decimal-text checks and the bounded copy that always leaves
 * its target terminated.
 */
#include "utilkel.h"

#include <string.h>

static int
is_digit(char c)
{
	return c >= '0' && c <= '9';
}

int
check_digits(const char* text, int limit)
{
	/* The limit is compared as unsigned: a negative one sets no bound. */
	if (strlen(text) > (unsigned)limit)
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
