/*
 * Fuzz target of the XML reader: parses arbitrary bytes, checks the
 * tree's invariants, runs the lookups along the first children and
 * releases the tree. Built with clang -fsanitize=fuzzer (run-fuzz.sh).
 */
#include "utilkel.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

static void
require(bool ok)
{
	if (!ok)
		abort();
}

static bool
inside(const char* p, const char* text, size_t size)
{
	return p >= text && p <= text + size;
}

/* Checks every node without recursion; returns the count of nodes. */
static size_t
check_tree(uXmlNode* root, const char* text, size_t size)
{
	require(root->next == NULL);
	size_t count = 0;
	std::vector<uXmlNode*> todo{root};
	while (!todo.empty()) {
		uXmlNode* n = todo.back();
		todo.pop_back();
		count++;
		require(inside(n->name, text, size) && strchr(n->name, '>') == NULL);
		require((n->value == NULL) == (n->child != NULL));
		require(n->value == NULL || inside(n->value, text, size));
		require(n->buffer == NULL);
		for (uXmlNode* c = n->child; c != NULL; c = c->next)
			todo.push_back(c);
	}
	return count;
}

/* Looks up the path of first children down to depth levels, with every
 * lookup; each must agree with the tree. */
static void
check_lookups(uXmlNode* root, int depth, int length)
{
	const char* path[4] = {NULL, NULL, NULL, NULL};
	uXmlNode* n = root;
	for (int i = 0; i < depth && n != NULL; i++) {
		path[i] = n->name;
		if (i + 1 < depth)
			n = n->child;
	}
	if (n == NULL)
		return;
	char* text = NULL;
	require(uXmlGetStr(root, text, path[0], path[1], path[2], path[3], NULL) == 0);
	require(text == n->value);

	int number = 0;
	int code = uXmlGetInt(root, number, path[0], path[1], path[2], path[3], NULL);
	require(code == 0 || code == UXML_BAD_INT || code == UXML_NO_TEXT);

	char* copy = NULL;
	code = uXmlDupStr(root, copy, length, path[0], path[1], path[2], path[3], NULL);
	require(code == 0 || code == UXML_NO_TEXT || code == UXML_BAD_LENGTH);
	if (code == 0) {
		require(strlen(copy) < (size_t)length && strncmp(copy, n->value, strlen(copy)) == 0);
		free(copy);
	}

	char dest[16];
	code = uXmlCpyStr(root, dest, length % 17, path[0], path[1], path[2], path[3], NULL);
	require(code != 0 || dest[length % 17 - 1] == '\0');
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	/* The first byte picks the lookup's depth and length. */
	int depth = data[0] % 4 + 1;
	int length = data[0] / 4 - 8;
	data++;
	size--;

	/* A block of exactly the text and its zero byte: a read past it is
	 * caught. */
	char* text = (char*)malloc(size + 1);
	memcpy(text, data, size);
	text[size] = '\0';
	size_t marks = 0;
	for (size_t i = 0; i < size && data[i] != 0; i++)
		marks += data[i] == '<';

	uXmlNode* root = NULL;
	int code = uXmlParse(text, &root);
	require(code <= UXML_OK && code >= UXML_NO_MEMORY_ROOT);
	require((code == UXML_OK) == (root != NULL));
	if (root != NULL) {
		require(check_tree(root, text, size) <= marks);
		check_lookups(root, depth, length);
		uXmlClose(root);
	}
	free(text);
	return 0;
}
