/*
 * XML reader: parses a document in place into a tree of uXmlNode, loads a
 * document from a file, releases trees, and answers lookups by a path of
 * element names. Sections: reading elements; parsing and loading;
 * releasing; path lookups.
 */
#include "utilkel.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char log_tag[] = UTILKEL_LOG_TAG;
static const char cdata_open[] = "<![CDATA[";

enum {
	CDATA_OPEN_LEN = sizeof cdata_open - 1,
	INT_DIGITS = 10,  /* digits that uXmlGetInt takes */
};

/* ---- Reading elements ------------------------------------------------ */

/* The four blanks that trimming removes; vertical tab and form feed are
 * text. */
static inline int
is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/*
 * Scanning. The element reader knows where the document ends (its first
 * zero byte, found once), so it reads eight bytes at a time without ever
 * passing that end, and finds the byte it seeks without a branch per
 * byte: most runs between markup are short (a name, a number, an indent),
 * and a loop that stops at an unpredictable byte costs more than the bytes.
 * A longer run is left to the C library's vector search.
 */
enum {
	SHORT_WORDS = 2,  /* words read here before memchr takes over */
};

static const uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;

/* The bytes of w equal to c8's byte, as the high bit of each; exact, with
 * no carry from one byte into the next. */
static inline uint64_t
bytes_equal(uint64_t w, uint64_t c8)
{
	uint64_t v = w ^ c8;
	return ~(((v & low7) + low7) | v | low7);
}

/* The offset of the first byte in memory order whose high bit m holds. */
static inline int
first_byte(uint64_t m)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	return __builtin_clzll(m) / 8;
#else
	return __builtin_ctzll(m) / 8;
#endif
}

/* The first c from p on, or null at end. */
static inline char*
scan_to(char* p, char* end, char c)
{
	/* Markup often follows markup at once: a guess the branch predictor
	 * can confirm ahead of the word arithmetic. */
	if (p < end && *p == c)
		return p;
	const uint64_t c8 = 0x0101010101010101ULL * (unsigned char)c;
	for (int i = 0; i < SHORT_WORDS && end - p >= 8; i++, p += 8) {
		uint64_t w;
		memcpy(&w, p, sizeof w);
		uint64_t m = bytes_equal(w, c8);
		if (m != 0)
			return p + first_byte(m);
	}
	return (char*)memchr(p, c, (size_t)(end - p));
}

/* A node named name, every other field null; null without memory. */
static uXmlNode*
new_node(char* name)
{
	uXmlNode* n = (uXmlNode*)malloc(sizeof *n);
	if (n == NULL)
		return NULL;
	n->name = name;
	n->value = NULL;
	n->buffer = NULL;
	n->child = NULL;
	n->next = NULL;
	return n;
}

/*
 * Reads the closing tag at lt ("</") of node and ends its name with a zero
 * byte. The name is matched while the ">" is sought, which also gives the
 * name's length. On success *end is just past the tag and *name_len is
 * the length of the node's name.
 */
static int
read_closing_tag(uXmlNode* node, char* lt, char* doc_end, char** end, size_t* name_len)
{
	char* c = lt + 2;
	const char* n = node->name;
	while (*n != '\0' && *c == *n) {
		c++;
		n++;
	}
	if (*n == '\0' && *c == '>') {
		*c = '\0';
		*name_len = (size_t)(n - node->name);
		*end = c + 1;
		return UXML_OK;
	}
	char* gt = scan_to(c, doc_end, '>');
	if (gt == NULL)
		return UXML_CLOSE_OPEN;
	*gt = '\0';
	return UXML_MISMATCH;
}

/* Makes the bytes from start to lt, the "<" of the closing tag, the value
 * of node: trailing blanks become zero bytes, leading ones are skipped. */
static void
set_text(uXmlNode* node, char* start, char* lt)
{
	*lt = '\0';
	char* q = lt - 1;
	while (q > start && is_blank(*q))
		*q-- = '\0';
	while (is_blank(*start))
		start++;
	node->value = start;
}

/* Reads a CDATA section at lt and the closing tag after it: the content,
 * untrimmed, becomes the value of node. *end is then just past the tag. */
static int
read_cdata(uXmlNode* node, char* lt, char** end)
{
	char* content = lt + CDATA_OPEN_LEN;
	char* stop = strstr(content, "]]>");
	if (stop == NULL)
		return UXML_CDATA_OPEN;
	*stop = '\0';
	char* close = strchr(stop + 3, '<');
	if (close == NULL)
		return UXML_CDATA_NO_TAG;
	if (close[1] != '/')
		return UXML_CDATA_NO_CLOSE;
	char* gt = strchr(close + 2, '>');
	if (gt == NULL)
		return UXML_CDATA_NO_CLOSE;
	*gt = '\0';
	if (strcmp(close + 2, node->name) != 0)
		return UXML_CDATA_MISMATCH;
	node->value = content;
	*end = gt + 1;
	return UXML_OK;
}

/*
 * Gives back the next fields of the open elements from cur up to, not
 * including, top: while an element is being read its next field holds its
 * parent (see uXmlReadNode), and must be null again before the tree is
 * released.
 */
static void
unlink_open(uXmlNode* cur, uXmlNode* top)
{
	while (cur != top) {
		uXmlNode* parent = cur->next;
		cur->next = NULL;
		cur = parent;
	}
}

/*
 * Opens the child whose opening tag begins at lt ("<"): ends its name with
 * a zero byte, links it after *last (or as the first child of *cur) with
 * its parent in its next field, and makes it the element being read, with
 * no child read yet. *p is then just past the tag.
 */
static int
open_child(uXmlNode** cur, uXmlNode** last, char* lt, char* doc_end, char** p)
{
	char* gt = scan_to(lt + 1, doc_end, '>');
	if (gt == NULL)
		return UXML_TAG_OPEN;
	*gt = '\0';
	uXmlNode* child = new_node(lt + 1);
	if (child == NULL)
		return UXML_NO_MEMORY_CHILD;
	if (*last != NULL)
		(*last)->next = child;
	else
		(*cur)->child = child;
	child->next = *cur;
	*cur = child;
	*last = NULL;
	*p = gt + 1;
	return UXML_OK;
}

/*
 * Reads the content of node and its closing tag: see utilkel.h.
 *
 * The walk is iterative, so that nesting depth never reaches the machine
 * stack. The element being read is cur; last is the last child it has
 * read (null before the first), so appending costs O(1). An open element
 * is always the last child of its parent, so its next field is free until
 * it closes: it holds the parent meanwhile, and is set back to null when
 * the element closes or the read fails. A child's text begins just past
 * its name's zero byte, node's own at the cursor given.
 */
int
uXmlReadNode(uXmlNode* node, char*& cursor)
{
	uXmlNode* cur = node;
	uXmlNode* last = NULL;
	char* p = cursor;
	char* end = cursor + strlen(cursor);  /* zero bytes written stay behind p */
	int fresh = 1;  /* no markup read yet inside cur */
	int code;
	for (;;) {
		char* lt = scan_to(p, end, '<');
		if (lt == NULL) {
			code = fresh ? UXML_NO_MARKUP : UXML_UNCLOSED;
			break;
		}
		if (lt[1] == '/') {
			size_t name_len;
			if ((code = read_closing_tag(cur, lt, end, &p, &name_len)) != UXML_OK)
				break;
			if (fresh)
				set_text(cur, cur == node ? cursor : cur->name + name_len + 1, lt);
		} else if (fresh && lt[1] == '!' && strncmp(lt, cdata_open, CDATA_OPEN_LEN) == 0) {
			if ((code = read_cdata(cur, lt, &p)) != UXML_OK)
				break;
		} else {
			if ((code = open_child(&cur, &last, lt, end, &p)) != UXML_OK)
				break;
			fresh = 1;
			continue;
		}
		/* cur is complete: back to its parent, or done. */
		if (cur == node) {
			cursor = p;
			return UXML_OK;
		}
		last = cur;
		cur = cur->next;
		last->next = NULL;
		fresh = 0;
	}
	unlink_open(cur, node);
	cursor = p;
	return code;
}

/* ---- Parsing and loading --------------------------------------------- */

/* Finds *root, the "<" of the root tag, past any declarations and
 * processing instructions ahead of it. Returns 0 or a code from -11 to
 * -13; a null text has no "<". */
static int
find_root_tag(char* text, char** root)
{
	char* lt = text != NULL ? strchr(text, '<') : NULL;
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
	*root = lt;
	return UXML_OK;
}

int
uXmlParse(char* text, uXmlNode** root_out)
{
	uXmlNode* root = NULL;
	try {
		char* lt;
		int code = find_root_tag(text, &lt);
		if (code != UXML_OK)
			throw code;
		char* gt = strchr(lt + 1, '>');
		if (gt == NULL)
			throw (int)UXML_ROOT_OPEN;
		*gt = '\0';
		root = new_node(lt + 1);
		if (root == NULL)
			throw (int)UXML_NO_MEMORY_ROOT;
		char* cursor = gt + 1;
		code = uXmlReadNode(root, cursor);
		if (code != UXML_OK)
			throw code;
		*root_out = root;
		return UXML_OK;
	} catch (int code) {
		uXmlClose(root);
		return code;
	}
}

uXmlNode*
uXmlParser(char* text)
{
	uXmlNode* root;
	int code = uXmlParse(text, &root);
	if (code != UXML_OK) {
		kel_debug_print(log_tag, "uXmlParser error=%d", code);
		return NULL;
	}
	return root;
}

/* Reads exactly length bytes of fd into block; false when the file ends
 * sooner or a read fails. */
static bool
read_whole(int fd, char* block, size_t length)
{
	size_t done = 0;
	while (done < length) {
		ssize_t n = read(fd, block + done, length - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += (size_t)n;
	}
	return true;
}

uXmlNode*
uXmlOpen(const char* path)
{
	int fd = -1;
	char* block = NULL;
	try {
		struct stat st;
		fd = path != NULL ? kel_open_regular(path, O_RDONLY, 0, &st) : KEL_OPEN_FAILED;
		if (fd == KEL_OPEN_FAILED)
			throw (int)UXML_NO_FILE;
		/* Only a regular file has a length to read. */
		if (fd == KEL_NOT_REGULAR)
			throw (int)UXML_SHORT_READ;
		if ((uintmax_t)st.st_size >= SIZE_MAX)
			throw (int)UXML_NO_MEMORY_TEXT;
		size_t length = (size_t)st.st_size;
		block = (char*)malloc(length + 1);
		if (block == NULL)
			throw (int)UXML_NO_MEMORY_TEXT;
		/* The length found, whole: an empty file, or one that
		 * yields less, does not read whole. */
		if (length == 0 || !read_whole(fd, block, length))
			throw (int)UXML_SHORT_READ;
		block[length] = '\0';
		close(fd);
		fd = -1;
		uXmlNode* root = uXmlParser(block);
		if (root == NULL)
			throw (int)UXML_BAD_FILE;
		root->buffer = block;
		return root;
	} catch (int code) {
		if (fd >= 0)
			close(fd);
		free(block);
		kel_debug_print(log_tag, "uXmlOpen %s error=%d", path != NULL ? path : "(null)", code);
		return NULL;
	}
}

/* ---- Releasing ------------------------------------------------------- */

/*
 * Releases without recursion, in time linear in the nodes. A node without
 * children is freed and the walk goes on to its next sibling; one without
 * siblings is freed and the walk goes down to its first child. A node with
 * both is rotated behind its first child, which takes its place: each
 * rotation puts one node on the chain being walked for good, so there are
 * fewer rotations than nodes.
 */
void
uXmlFree(uXmlNode* node)
{
	while (node != NULL) {
		uXmlNode* first = node->child;
		uXmlNode* next = node->next;
		if (first != NULL && next != NULL) {
			node->child = first->next;
			first->next = node;
			node = first;
			continue;
		}
		if (node->buffer != NULL)
			free(node->buffer);
		free(node);
		node = first != NULL ? first : next;
	}
}

void
uXmlClose(uXmlNode* root)
{
	uXmlFree(root);
}

/* ---- Path lookups ---------------------------------------------------- */

/* The first node of the list at n named name, or null. */
static uXmlNode*
find_sibling(uXmlNode* n, const char* name)
{
	while (n != NULL && strcmp(n->name, name) != 0)
		n = n->next;
	return n;
}

int
uXmlGet(uXmlNode* start, char*& text, va_list path)
{
	if (start == NULL)
		return UXML_NO_START;
	const char* name = va_arg(path, const char*);
	if (name == NULL || strcmp(name, start->name) != 0)
		return UXML_BAD_FIRST;
	uXmlNode* n = start;
	while ((name = va_arg(path, const char*)) != NULL) {
		if (n->child == NULL)
			return UXML_NO_CHILDREN;
		n = find_sibling(n->child, name);
		if (n == NULL)
			return UXML_NOT_FOUND;
	}
	text = n->value;
	return UXML_OK;
}

/*
 * The variadic lookups start their list after a reference parameter in
 * two cases. The standard leaves va_start after a reference undefined;
 * GCC and Clang place the list by the function's own signature, which is
 * what the interface relies on.
 */
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

int
uXmlGetStr(uXmlNode* start, char*& text, ...)
{
	va_list path;
	va_start(path, text);
	int code = uXmlGet(start, text, path);
	va_end(path);
	return code;
}

/* The text at the path in start, which must be a text: codes -1 to -4,
 * and -6 for an element with child elements. */
static int
get_text(uXmlNode* start, char*& text, va_list path)
{
	char* t = NULL;
	int code = uXmlGet(start, t, path);
	if (code != UXML_OK)
		return code;
	if (t == NULL)
		return UXML_NO_TEXT;
	text = t;
	return UXML_OK;
}

int
uXmlGetInt(uXmlNode* start, int& number, ...)
{
	va_list path;
	char* text;
	va_start(path, number);
	int code = get_text(start, text, path);
	va_end(path);
	if (code != UXML_OK)
		return code;
	if (!check_int(text, INT_DIGITS))
		return UXML_BAD_INT;
	/* Ten digits always fit a long long; clamp to the 32-bit range. */
	long long v = strtoll(text, NULL, 10);
	if (v > INT32_MAX)
		v = INT32_MAX;
	else if (v < INT32_MIN)
		v = INT32_MIN;
	number = (int)v;
	return UXML_OK;
}

#ifdef __clang__
#pragma clang diagnostic pop
#endif

/* The text for a bounded copy: the codes of get_text, then -7 for a
 * length below 1. */
static int
get_text_to_copy(uXmlNode* start, char*& text, int length, va_list path)
{
	int code = get_text(start, text, path);
	if (code == UXML_OK && length < 1)
		code = UXML_BAD_LENGTH;
	return code;
}

int
uXmlDupStr(uXmlNode* start, char*& copy, int length, ...)
{
	va_list path;
	char* text;
	va_start(path, length);
	int code = get_text_to_copy(start, text, length, path);
	va_end(path);
	if (code != UXML_OK)
		return code;
	size_t n = strnlen(text, (size_t)length - 1);
	char* block = (char*)malloc(n + 1);
	if (block == NULL)
		return UXML_NO_MEMORY_COPY;
	memcpy(block, text, n);
	block[n] = '\0';
	copy = block;
	return UXML_OK;
}

int
uXmlCpyStr(uXmlNode* start, char* dest, int length, ...)
{
	va_list path;
	char* text;
	va_start(path, length);
	int code = get_text_to_copy(start, text, length, path);
	va_end(path);
	if (code != UXML_OK)
		return code;
	strncpytrm(dest, text, (unsigned)length);
	return UXML_OK;
}
