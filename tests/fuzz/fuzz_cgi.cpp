/*
 * Fuzz target of the CGI stand-in: the first byte picks GET or POST and a
 * CONTENT_LENGTH that is true, short, long or garbage; the rest is the
 * query string or the body. Every lookup must give a terminated value.
 */
#include "mirelo_cgi.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

static void
set_stdin(const uint8_t* data, size_t size)
{
	int fd = memfd_create("body", 0);
	if (fd < 0)
		abort();
	if (write(fd, data, size) != (ssize_t)size || lseek(fd, 0, SEEK_SET) != 0)
		abort();
	dup2(fd, 0);
	close(fd);
}

static std::string
announced_length(uint8_t mode, size_t size)
{
	switch (mode >> 1 & 3) {
	case 0: return std::to_string(size);
	case 1: return std::to_string(size + 7);
	case 2: return std::to_string(size / 2);
	default: return "-1x";
	}
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	uint8_t mode = data[0];
	data++, size--;
	if (mode & 1) {
		setenv("REQUEST_METHOD", "POST", 1);
		setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
		setenv("CONTENT_LENGTH", announced_length(mode, size).c_str(), 1);
		set_stdin(data, size);
	} else {
		setenv("REQUEST_METHOD", "GET", 1);
		setenv("QUERY_STRING", std::string((const char*)data, size).c_str(), 1);
	}
	CGI_Input* in = CGI_Get_Input_URL();
	for (const char* name : {"req", "device_id", "", "%"}) {
		CGI_Param* p = CGI_Find_Parameter(in, name);
		if (p != NULL && strlen(p->value) > size)
			abort();
	}
	CGI_Free_Input(in);
	return 0;
}
