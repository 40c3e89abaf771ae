/*
 * utilkel: the utility module that every program of the appliance links.
 * Sections: debug log; text helpers; XML reader.
 * Results follow one rule: 0 for success, a negative code for failure,
 * unless a function says otherwise.
 */
#ifndef UTILKEL_H
#define UTILKEL_H

#include <stdarg.h>

/* ---- Debug log ------------------------------------------------------- */

/*
 * Sends one time-stamped line to the debug queue (key 303), or, when no
 * queue can be opened and the debug marker exists, appends it to the
 * fallback file of this process and thread. Never waits, never throws.
 * Returns 0 when sent, -1 when the send was refused or nothing could take
 * the line; on the fallback path 0 when the file cannot be opened and else
 * the result of closing the file.
 */
int kel_debug_print(const char* tag, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

/* ---- Text helpers ---------------------------------------------------- */

/* 1 if text is at most one leading "-" and at most limit decimal digits
 * (a negative limit sets no bound), else 0. */
int check_int(const char* text, int limit);

/* 1 if text is at most limit decimal digits, else 0. */
int check_digits(const char* text, int limit);

/* Copies at most size - 1 bytes of source into target and fills the rest
 * of its size bytes with NUL, so target is always terminated. size >= 1.
 * Returns target. */
char* strncpytrm(char* target, const char* source, unsigned size);

/* ---- XML reader ------------------------------------------------------ */

/*
 * One element of a document parsed in place. name and value point into the
 * document text and live as long as it does; a node owns its child list
 * and the siblings that follow it. Every node is a heap block of its own.
 */
struct uXmlNode {
	char* name;       /* whole text of the opening tag; not owned */
	char* value;      /* trimmed text or CDATA content, null when the
			   * element has child elements; not owned */
	char* buffer;     /* document text, owned; set on the root of a tree
			   * from uXmlOpen only */
	uXmlNode* child;  /* first child element, owned */
	uXmlNode* next;   /* next sibling, owned; null on a root */
};

/* Codes of the reader: uXmlReadNode returns -1 to -10; uXmlParser logs
 * -1 to -15 and uXmlOpen -16 to -19 ("../util/utilkel"). */
enum uXmlReadCode {
	UXML_OK = 0,
	UXML_NO_MARKUP = -1,      /* no "<" after an opening tag */
	UXML_CDATA_OPEN = -2,     /* "<![CDATA[" without "]]>" */
	UXML_CDATA_NO_TAG = -3,   /* no "<" after "]]>" */
	UXML_CDATA_NO_CLOSE = -4, /* after "]]>" no "</" closing tag with ">" */
	UXML_CDATA_MISMATCH = -5, /* the tag closing a CDATA names another */
	UXML_TAG_OPEN = -6,       /* a child's opening tag has no ">" */
	UXML_NO_MEMORY_CHILD = -7,/* no memory for a child node */
	UXML_UNCLOSED = -8,       /* no "<" after a child element */
	UXML_CLOSE_OPEN = -9,     /* a closing tag has no ">" */
	UXML_MISMATCH = -10,      /* a closing tag names another element */
	UXML_NO_TAG = -11,        /* no "<" in the text */
	UXML_PI_OPEN = -12,       /* "<?" without "?>" */
	UXML_NO_ROOT = -13,       /* no "<" after a "?>" */
	UXML_ROOT_OPEN = -14,     /* the root tag has no ">" */
	UXML_NO_MEMORY_ROOT = -15,/* no memory for the root node */
	UXML_NO_FILE = -16,       /* the file cannot be opened for reading */
	UXML_NO_MEMORY_TEXT = -17,/* no memory for the file text */
	UXML_SHORT_READ = -18,    /* the file did not read whole as one item:
				   * empty, shrunk, or without a length
				   * (a pipe, a device) */
	UXML_BAD_FILE = -19,      /* the file text does not parse */
};

/* Codes of the path lookups. */
enum uXmlGetCode {
	UXML_NO_START = -1,       /* the start node is null */
	UXML_BAD_FIRST = -2,      /* first name null or not the start node's */
	UXML_NO_CHILDREN = -3,    /* the path goes on below a childless element */
	UXML_NOT_FOUND = -4,      /* no child bears the next name */
	UXML_BAD_INT = -5,        /* uXmlGetInt: not "-" and up to 10 digits */
	UXML_NO_MEMORY_COPY = -5, /* uXmlDupStr: no memory for the copy */
	UXML_NO_TEXT = -6,        /* uXmlGetInt, uXmlDupStr, uXmlCpyStr: the
				   * element has child elements, so no text */
	UXML_BAD_LENGTH = -7,     /* uXmlDupStr, uXmlCpyStr: length below 1 */
};

/*
 * Reads the file at path and parses it. Returns the root, which owns the
 * file text (its buffer); release it with uXmlClose. Returns null on
 * failure and logs "uXmlOpen <path> error=<code>", code -16 to -19 (on -19
 * after the parser's own line). Only a regular file has a length to read:
 * a pipe, a device or a folder gives -18, as an empty file does; a null
 * path gives -16.
 */
uXmlNode* uXmlOpen(const char* path);

/*
 * Parses text in place: writes zero bytes into it and returns a tree whose
 * names and texts point into it. The text stays the caller's and must
 * outlive the tree; release the tree with uXmlClose. Returns null on
 * failure and logs "uXmlParser error=<code>", code -1 to -15 (-11 for a
 * null text). Any depth and any number of siblings; the machine stack does
 * not grow with either.
 */
uXmlNode* uXmlParser(char* text);

/*
 * Reads the content and the closing tag of node, whose opening tag ends
 * just before cursor, building its subtree. Returns 0 with cursor just
 * past the closing tag, or a code from -1 to -10; on failure the nodes
 * linked so far hang below node, to be released with it. Logs nothing.
 */
int uXmlReadNode(uXmlNode* node, char*& cursor);

/* Releases node (null: nothing), everything below it and every sibling
 * that follows it, with the buffer of each. Logs nothing. */
void uXmlFree(uXmlNode* node);

/* Releases a tree from uXmlOpen or uXmlParser (null: nothing) and the
 * file text it owns; never a text passed to uXmlParser. */
void uXmlClose(uXmlNode* root);

/*
 * Path lookups. The path is a list of names ended by a null pointer: the
 * first names the start node itself, each further one the first child of
 * that name. Every lookup returns 0 or a code of uXmlGetCode, writes its
 * out-parameter or destination only on 0, and logs nothing.
 */

/* text = the element's value: the tree's own text, or null for an element
 * with child elements (result 0 all the same). Codes -1 to -4. */
int uXmlGet(uXmlNode* start, char*& text, va_list path);
int uXmlGetStr(uXmlNode* start, char*& text, ...);

/* number = the element's text read in base 10, clamped to the 32-bit
 * range; an empty text or a lone "-" gives 0. Codes -1 to -6. */
int uXmlGetInt(uXmlNode* start, int& number, ...);

/* copy = a new block (the caller frees it with free) holding the text cut
 * to at most length - 1 characters, no larger than the text needs.
 * Codes -1 to -7. */
int uXmlDupStr(uXmlNode* start, char*& copy, int length, ...);

/* Writes exactly length bytes into dest: the text cut to at most
 * length - 1 characters, then zero bytes. Codes -1 to -4, -6, -7. */
int uXmlCpyStr(uXmlNode* start, char* dest, int length, ...);

#endif
