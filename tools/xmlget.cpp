/*
 * xmlget: prints the text of one element of an XML file, for the
 * appliance's shell scripts: "xmlget FILE NAME...", the names forming the
 * path from the root element down.
 */
#include "utilkel.h"

#include <stdio.h>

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
	static_assert(PATH_MAX_NAMES == 32, "print_text passes 32 names");
	if (argc < 3 || argc - 2 > PATH_MAX_NAMES) {
		fprintf(stderr, "usage: xmlget FILE NAME... (1 to %d names, from the root down)\n",
			PATH_MAX_NAMES);
		return XMLGET_USAGE;
	}
	uXmlNode* root = uXmlOpen(argv[1]);
	if (root == NULL) {
		fprintf(stderr, "xmlget: %s: cannot read or parse the file\n", argv[1]);
		return XMLGET_BAD_FILE;
	}
	int status = print_text(root, argv + 2, argc - 2);
	uXmlClose(root);
	return status;
}
