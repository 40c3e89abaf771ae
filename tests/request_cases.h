/*
 * hiru.cgi's requests and what it answers to each, shared by the test that
 * runs the program itself and the one that runs it under the web server:
 * one table of requests with their result codes and debug lines, the
 * history log that the served ones copy, and the envelope of a result.
 */
#ifndef TEST_REQUEST_CASES_H
#define TEST_REQUEST_CASES_H

#include "hiru_codes.h"

#include <string>
#include <vector>

struct RequestCase {
	const char* name;
	std::string query;                  /* of a GET */
	int code;                           /* FO_OK: case_log is served */
	std::vector<std::string> messages;  /* debug lines, in order */
};

/* The device whose history log the served cases read, and that log. */
extern const char case_device[];
extern const char case_log[];

/* Every case: served ones first, then each failure, ordinary to hostile. */
const std::vector<RequestCase>& request_cases();

/* The envelope after the XML declaration: result 0 and log, or the code
 * alone. */
std::string envelope(int code, const std::string& log = "");

/* The envelope that a case is answered with. */
std::string envelope_of(const RequestCase& c);

/* The debug lines of a served request 1. */
std::vector<std::string> served_lines();

#endif
