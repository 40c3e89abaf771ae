/*
 * xmlget: prints the text of one element of an XML file, for the
 * appliance's shell scripts: "xmlget FILE NAME...", the names forming the
 * path from the root element down.
 */
#include "utilkel.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Exit status. */
enum {
	XMLGET_OK = 0,
	XMLGET_NOT_FOUND = 1,  /* the lookup failed, or the element has no text */
	XMLGET_BAD_FILE = 2,   /* the file cannot be read or parsed */
	XMLGET_USAGE = 3,
};

enum {
	PATH_MAX_NAMES = 32,   /* names a path may hold */
};

static const char* const lookup_causes[] = {
	"",
	"no document",                       /* -1 */
	"the root element has another name", /* -2 */
	"an element on the path has no child elements", /* -3 */
	"no such element",                   /* -4 */
};

static const char usage_text[] =
	"usage: xmlget FILE NAME... (1 to 32 names, from the root down)\n"
	"Prints the text of the element at that path of the XML file.\n"
	"Exit status: 0 printed, 1 no such element or no text, 2 the file cannot\n"
	"be read or parsed, 3 usage error.\n";

/* What the reader's parse codes (uXmlReadCode, -1 to -15) mean. */
static const char* const parse_causes[] = {
	"",
	"no \"<\" after an opening tag",                      /* -1 */
	"\"<![CDATA[\" without \"]]>\"",                       /* -2 */
	"no \"<\" after \"]]>\"",                              /* -3 */
	"no closing tag after a CDATA section",               /* -4 */
	"the tag after a CDATA section closes another element", /* -5 */
	"an opening tag has no \">\"",                        /* -6 */
	"no memory for an element",                           /* -7 */
	"an element is not closed",                           /* -8 */
	"a closing tag has no \">\"",                         /* -9 */
	"a closing tag names another element (so it goes for a tag with "
	"attributes, a comment or a self-closing tag, whose whole text is "
	"taken for a name)",                                  /* -10 */
	"no \"<\" in the text",                               /* -11 */
	"\"<?\" without \"?>\"",                               /* -12 */
	"no root element after the declarations",             /* -13 */
	"the root element's tag has no \">\"",                /* -14 */
	"no memory for the root element",                     /* -15 */
};

/*
 * The reader's code for a text that does not parse, found along its own
 * steps: the declarations and processing instructions ahead of the root,
 * the root's opening tag, then the root's content through uXmlReadNode.
 * The reader logs the code but returns only null, and its interface stays
 * as it is.
 */
static int
parse_code(char* text)
{
	char* lt = strchr(text, '<');
	if (lt == NULL)
		return UXML_NO_TAG;
	while (lt[1] == '?') {
		char* end = strstr(lt + 2, "?>");
		if (end == NULL)
			return UXML_PI_OPEN;
		lt = strchr(end + 2, '<');
		if (lt == NULL)
			return UXML_NO_ROOT;
	}
	char* gt = strchr(lt + 1, '>');
	if (gt == NULL)
		return UXML_ROOT_OPEN;
	*gt = '\0';
	uXmlNode root = {lt + 1, NULL, NULL, NULL, NULL};
	char* cursor = gt + 1;
	int code = uXmlReadNode(&root, cursor);
	uXmlFree(root.child);
	return code;
}

/* Says why path gave no tree: what the file is, or where it fails to
 * parse with the reader's code and its meaning. */
static void
explain_bad_file(const char* path)
{
	struct stat st;
	fprintf(stderr, "xmlget: %s: ", path);
	if (stat(path, &st) != 0) {
		fprintf(stderr, "%s\n", errno == ENOENT ? "no such file" : strerror(errno));
		return;
	}
	if (S_ISDIR(st.st_mode)) {
		fputs("a folder, not a file\n", stderr);
		return;
	}
	if (!S_ISREG(st.st_mode)) {
		fputs("not a regular file (a pipe or a device has no length to read)\n", stderr);
		return;
	}
	if (st.st_size == 0) {
		fputs("the file is empty\n", stderr);
		return;
	}
	/* Opened as the reader opens it: a lease holder does not hold it up. */
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	FILE* f = fd >= 0 ? fdopen(fd, "r") : NULL;
	if (f == NULL) {
		if (fd >= 0)
			close(fd);
		fprintf(stderr, "%s\n", strerror(errno));
		return;
	}
	char* text = (char*)calloc((size_t)st.st_size + 1, 1);
	size_t got = text != NULL ? fread(text, 1, (size_t)st.st_size, f) : 0;
	fclose(f);
	int code = got == (size_t)st.st_size ? parse_code(text) : UXML_OK;
	free(text);
	if (code < 0 && code >= -(int)(sizeof parse_causes / sizeof *parse_causes - 1))
		fprintf(stderr, "does not parse: %s (code %d)\n", parse_causes[-code], code);
	else
		fputs("cannot be read whole or parsed now (see the debug log)\n", stderr);
}

static void
print_path(char** names, int count)
{
	for (int i = 0; i < count; i++)
		fprintf(stderr, "%s%s", i ? "/" : "", names[i]);
}

/* Looks the path up in root; the unused names stay null and end it. */
static int
print_text(uXmlNode* root, char** names, int count)
{
	char* path[PATH_MAX_NAMES + 1] = {};
	for (int i = 0; i < count; i++)
		path[i] = names[i];
	char* text;
	int code = uXmlGetStr(root, text, path[0], path[1], path[2], path[3],
			      path[4], path[5], path[6], path[7], path[8], path[9],
			      path[10], path[11], path[12], path[13], path[14],
			      path[15], path[16], path[17], path[18], path[19],
			      path[20], path[21], path[22], path[23], path[24],
			      path[25], path[26], path[27], path[28], path[29],
			      path[30], path[31], (char*)NULL);
	if (code == 0 && text != NULL) {
		puts(text);
		return XMLGET_OK;
	}
	fputs("xmlget: ", stderr);
	print_path(names, count);
	if (code != 0)
		fprintf(stderr, ": %s (code %d)\n", lookup_causes[-code], code);
	else
		fputs(": the element has child elements, no text\n", stderr);
	return XMLGET_NOT_FOUND;
}

int
main(int argc, char** argv)
{
	static_assert(PATH_MAX_NAMES == 32, "print_text passes 32 names, usage_text says so");
	if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
		fputs(usage_text, stdout);
		return XMLGET_OK;
	}
	if (argc < 3 || argc - 2 > PATH_MAX_NAMES) {
		if (argc < 3)
			fprintf(stderr, "xmlget: %s\n", argc < 2 ? "no FILE and no NAME"
							       : "no NAME after the FILE");
		else
			fprintf(stderr, "xmlget: %d names, at most %d\n", argc - 2, PATH_MAX_NAMES);
		fprintf(stderr, "usage: xmlget FILE NAME... (1 to %d names, from the root down)\n",
			PATH_MAX_NAMES);
		return XMLGET_USAGE;
	}
	uXmlNode* root = uXmlOpen(argv[1]);
	if (root == NULL) {
		explain_bad_file(argv[1]);
		return XMLGET_BAD_FILE;
	}
	int status = print_text(root, argv + 2, argc - 2);
	uXmlClose(root);
	return status;
}
