/*
 * The escaping of a record's text into one printed line: no byte of a
 * sender's text can end the line, forge the next one or reach a terminal
 * as a command, and valid UTF-8 text stays as it is.
 */
#include "collector.h"

/* The length of the valid UTF-8 sequence that s[0..n) begins with, 0 when
 * it begins none (RFC 3629: no overlong form, no surrogate, nothing past
 * U+10FFFF). s[0] is 128 or more. */
static size_t
utf8_length(const unsigned char* s, size_t n)
{
	unsigned char c = s[0], low = 0x80, high = 0xbf;
	size_t len;
	if (c >= 0xc2 && c <= 0xdf)
		len = 2;
	else if (c >= 0xe0 && c <= 0xef)
		len = 3;
	else if (c >= 0xf0 && c <= 0xf4)
		len = 4;
	else
		return 0;
	/* The second byte's range rules out the overlong forms (after E0
	 * and F0), the surrogates (after ED) and the code points past
	 * U+10FFFF (after F4). */
	if (c == 0xe0)
		low = 0xa0;
	else if (c == 0xed)
		high = 0x9f;
	else if (c == 0xf0)
		low = 0x90;
	else if (c == 0xf4)
		high = 0x8f;
	if (n < len || s[1] < low || s[1] > high)
		return 0;
	for (size_t k = 2; k < len; k++)
		if ((s[k] & 0xc0) != 0x80)
			return 0;
	return len;
}

/* Whether byte c of text is printed as it is, given the bytes after it:
 * printable ASCII but the backslash, tab, and valid UTF-8 but the C1
 * controls (U+0080-U+009F, C2 80 to C2 9F), which a terminal obeys. Sets
 * *len to the bytes that go together. */
static bool
printable(const unsigned char* s, size_t n, size_t* len)
{
	*len = 1;
	if (s[0] < 0x80)
		return (s[0] >= 32 && s[0] != 127 && s[0] != '\\') || s[0] == '\t';
	*len = utf8_length(s, n);
	if (*len == 0 || (s[0] == 0xc2 && s[1] < 0xa0)) {
		*len = 1;
		return false;
	}
	return true;
}

/* Copies text[0..n) to line, escaping every byte not printable: \n, \r and
 * \\ for those, \xHH for the others. Returns the length written, at most
 * 4 * n. */
size_t
escape(const char* text, size_t n, char* line)
{
	static const char hex[] = "0123456789abcdef";
	const unsigned char* s = (const unsigned char*)text;
	size_t k = 0;
	for (size_t i = 0, len; i < n; i += len) {
		unsigned char c = s[i];
		if (printable(s + i, n - i, &len)) {
			for (size_t j = 0; j < len; j++)
				line[k++] = (char)s[i + j];
		} else if (c == '\\' || c == '\n' || c == '\r') {
			line[k++] = '\\';
			line[k++] = c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
		} else {
			line[k++] = '\\';
			line[k++] = 'x';
			line[k++] = hex[c >> 4];
			line[k++] = hex[c & 15];
		}
	}
	return k;
}
