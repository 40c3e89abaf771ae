/*
 * xmlget: prints the text of one element of an XML file, for the
 * appliance's shell scripts: "xmlget FILE NAME...", the names forming the
 * path from the root element down.
 */
#include "utilkel.h"

#include <errno.h>
#include <getopt.h>
#include <stdint.h>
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
	XMLGET_NO_OUTPUT = 4,  /* standard output cannot be written */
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

#define USAGE_LINE "usage: xmlget [--] FILE NAME... (1 to 32 names, from the root down)\n"

static const char usage_text[] =
	USAGE_LINE
	"Prints the text of the element at that path of the XML file. A FILE that\n"
	"starts with \"-\" goes after \"--\".\n"
	"Exit status: 0 printed, 1 no such element or no text, 2 the file cannot\n"
	"be read or parsed, 3 usage error, 4 the output cannot be written.\n";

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

/* Says why path gives no text to parse. */
static void
say_bad_file(const char* path, const char* why)
{
	fprintf(stderr, "xmlget: %s: %s\n", path, why);
}

/*
 * Reads the whole file at path into a new block, ended by a zero byte, or
 * says why it cannot: what the file is, or the error.
 */
static char*
read_document(const char* path)
{
	struct stat st;
	int fd = kel_open_regular(path, O_RDONLY, 0, &st);
	if (fd == KEL_OPEN_FAILED) {
		say_bad_file(path, errno == ENOENT ? "no such file" : strerror(errno));
		return NULL;
	}
	if (fd == KEL_NOT_REGULAR) {
		say_bad_file(path, S_ISDIR(st.st_mode) ? "a folder, not a file"
			     : "not a regular file (a pipe or a device has no length to read)");
		return NULL;
	}
	const char* why = NULL;
	char* text = NULL;
	FILE* f = fdopen(fd, "r");
	if (f == NULL)
		why = strerror(errno);
	else if (st.st_size == 0)
		why = "the file is empty";
	else if ((uintmax_t)st.st_size >= SIZE_MAX ||
		 (text = (char*)malloc((size_t)st.st_size + 1)) == NULL)
		why = "no memory for the file's text";
	else if (fread(text, 1, (size_t)st.st_size, f) != (size_t)st.st_size)
		why = "cannot be read whole";
	else
		text[st.st_size] = '\0';
	if (f != NULL)
		fclose(f);
	else
		close(fd);
	if (why == NULL)
		return text;
	free(text);
	say_bad_file(path, why);
	return NULL;
}

/* The tree of the document at path, or null after saying why there is
 * none: the file, or where the text fails to parse. *text is the
 * document's text, which the tree points into. */
static uXmlNode*
load(const char* path, char** text)
{
	*text = read_document(path);
	if (*text == NULL)
		return NULL;
	uXmlNode* root = NULL;
	int code = uXmlParse(*text, &root);
	if (code != UXML_OK) {
		fprintf(stderr, "xmlget: %s: does not parse: %s (code %d)\n", path,
			parse_causes[-code], code);
		free(*text);
		*text = NULL;
	}
	return root;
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

/*
 * Reads the options ahead of FILE: 0 and *first, the index of FILE; 1 for
 * --help or -h; or -1 after saying what is wrong. The names after FILE are
 * never options.
 */
static int
parse_options(int argc, char** argv, int* first)
{
	static const struct option longs[] = {
		{"help", no_argument, NULL, 'h'},
		{NULL, 0, NULL, 0},
	};
	opterr = 0;
	int c;
	while ((c = getopt_long(argc, argv, "+h", longs, NULL)) != -1) {
		if (c == 'h')
			return 1;
		/* An unknown long option leaves optopt 0 and has been taken
		 * whole; "--help=..." is the one known option given a value. */
		if (optopt == 0)
			fprintf(stderr, "xmlget: unknown option %s\n", argv[optind - 1]);
		else if (optopt == 'h')
			fputs("xmlget: option --help takes no value\n", stderr);
		else
			fprintf(stderr, "xmlget: unknown option -%c\n", optopt);
		return -1;
	}
	int operands = argc - optind;
	if (operands < 2 || operands - 1 > PATH_MAX_NAMES) {
		if (operands < 2)
			fprintf(stderr, "xmlget: %s\n", operands < 1 ? "no FILE and no NAME"
								  : "no NAME after the FILE");
		else
			fprintf(stderr, "xmlget: %d names, at most %d\n", operands - 1,
				PATH_MAX_NAMES);
		return -1;
	}
	*first = optind;
	return 0;
}

/* Whatever was printed has reached standard output, or it is said why
 * not (a full disk, a closed descriptor). */
static int
output_written(void)
{
	if (fflush(stdout) == 0 && !ferror(stdout))
		return 1;
	fprintf(stderr, "xmlget: cannot write the output: %s\n", strerror(errno));
	return 0;
}

int
main(int argc, char** argv)
{
	static_assert(PATH_MAX_NAMES == 32, "print_text passes 32 names, USAGE_LINE says so");
	int first;
	int parsed = parse_options(argc, argv, &first);
	if (parsed != 0) {
		fputs(parsed > 0 ? usage_text : USAGE_LINE, parsed > 0 ? stdout : stderr);
		if (parsed < 0)
			return XMLGET_USAGE;
		return output_written() ? XMLGET_OK : XMLGET_NO_OUTPUT;
	}
	char* text;
	uXmlNode* root = load(argv[first], &text);
	if (root == NULL)
		return XMLGET_BAD_FILE;
	int status = print_text(root, argv + first + 1, argc - first - 1);
	uXmlClose(root);
	free(text);
	if (!output_written())
		return XMLGET_NO_OUTPUT;
	return status;
}
