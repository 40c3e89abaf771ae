/*
 * Stand-in for the platform CGI library: reads and decodes the parameters
 * of one CGI/1.1 request. Every byte of the environment and of the body is
 * treated as hostile: sizes are checked before use, reads are bounded and
 * loop over short reads, and nothing is read past what was announced.
 *
 * Sections: reading the raw input; decoding; the public calls.
 */
#include "mirelo_cgi.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

struct CGI_Input {
	CGI_Param* params;  /* count entries, inside this block */
	int count;
	char* text;         /* decoded input, inside this block */
};

/* Handed out when no memory is left, so a caller always gets a handle. */
static CGI_Input empty_input;

/* ---- Reading the raw input ------------------------------------------ */

/* CONTENT_LENGTH as a count of bytes, or -1 when it is missing, not a
 * plain decimal number, or over CGI_INPUT_MAX. */
static long
content_length(void)
{
	const char* s = getenv("CONTENT_LENGTH");
	if (s == NULL || *s == '\0')
		return -1;
	long n = 0;
	for (; *s; s++) {
		if (*s < '0' || *s > '9')
			return -1;
		n = n * 10 + (*s - '0');
		if (n > CGI_INPUT_MAX)
			return -1;
	}
	return n;
}

/* A form body: its media type, parameters after ";" aside. */
static int
is_form_body(void)
{
	static const char form[] = "application/x-www-form-urlencoded";
	const char* type = getenv("CONTENT_TYPE");
	if (type == NULL || strncasecmp(type, form, sizeof form - 1) != 0)
		return 0;
	char after = type[sizeof form - 1];
	return after == '\0' || after == ';' || after == ' ';
}

/* Reads exactly n bytes of the body into buf; 0 on success, -1 when the
 * body ends early or cannot be read. */
static int
read_body(char* buf, long n)
{
	long got = 0;
	while (got < n) {
		ssize_t r = read(STDIN_FILENO, buf + got, (size_t)(n - got));
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0)
			return -1;
		got += r;
	}
	return 0;
}

/* ---- Decoding -------------------------------------------------------- */

static int
hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

/*
 * Decodes s in place: "+" becomes a blank and "%XX" its byte. An escape
 * that is cut short or holds a non-hex digit stays as written, and so does
 * "%00": a decoded NUL would hide the rest of the value from the caller.
 */
static void
url_decode(char* s)
{
	char* out = s;
	for (; *s; s++) {
		if (*s == '+') {
			*out++ = ' ';
			continue;
		}
		if (*s == '%') {
			int hi = hex_value(s[1]);
			int lo = hi < 0 ? -1 : hex_value(s[2]);
			if (lo >= 0 && (hi | lo) != 0) {
				*out++ = (char)(hi * 16 + lo);
				s += 2;
				continue;
			}
		}
		*out++ = *s;
	}
	*out = '\0';
}

/* Splits text, of length n, into name=value pairs at "&" and decodes them.
 * Empty pairs and pairs without a name are skipped; a name without "=" has
 * the empty value. Writes at most n / 2 + 1 entries to params. */
static int
split_pairs(char* text, CGI_Param* params)
{
	int count = 0;
	char* pair = text;
	while (pair != NULL) {
		char* amp = strchr(pair, '&');
		if (amp != NULL)
			*amp++ = '\0';
		char* eq = strchr(pair, '=');
		if (eq != NULL)
			*eq = '\0';
		if (*pair != '\0') {
			url_decode(pair);
			char* value = eq != NULL ? eq + 1 : pair + strlen(pair);
			url_decode(value);
			params[count].name = pair;
			params[count].value = value;
			count++;
		}
		pair = amp;
	}
	return count;
}

/* Builds a handle over n bytes of raw input; src null means the bytes come
 * from standard input. Returns null when out of memory. */
static CGI_Input*
make_input(const char* src, long n)
{
	/* A pair needs at least one byte and one "&", so n / 2 + 1 entries
	 * suffice; n <= CGI_INPUT_MAX keeps the sum far from overflow. */
	size_t entries = (size_t)n / 2 + 1;
	size_t size = sizeof(CGI_Input) + entries * sizeof(CGI_Param) + (size_t)n + 1;
	CGI_Input* in = (CGI_Input*)malloc(size);
	if (in == NULL)
		return NULL;
	in->params = (CGI_Param*)(in + 1);
	in->text = (char*)(in->params + entries);
	if (src != NULL)
		memcpy(in->text, src, (size_t)n);
	else if (read_body(in->text, n) != 0)
		n = 0;
	in->text[n] = '\0';
	/* A NUL inside the body ends the input there. */
	in->count = split_pairs(in->text, in->params);
	return in;
}

/* ---- The public calls ------------------------------------------------ */

CGI_Input*
CGI_Get_Input_URL(void)
{
	const char* method = getenv("REQUEST_METHOD");
	CGI_Input* in = NULL;

	if (method == NULL || strcmp(method, "GET") == 0 || strcmp(method, "HEAD") == 0) {
		const char* query = getenv("QUERY_STRING");
		size_t n = query != NULL ? strnlen(query, CGI_INPUT_MAX + 1) : 0;
		if (n > CGI_INPUT_MAX)
			n = 0;
		in = make_input(n > 0 ? query : "", (long)n);
	} else if (strcmp(method, "POST") == 0) {
		long n = is_form_body() ? content_length() : -1;
		in = n > 0 ? make_input(NULL, n) : make_input("", 0);
	} else {
		in = make_input("", 0);
	}
	return in != NULL ? in : &empty_input;
}

CGI_Param*
CGI_Find_Parameter(CGI_Input* input, const char* name)
{
	for (int i = 0; i < input->count; i++)
		if (strcmp(input->params[i].name, name) == 0)
			return &input->params[i];
	return NULL;
}

void
CGI_Free_Input(CGI_Input* input)
{
	if (input != &empty_input)
		free(input);
}
