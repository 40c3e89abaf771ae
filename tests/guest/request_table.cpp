/*
 * The request table of tests/request_cases.cpp for a shell script: the
 * full-system run (run-guest.sh) asks the booted appliance each query and
 * lays out the history log that the served ones copy.
 *   request_table queries   each case's query, one a line
 *   request_table device    the device whose log is served
 *   request_table log       that log's bytes
 */
#include "request_cases.h"

#include <cstdio>
#include <cstring>

int
main(int argc, char** argv)
{
	const char* what = argc == 2 ? argv[1] : "";
	if (strcmp(what, "queries") == 0) {
		for (const RequestCase& c : request_cases())
			printf("%s\n", c.query.c_str());
	} else if (strcmp(what, "device") == 0) {
		printf("%s\n", case_device);
	} else if (strcmp(what, "log") == 0) {
		fputs(case_log, stdout);
	} else {
		fprintf(stderr, "usage: request_table queries|device|log\n");
		return 2;
	}
	return fflush(stdout) == 0 ? 0 : 1;
}
