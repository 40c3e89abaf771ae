/*
 * The cheapest CGI that gives hiru.cgi's success response: a plain C
 * program that copies the file named by its argument into the envelope.
 * The request-cost benchmark measures hiru.cgi against it.
 */
#include "hiru_codes.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void
put(const char* text)
{
	if (write(1, text, strlen(text)) < 0)
		_exit(1);
}

int
main(int argc, char** argv)
{
	static char buf[65536];
	ssize_t n;
	int fd;

	put("Content-type: text/xml\r\n\r\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
	fd = argc > 1 ? open(argv[1], O_RDONLY) : -1;
	if (fd < 0) {
		snprintf(buf, sizeof buf, "<fo><ret>%d</ret></fo>", FO_NO_HISTORY);
		put(buf);
		return 0;
	}
	snprintf(buf, sizeof buf, "<fo><ret>%d</ret>\n", FO_OK);
	put(buf);
	while ((n = read(fd, buf, sizeof buf)) > 0)
		if (write(1, buf, (size_t)n) != n)
			return 1;
	close(fd);
	put("</fo>");
	return 0;
}
