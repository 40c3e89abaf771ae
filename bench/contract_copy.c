/*
 * The fastest plain C copy that keeps hiru.cgi's copy contract: reads of up
 * to 256 bytes into one working buffer, each written out, going on while a
 * read delivered 256, with unlocked stdio over large buffers on the log and
 * on standard output. The request-cost benchmark streams against it.
 */
#include <stdio.h>

#include "hiru_codes.h"

enum {
	CHUNK = 256,           /* bytes per read, as in hiru.cgi */
	STREAM_BUFFER = 131072, /* stdio buffer of the log and of stdout, as large as cat's */
};

int
main(int argc, char** argv)
{
	static char log_buffer[STREAM_BUFFER], out_buffer[STREAM_BUFFER];
	char chunk[CHUNK];
	size_t n;
	FILE* log;

	setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
	fputs("Content-type: text/xml\r\n\r\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", stdout);
	log = argc > 1 ? fopen(argv[1], "r") : NULL;
	if (log == NULL) {
		printf("<fo><ret>%d</ret></fo>", FO_NO_HISTORY);
		return 0;
	}
	setvbuf(log, log_buffer, _IOFBF, sizeof log_buffer);
	fputs("<fo><ret>0</ret>\n", stdout);
	do {
		n = fread_unlocked(chunk, 1, CHUNK, log);
		fwrite_unlocked(chunk, 1, n, stdout);
	} while (n == CHUNK);
	fclose(log);
	fputs("</fo>", stdout);
	return 0;
}
