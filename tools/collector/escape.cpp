/*
 * The escaping of a record's text into one printed line: no byte of a
 * sender's text can end the line, forge the next one or reach a terminal
 * as a command.
 */
#include "collector.h"

/* Copies text[0..n) to line with every byte below 32 but tab, byte 127 and
 * the backslash escaped. Returns the length written, at most 4 * n. */
size_t
escape(const char* text, size_t n, char* line)
{
	static const char hex[] = "0123456789abcdef";
	size_t k = 0;
	for (size_t i = 0; i < n; i++) {
		unsigned char c = (unsigned char)text[i];
		if ((c >= 32 && c != 127 && c != '\\') || c == '\t') {
			line[k++] = (char)c;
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
