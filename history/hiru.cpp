/*
 * hiru: the history request CGI. The web server runs it once per HTTP
 * request; it answers request 1 (FO_REQ_GET_HISTORY) with the device's
 * history log, copied unchanged into the "fo" envelope behind result 0, and
 * every other or malformed request with the envelope and a result code.
 */
#include "utilkel.h"
#include "hiru_codes.h"

#include <mirelo_cgi.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum {
	FO_REQ_GET_HISTORY = 1,
	REQ_MAX_LEN = 9,        /* characters of req */
	DEVICE_ID_MAX_LEN = 239,/* characters of device_id */
	CHUNK = 256,            /* bytes per read of the history log */
	STREAM_BUFFER = 32768,  /* stdio buffer of the log and of stdout */
};

static const char tag[] = "hiru";

/* The history logs, under the build's appliance root (empty on the
 * appliance). */
#define HISTORY_DIR APPLIANCE_ROOT "/hd/data/fo/"

static CGI_Input* input;  /* the parsed request */
static int ret;           /* bytes delivered by the latest read */

/* Holds the history log's path, then serves as the copy buffer. The path
 * is at most 255 characters on the appliance; a test build's prefix adds
 * its own length. */
static char buffer[CHUNK + sizeof APPLIANCE_ROOT - 1];

/* Fixed stdio buffers: a history log streams through them in a few large
 * system calls instead of many page-sized ones, and memory use stays the
 * same whatever the log's size. */
static char log_buffer[STREAM_BUFFER];
static char out_buffer[STREAM_BUFFER];

static void
write_failure(int code)
{
	printf("<fo><ret>%d</ret></fo>", code);
}

static char*
parameter(const char* name)
{
	CGI_Param* p = CGI_Find_Parameter(input, name);
	return p != NULL ? p->value : NULL;
}

/* Opens the history log at path for the copy; null when it cannot be
 * opened. Only a regular file is served, and the open does not wait. */
static FILE*
open_history(const char* path)
{
	int fd = kel_open_regular(path, O_RDONLY, 0, NULL);
	if (fd < 0)
		return NULL;
	FILE* log = fdopen(fd, "r");
	if (log == NULL)
		close(fd);
	return log;
}

/* Request 1: copies the device's history log into the response. */
static void
get_history(void)
{
	try {
		char* device_id = parameter("device_id");
		if (device_id == NULL)
			throw -FO_NO_DEVICE;
		if (strchr(device_id, '/') != NULL || strlen(device_id) > DEVICE_ID_MAX_LEN)
			throw -FO_NO_HISTORY;
		snprintf(buffer, sizeof buffer, HISTORY_DIR "%s.log", device_id);
		FILE* log = open_history(buffer);
		if (log == NULL)
			throw -FO_NO_HISTORY;
		setvbuf(log, log_buffer, _IOFBF, sizeof log_buffer);

		fputs("<fo><ret>0</ret>\n", stdout);
		/* The program has one thread, so the copy skips stdio's
		 * stream locks, which would otherwise cost four atomic
		 * operations per chunk. */
		do {
			ret = (int)fread_unlocked(buffer, 1, CHUNK, log);
			if (ret > 0)
				fwrite_unlocked(buffer, 1, (size_t)ret, stdout);
		} while (ret == CHUNK);
		fclose(log);
		fputs("</fo>", stdout);
		kel_debug_print(tag, "FO_REQ_GET_HISTORY done OK");
	} catch (int e) {
		write_failure(-e);
		kel_debug_print(tag, "FO_REQ_GET_HISTORY error=%d", e);
	}
}

static void
answer(void)
{
	char* req = parameter("req");
	if (req == NULL) {
		write_failure(FO_NO_REQUEST);
		kel_debug_print(tag, "no request id");
		return;
	}
	/* A longer value is not converted; nine digits always fit an int. */
	bool too_long = strlen(req) > REQ_MAX_LEN;
	int n = too_long ? 0 : (int)strtol(req, NULL, 10);
	kel_debug_print(tag, "request %d", n);
	if (too_long || n != FO_REQ_GET_HISTORY) {
		write_failure(FO_BAD_REQUEST);
		kel_debug_print(tag, "request id undefined");
		return;
	}
	get_history();
}

int
main()
{
	/* The server may close the pipe mid-copy; the exit status stays 0. */
	signal(SIGPIPE, SIG_IGN);

	setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
	input = CGI_Get_Input_URL();
	fputs("Content-type: text/xml\r\n\r\n", stdout);
	fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", stdout);
	fflush(stdout);

	answer();

	fflush(stdout);
	CGI_Free_Input(input);
	return 0;
}
