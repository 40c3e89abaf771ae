/*
 * Request parameters of a CGI/1.1 request: our stand-in for the platform's
 * CGI library, with the same three calls. GET and HEAD (and a run by hand,
 * without REQUEST_METHOD) read QUERY_STRING; POST reads a form-encoded body
 * of CONTENT_LENGTH bytes from standard input. Input is bounded by
 * CGI_INPUT_MAX; a request over it, or one that cannot be read as
 * announced, carries no parameters.
 */
#ifndef MIRELO_CGI_H
#define MIRELO_CGI_H

#define CGI_INPUT_MAX 65536 /* bytes of query string or body */

/* One parameter; name and value are decoded and NUL-terminated. */
struct CGI_Param {
	char* name;   /* owned by the handle's block */
	char* value;  /* owned by the handle's block */
};

/* The parsed request; opaque to callers. */
struct CGI_Input;

/* Parses the request of this process. Always returns a handle, which
 * CGI_Free_Input releases. */
CGI_Input* CGI_Get_Input_URL(void);

/* The first parameter called name, or null when the request has none. The
 * entry lives as long as the handle. */
CGI_Param* CGI_Find_Parameter(CGI_Input* input, const char* name);

/* Releases the handle and every entry it gave out. Accepts null. */
void CGI_Free_Input(CGI_Input* input);

#endif
