/*
 * XML reader under failing allocations: the N-th call to malloc made by
 * the module fails, for every N along a parse, a load and a copy; each
 * failure gives its code and log line and leaves nothing behind (a leak
 * fails under AddressSanitizer). Linked with --wrap=malloc.
 */
#include "utilkel.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

extern "C" void* __real_malloc(size_t size);

static long fail_after = -1;       /* calls that succeed before one fails; -1: none fails */
static std::vector<size_t> sizes;  /* sizes asked for while recording */
static bool recording;

extern "C" void*
__wrap_malloc(size_t size)
{
	if (recording)
		sizes.push_back(size);
	if (fail_after == 0) {
		fail_after = -1;
		return NULL;
	}
	if (fail_after > 0)
		fail_after--;
	return __real_malloc(size);
}

class UXmlFault : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_GE(create_debug_queue(), 0); }
	void TearDown() override
	{
		fail_after = -1;
		remove_debug_queue();
	}
};

static const char doc[] = "<a><b>1</b><c><d><![CDATA[x]]></d></c><e></e></a>";
static const int doc_nodes = 5;

TEST_F(UXmlFault, ParserReleasesOnEveryAllocation)
{
	for (int n = 0; n <= doc_nodes; n++) {
		SCOPED_TRACE(n);
		char text[sizeof doc];
		memcpy(text, doc, sizeof doc);
		fail_after = n;
		uXmlNode* root = uXmlParser(text);
		fail_after = -1;
		std::vector<std::string> log = take_debug_messages();
		if (n == doc_nodes) {
			ASSERT_NE(root, nullptr);
			EXPECT_TRUE(log.empty());
			uXmlClose(root);
			continue;
		}
		EXPECT_EQ(root, nullptr);
		int code = n == 0 ? UXML_NO_MEMORY_ROOT : UXML_NO_MEMORY_CHILD;
		EXPECT_EQ(log, std::vector<std::string>{"uXmlParser error=" + std::to_string(code)});
	}
}

TEST_F(UXmlFault, OpenReleasesOnEveryAllocation)
{
	char tmpl[] = "/tmp/uxml-fault.XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	std::string path = std::string(tmpl) + "/doc.xml";
	write_file(path, doc);
	/* The block, then one node per element. */
	for (int n = 0; n <= doc_nodes + 1; n++) {
		SCOPED_TRACE(n);
		fail_after = n;
		uXmlNode* root = uXmlOpen(path.c_str());
		fail_after = -1;
		std::vector<std::string> log = take_debug_messages();
		if (n == doc_nodes + 1) {
			ASSERT_NE(root, nullptr);
			uXmlClose(root);
			continue;
		}
		EXPECT_EQ(root, nullptr);
		std::vector<std::string> expected;
		if (n == 0) {
			expected.push_back("uXmlOpen " + path + " error=-17");
		} else {
			int code = n == 1 ? UXML_NO_MEMORY_ROOT : UXML_NO_MEMORY_CHILD;
			expected.push_back("uXmlParser error=" + std::to_string(code));
			expected.push_back("uXmlOpen " + path + " error=-19");
		}
		EXPECT_EQ(log, expected);
	}
	unlink(path.c_str());
	rmdir(tmpl);
}

TEST_F(UXmlFault, DupStrAllocatesWhatTheCopyNeeds)
{
	char text[] = "<a><b>abcde</b></a>";
	uXmlNode* root = uXmlParser(text);
	ASSERT_NE(root, nullptr);

	static const struct {
		int length;
		size_t block;
	} cases[] = {{1, 1}, {3, 3}, {5, 5}, {6, 6}, {7, 6}, {1000, 6}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.length);
		char* copy = nullptr;
		sizes.clear();
		recording = true;
		int code = uXmlDupStr(root, copy, c.length, "a", "b", nullptr);
		recording = false;
		ASSERT_EQ(code, 0);
		EXPECT_EQ(sizes, std::vector<size_t>{c.block});
		EXPECT_EQ(strlen(copy), c.block - 1);
		free(copy);
	}

	static char untouched[] = "untouched";
	char* copy = untouched;
	fail_after = 0;
	EXPECT_EQ(uXmlDupStr(root, copy, 10, "a", "b", nullptr), UXML_NO_MEMORY_COPY);
	EXPECT_EQ(copy, untouched);

	/* The other lookups allocate nothing. */
	sizes.clear();
	recording = true;
	char* t;
	int number;
	char dest[8];
	uXmlGetStr(root, t, "a", "b", nullptr);
	uXmlGetInt(root, number, "a", "b", nullptr);
	uXmlCpyStr(root, dest, sizeof dest, "a", "b", nullptr);
	recording = false;
	EXPECT_TRUE(sizes.empty());
	uXmlClose(root);
	EXPECT_TRUE(take_debug_messages().empty());
}
