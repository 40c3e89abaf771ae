/*
 * XML reader: parsing texts into trees, the failure codes and their log
 * lines, loading files, releasing trees of any shape, and the path
 * lookups with their codes and untouched out-parameters.
 */
#include "utilkel.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

/* A text in a heap block of exactly its length and the zero byte, so that
 * a read past the end is caught under AddressSanitizer. */
struct Text {
	char* bytes;
	explicit Text(const std::string& s)
	{
		bytes = (char*)malloc(s.size() + 1);
		memcpy(bytes, s.data(), s.size());
		bytes[s.size()] = '\0';
	}
	~Text() { free(bytes); }
};

/* The tree as text: name="value" for a text element, name(children) for
 * one with child elements; siblings separated by a space. */
static std::string
dump(const uXmlNode* n)
{
	std::string s;
	for (; n != nullptr; n = n->next) {
		if (!s.empty())
			s += ' ';
		s += n->name;
		if (n->value != nullptr)
			s += "=\"" + std::string(n->value) + "\"";
		else
			s += "(" + dump(n->child) + ")";
	}
	return s;
}

/* Every test collects the reader's log lines in a debug queue of its own
 * namespace. */
class UXml : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_GE(create_debug_queue(), 0); }
	void TearDown() override { remove_debug_queue(); }
};

using UXmlParse = UXml;

/* text does not parse: no tree, and the parser's one log line names code. */
static void
expect_parse_fails(const std::string& text, int code)
{
	Text t(text);
	uXmlNode* root = uXmlParser(t.bytes);
	EXPECT_EQ(root, nullptr);
	uXmlClose(root);
	EXPECT_EQ(take_debug_messages(),
		  std::vector<std::string>{"uXmlParser error=" + std::to_string(code)});
}

struct ParseCase {
	const char* label;
	std::string text;
	int code;          /* 0: parses */
	const char* tree;  /* dump of the tree when it parses */
};

static const ParseCase parse_cases[] = {
	/* ordinary */
	{"text", "<a>x</a>", 0, "a=\"x\""},
	{"children", "<a><b>1</b><c>2</c></a>", 0, "a(b=\"1\" c=\"2\")"},
	{"indented", "<a>\n  <b>1</b>\n  <c><d>x</d></c>\n</a>\n", 0, "a(b=\"1\" c(d=\"x\"))"},
	{"declarations", "<?xml version=\"1.0\"?>\n<?style href=\"s\"?>\n<a>x</a>", 0, "a=\"x\""},
	{"bytes before root", "junk > <a>x</a>", 0, "a=\"x\""},
	{"same names nested", "<a><a><a>x</a></a></a>", 0, "a(a(a=\"x\"))"},
	{"same names siblings", "<a><b></b><b>2</b></a>", 0, "a(b=\"\" b=\"2\")"},
	/* trimming */
	{"blanks trimmed", "<a>\r\n\t x  y \t\r\n</a>", 0, "a=\"x  y\""},
	{"vt and ff kept", "<a>\v x \f</a>", 0, "a=\"\v x \f\""},
	{"empty", "<a></a>", 0, "a=\"\""},
	{"only blanks", "<a> \n\t\r </a>", 0, "a=\"\""},
	{"one blank", "<a> </a>", 0, "a=\"\""},
	{"one character", "<a>x</a>", 0, "a=\"x\""},
	/* CDATA */
	{"cdata", "<a><![CDATA[ <x> & ]]]></a>", 0, "a=\" <x> & ]\""},
	{"cdata empty", "<a><![CDATA[]]></a>", 0, "a=\"\""},
	{"cdata around text dropped", "<a>pre<![CDATA[in]]>post</a>", 0, "a=\"in\""},
	{"cdata in child", "<a><b><![CDATA[x]]></b></a>", 0, "a(b=\"x\")"},
	/* what the reader does not know */
	{"attributes whole name", "<a k=\"1\">x</a k=\"1\">", 0, "a k=\"1\"=\"x\""},
	{"blank in tag", "<a >x</a >", 0, "a =\"x\""},
	{"mixed content", "<a>t1<b>1</b>t2</a>", 0, "a(b=\"1\")"},
	{"entities kept", "<a>&amp; &lt;</a>", 0, "a=\"&amp; &lt;\""},
	{"gt in text", "<a>x > y</a>", 0, "a=\"x > y\""},
	{"after root ignored", "<a>x</a><unbalanced <<", 0, "a=\"x\""},
	{"zero byte ends text", std::string("<a>x</a>\0<", 10), 0, "a=\"x\""},
	/* failures of the parser */
	{"empty text", "", UXML_NO_TAG, nullptr},
	{"no markup", "plain text >", UXML_NO_TAG, nullptr},
	{"declaration only", "<?xml version=\"1.0\"?>\n", UXML_NO_ROOT, nullptr},
	{"declaration open", "<?xml version=\"1.0\"", UXML_PI_OPEN, nullptr},
	{"declaration bare", "<?>", UXML_PI_OPEN, nullptr},
	{"root tag open", "<a", UXML_ROOT_OPEN, nullptr},
	/* failures of the element reader */
	{"no content", "<a>", UXML_NO_MARKUP, nullptr},
	{"text unclosed", "<a>text", UXML_NO_MARKUP, nullptr},
	{"zero byte inside", std::string("<a>x\0</a>", 9), UXML_NO_MARKUP, nullptr},
	{"cdata open", "<a><![CDATA[x]]", UXML_CDATA_OPEN, nullptr},
	{"cdata no tag", "<a><![CDATA[x]]> ", UXML_CDATA_NO_TAG, nullptr},
	{"cdata then child", "<a><![CDATA[x]]><b>1</b></a>", UXML_CDATA_NO_CLOSE, nullptr},
	{"cdata close open", "<a><![CDATA[x]]></a", UXML_CDATA_NO_CLOSE, nullptr},
	{"cdata mismatch", "<a><![CDATA[x]]></b>", UXML_CDATA_MISMATCH, nullptr},
	{"cdata attributes", "<a k=\"1\"><![CDATA[x]]></a>", UXML_CDATA_MISMATCH, nullptr},
	{"child tag open", "<a><b", UXML_TAG_OPEN, nullptr},
	{"never closed after child", "<a><b>1</b>", UXML_UNCLOSED, nullptr},
	{"closing tag open", "<a></a", UXML_CLOSE_OPEN, nullptr},
	{"mismatch", "<a></b>", UXML_MISMATCH, nullptr},
	{"mismatch shorter", "<ab></a>", UXML_MISMATCH, nullptr},
	{"mismatch longer", "<a></ab>", UXML_MISMATCH, nullptr},
	{"mismatch after child", "<a><b>1</b></c>", UXML_MISMATCH, nullptr},
	{"attributes plain close", "<a k=\"1\">x</a>", UXML_MISMATCH, nullptr},
	{"self-closing", "<a><b/></a>", UXML_MISMATCH, nullptr},
	{"comment inside", "<a><!-- c --><b>1</b></a>", UXML_MISMATCH, nullptr},
	{"cdata after child", "<a><b>1</b><![CDATA[x]]></a>", UXML_MISMATCH, nullptr},
	{"comment ahead", "<!-- c --><a>x</a>", UXML_UNCLOSED, nullptr},
	{"doctype ahead", "<!DOCTYPE a>\n<a>x</a>\n", UXML_UNCLOSED, nullptr},
};

TEST_F(UXmlParse, TextsGiveTreesOrCodes)
{
	for (const ParseCase& c : parse_cases) {
		SCOPED_TRACE(c.label);
		if (c.code != 0) {
			expect_parse_fails(c.text, c.code);
			continue;
		}
		Text t(c.text);
		uXmlNode* root = uXmlParser(t.bytes);
		ASSERT_NE(root, nullptr);
		EXPECT_EQ(dump(root), c.tree);
		EXPECT_EQ(root->buffer, nullptr);
		EXPECT_TRUE(take_debug_messages().empty());
		uXmlClose(root);
	}
}

/* The same without a log line: uXmlParse gives the tree or the code
 * itself, and leaves *root as it was on failure. */
TEST_F(UXmlParse, ParseGivesTheCodeWithoutLogging)
{
	uXmlNode before = {};
	for (const ParseCase& c : parse_cases) {
		SCOPED_TRACE(c.label);
		Text t(c.text);
		uXmlNode* root = &before;
		EXPECT_EQ(uXmlParse(t.bytes, &root), c.code);
		if (c.code != 0) {
			EXPECT_EQ(root, &before);
			continue;
		}
		EXPECT_EQ(dump(root), c.tree);
		uXmlClose(root);
	}
	uXmlNode* root = &before;
	EXPECT_EQ(uXmlParse(nullptr, &root), UXML_NO_TAG);
	EXPECT_EQ(root, &before);
	EXPECT_TRUE(take_debug_messages().empty());
}

TEST_F(UXmlParse, NullTextOrPathFails)
{
	EXPECT_EQ(uXmlParser(nullptr), nullptr);
	EXPECT_EQ(uXmlOpen(nullptr), nullptr);
	EXPECT_EQ(take_debug_messages(),
		  (std::vector<std::string>{"uXmlParser error=-11", "uXmlOpen (null) error=-16"}));
}

/* Every truncation of a few constructs, each ending exactly at the end of
 * its block. */
TEST_F(UXmlParse, TruncationsFailWithTheirCodes)
{
	static const struct {
		const char* text;
		int code;
	} cases[] = {
		{"<", UXML_ROOT_OPEN},
		{"<a>", UXML_NO_MARKUP},
		{"<a><", UXML_TAG_OPEN},
		{"<a><b", UXML_TAG_OPEN},
		{"<a><b>", UXML_NO_MARKUP},
		{"<a><b>x", UXML_NO_MARKUP},
		{"<a><b>x<", UXML_TAG_OPEN},
		{"<a><b>x</", UXML_CLOSE_OPEN},
		{"<a><b>x</b", UXML_CLOSE_OPEN},
		{"<a><b>x</b>", UXML_UNCLOSED},
		{"<a><b>x</b><", UXML_TAG_OPEN},
		{"<a><b>x</b></", UXML_CLOSE_OPEN},
		{"<a><b>x</b></a", UXML_CLOSE_OPEN},
		{"<a><![CDATA", UXML_TAG_OPEN},
		{"<a><![CDATA[", UXML_CDATA_OPEN},
		{"<a><![CDATA[x]", UXML_CDATA_OPEN},
		{"<a><![CDATA[x]]", UXML_CDATA_OPEN},
		{"<a><![CDATA[x]]>", UXML_CDATA_NO_TAG},
		{"<a><![CDATA[x]]><", UXML_CDATA_NO_CLOSE},
		{"<a><![CDATA[x]]></", UXML_CDATA_NO_CLOSE},
		{"<a><![CDATA[x]]></a", UXML_CDATA_NO_CLOSE},
		{"<?", UXML_PI_OPEN},
		{"<?x", UXML_PI_OPEN},
		{"<?x?", UXML_PI_OPEN},
		{"<?x?>", UXML_NO_ROOT},
		{"<?x?><", UXML_ROOT_OPEN},
		{"<?x?><a", UXML_ROOT_OPEN},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		expect_parse_fails(c.text, c.code);
	}
}

/* Texts, names and gaps of every length around the reader's word-wise
 * scan (eight bytes, two words, then the C library), ending well inside
 * or exactly at the end of their block. */
TEST_F(UXmlParse, RunsOfEveryLengthParse)
{
	for (size_t n = 0; n <= 40; n++) {
		SCOPED_TRACE(n);
		std::string run(n, 'x');
		std::string name = "n" + run;
		std::string gap(n, ' ');
		Text t("<a>" + gap + "<" + name + ">" + run + "</" + name + ">" + gap + "</a>");
		uXmlNode* root = uXmlParser(t.bytes);
		ASSERT_NE(root, nullptr);
		EXPECT_EQ(dump(root), "a(" + name + "=\"" + run + "\")");
		uXmlClose(root);

		static const struct {
			const char* tail;
			int code;
		} cut[] = {{"", UXML_NO_MARKUP}, {"<", UXML_TAG_OPEN}, {"</", UXML_CLOSE_OPEN}};
		for (const auto& c : cut) {
			SCOPED_TRACE(c.tail);
			expect_parse_fails("<" + name + ">" + run + c.tail, c.code);
			expect_parse_fails("<a><" + name + run, UXML_TAG_OPEN);
		}
	}
}

/* A closing tag repeats the whole name, for names of every length around
 * the word-wise compare, and the document may end anywhere in it. */
TEST_F(UXmlParse, ClosingNameOfEveryLengthMustMatch)
{
	for (size_t n = 1; n <= 20; n++) {
		SCOPED_TRACE(n);
		std::string name(n, 'a');
		std::string last_differs = name.substr(0, n - 1) + "b";
		const struct {
			std::string closing;
			int code;
		} cases[] = {
			{name + ">", 0},
			{name + ">   ", 0},
			{name + "a>", UXML_MISMATCH},
			{name.substr(0, n - 1) + ">", UXML_MISMATCH},
			{last_differs + ">", UXML_MISMATCH},
			{name + " >", UXML_MISMATCH},
			{name, UXML_CLOSE_OPEN},
			{name.substr(0, n - 1), UXML_CLOSE_OPEN},
			{last_differs, UXML_CLOSE_OPEN},
		};
		for (const auto& c : cases) {
			SCOPED_TRACE(c.closing);
			for (const char* outer : {"", "r"}) {
				/* As the root, and as a child under another. */
				std::string doc = *outer ? "<r><" + name + ">x</" + c.closing + "</r>"
							 : "<" + name + ">x</" + c.closing;
				if (c.code != 0) {
					int code = c.code;
					if (*outer && c.code == UXML_CLOSE_OPEN)
						code = UXML_MISMATCH;  /* "</r>" gives the ">" */
					expect_parse_fails(doc, code);
					continue;
				}
				Text t(doc);
				uXmlNode* root = uXmlParser(t.bytes);
				ASSERT_NE(root, nullptr);
				EXPECT_TRUE(take_debug_messages().empty());
				uXmlClose(root);
			}
		}
	}
}

TEST_F(UXmlParse, TextIsEndedInPlace)
{
	char text[] = "<a>\n <b> x </b>\n</a>";
	uXmlNode* root = uXmlParser(text);
	ASSERT_NE(root, nullptr);
	EXPECT_EQ(root->name, text + 1);
	EXPECT_EQ(root->child->name, text + 6);
	EXPECT_EQ(root->child->value, text + 9);
	/* ">" of both tags, the trailing blank and the "<" are zero now. */
	EXPECT_EQ(std::string(text, sizeof text - 1),
		  std::string("<a\0\n <b\0 x\0\0/b\0\n</a\0", sizeof text - 1));
	uXmlClose(root);
}

/* Neither reading nor releasing grows the machine stack with the depth;
 * a recursive reader overflows it long before a million levels. */
TEST_F(UXmlParse, MillionLevelsParseAndRelease)
{
	const size_t depth = 1000000;
	std::string s;
	s.reserve(depth * 7 + 1);
	for (size_t i = 0; i < depth; i++)
		s += "<a>";
	s += "x";
	for (size_t i = 0; i < depth; i++)
		s += "</a>";
	Text t(s);
	uXmlNode* root = uXmlParser(t.bytes);
	ASSERT_NE(root, nullptr);
	size_t levels = 1;
	uXmlNode* n = root;
	for (; n->child != nullptr; n = n->child, levels++)
		ASSERT_EQ(n->next, nullptr);
	EXPECT_EQ(levels, depth);
	EXPECT_STREQ(n->value, "x");
	uXmlClose(root);
}

/* Every level holds a child and a sibling: the release rotates at each
 * one and still visits each node a bounded number of times. */
TEST_F(UXmlParse, DeepTreeWithSiblingsReleases)
{
	const size_t depth = 300000;
	std::string s = "<r>";
	for (size_t i = 0; i < depth; i++)
		s += "<a>";
	s += "x";
	for (size_t i = 0; i < depth; i++)
		s += "</a><b>y</b>";
	s += "</r>";
	Text t(s);
	uXmlNode* root = uXmlParser(t.bytes);
	ASSERT_NE(root, nullptr);
	uXmlNode* n = root->child;
	size_t levels = 0;
	for (; n->child != nullptr; n = n->child, levels++)
		ASSERT_STREQ(n->next->value, "y");
	EXPECT_EQ(levels, depth - 1);
	uXmlClose(root);
}

/* A failure deep down releases every level (a leak fails under
 * AddressSanitizer). */
TEST_F(UXmlParse, MillionLevelsFailAndRelease)
{
	const size_t depth = 1000000;
	static const struct {
		const char* tail;
		int code;
	} cases[] = {
		{"", UXML_NO_MARKUP},
		{"x</b>", UXML_MISMATCH},
		{"x</a>", UXML_UNCLOSED},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.tail);
		std::string s;
		for (size_t i = 0; i < depth; i++)
			s += "<a>";
		s += c.tail;
		expect_parse_fails(s, c.code);
	}
}

/* Appending keeps the list's tail, so a million siblings take linear
 * time; walking the list from its head each time would take hours. */
TEST_F(UXmlParse, MillionSiblingsInOrder)
{
	const int count = 1000000;
	std::string s = "<r>";
	for (int i = 0; i < count; i++)
		s += "<i>" + std::to_string(i) + "</i>";
	s += "</r>";
	Text t(s);
	uXmlNode* root = uXmlParser(t.bytes);
	ASSERT_NE(root, nullptr);
	int i = 0;
	for (uXmlNode* n = root->child; n != nullptr; n = n->next, i++) {
		ASSERT_EQ(n->child, nullptr);
		ASSERT_EQ(n->value, std::to_string(i));
	}
	EXPECT_EQ(i, count);
	uXmlClose(root);
}

TEST_F(UXmlParse, ReadNodeLeavesCursorPastClosingTag)
{
	char name[] = "a";
	char text[] = " x </a>rest";
	uXmlNode node = {name, nullptr, nullptr, nullptr, nullptr};
	char* cursor = text;
	EXPECT_EQ(uXmlReadNode(&node, cursor), 0);
	EXPECT_STREQ(cursor, "rest");
	EXPECT_STREQ(node.value, "x");
	EXPECT_EQ(node.child, nullptr);
}

/* On failure the elements still open hang below the node as an ordinary
 * list, ready for uXmlFree. */
TEST_F(UXmlParse, ReadNodeFailureLeavesReleasableTree)
{
	char name[] = "a";
	char text[] = "<b><c>1</c><d><e>";
	uXmlNode node = {name, nullptr, nullptr, nullptr, nullptr};
	char* cursor = text;
	EXPECT_EQ(uXmlReadNode(&node, cursor), UXML_NO_MARKUP);
	ASSERT_NE(node.child, nullptr);
	/* e, open when the text ended, has neither text nor children. */
	EXPECT_EQ(dump(node.child), "b(c=\"1\" d(e()))");
	EXPECT_EQ(node.next, nullptr);
	uXmlFree(node.child);
	EXPECT_TRUE(take_debug_messages().empty());
}

TEST_F(UXmlParse, FreePartOfTreeKeepsTheRest)
{
	char text[] = "<a><b><c>1</c><d>2</d></b><e>3</e></a>";
	uXmlNode* root = uXmlParser(text);
	ASSERT_NE(root, nullptr);
	uXmlNode* b = root->child;
	uXmlNode* e = b->next;
	uXmlFree(b->child->next);  /* d alone: it is the last */
	b->child->next = nullptr;
	EXPECT_EQ(dump(root), "a(b(c=\"1\") e=\"3\")");
	root->child = e;
	b->next = nullptr;
	uXmlFree(b);
	EXPECT_EQ(dump(root), "a(e=\"3\")");
	uXmlClose(root);
	uXmlFree(nullptr);
	uXmlClose(nullptr);
}

/* ---- Loading files --------------------------------------------------- */

class UXmlOpen : public UXml {
protected:
	std::string dir;
	void SetUp() override
	{
		UXml::SetUp();
		char tmpl[] = "/tmp/uxml-test.XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override
	{
		for (const std::string& name : list_dir(dir))
			unlink((dir + "/" + name).c_str());
		rmdir(dir.c_str());
		UXml::TearDown();
	}
	std::string file(const std::string& name, const std::string& contents)
	{
		std::string path = dir + "/" + name;
		write_file(path, contents);
		return path;
	}
};

TEST_F(UXmlOpen, FileGivesTreeOwningItsText)
{
	std::string path = file("ok.xml", "<?xml version=\"1.0\"?>\n<a><b>1</b></a>\n");
	uXmlNode* root = uXmlOpen(path.c_str());
	ASSERT_NE(root, nullptr);
	EXPECT_EQ(dump(root), "a(b=\"1\")");
	ASSERT_NE(root->buffer, nullptr);
	EXPECT_EQ(root->child->buffer, nullptr);
	EXPECT_TRUE(root->name > root->buffer && root->name < root->buffer + 40);
	EXPECT_TRUE(take_debug_messages().empty());
	uXmlClose(root);
}

TEST_F(UXmlOpen, ZeroByteEndsTheDocument)
{
	std::string path = file("zero.xml", std::string("<a>x</a>\0<b", 11));
	uXmlNode* root = uXmlOpen(path.c_str());
	ASSERT_NE(root, nullptr);
	EXPECT_EQ(dump(root), "a=\"x\"");
	uXmlClose(root);
}

TEST_F(UXmlOpen, FailuresLogTheirCodes)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	ASSERT_EQ(write(fds[1], "<a>x</a>", 8), 8);
	close(fds[1]);
	const std::string pipe_path = "/proc/self/fd/" + std::to_string(fds[0]);

	struct {
		const char* label;
		std::string path;
		std::vector<std::string> lines;  /* after the path */
	} cases[] = {
		{"missing", dir + "/missing.xml", {"error=-16"}},
		{"empty", file("empty.xml", ""), {"error=-18"}},
		{"pipe", pipe_path, {"error=-18"}},
		{"device", "/dev/zero", {"error=-18"}},
		{"folder", dir, {"error=-18"}},
		{"bad text", file("bad.xml", "<a><b>1</b>"), {"error=-8", "error=-19"}},
		{"zero byte inside", file("z.xml", std::string("<a>x\0</a>", 9)),
		 {"error=-1", "error=-19"}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		EXPECT_EQ(uXmlOpen(c.path.c_str()), nullptr);
		std::vector<std::string> expected;
		if (c.lines.size() == 2)
			expected.push_back("uXmlParser " + c.lines[0]);
		expected.push_back("uXmlOpen " + c.path + " " + c.lines.back());
		EXPECT_EQ(take_debug_messages(), expected);
	}
	close(fds[0]);
}

/* Loads path in a child process under the stall deadline, so that a load
 * that waits fails the test instead of stalling it: "null", "tree", or how
 * the child ended. Its log line is left in the queue. */
static std::string
load_in_child(const std::string& path)
{
	pid_t pid = fork();
	if (pid == 0) {
		alarm(STALL_DEADLINE_S);
		_exit(uXmlOpen(path.c_str()) == nullptr ? 0 : 1);
	}
	int status = -1;
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return "not run";
	if (WIFEXITED(status))
		return WEXITSTATUS(status) == 0 ? "null" : "tree";
	return WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "stalled" : "crashed";
}

/* A FIFO without a writer would hold the open for good. */
TEST_F(UXmlOpen, NoWaitForWhatIsNotARegularFile)
{
	std::string fifo = dir + "/fifo.xml";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
	const struct {
		const char* label;
		std::string path;
	} cases[] = {
		{"FIFO without a writer", fifo},
		{"folder", dir},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		EXPECT_EQ(load_in_child(c.path), "null");
		EXPECT_EQ(take_debug_messages(),
			  std::vector<std::string>{"uXmlOpen " + c.path + " error=-18"});
	}
}

/* A file under another process's write lease would hold the open for the
 * lease-break time (45 s by default); it cannot be opened at once, and
 * reads normally once the lease is gone. */
TEST_F(UXmlOpen, NoWaitForALeasedFile)
{
	std::string path = file("leased.xml", "<a>1</a>");
	int lease = hold_lease(path);
	if (lease < 0)
		GTEST_SKIP() << "no write lease can be taken here: " << strerror(errno);
	EXPECT_EQ(load_in_child(path), "null");
	EXPECT_EQ(take_debug_messages(),
		  std::vector<std::string>{"uXmlOpen " + path + " error=-16"});
	close(lease);
	EXPECT_EQ(load_in_child(path), "tree");
}

/* The file is closed exactly once on every path: no descriptor stays. */
TEST_F(UXmlOpen, NoDescriptorLeftOpen)
{
	std::string fifo = dir + "/fifo.xml";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
	std::string paths[] = {file("ok.xml", "<a>1</a>"), file("bad.xml", "<a>"),
			       file("empty.xml", ""), dir + "/missing", fifo, dir};
	int before = open("/dev/null", O_RDONLY);
	close(before);
	for (const std::string& p : paths)
		uXmlClose(uXmlOpen(p.c_str()));
	int after = open("/dev/null", O_RDONLY);
	close(after);
	EXPECT_EQ(after, before);
	take_debug_messages();
}

/* ---- Path lookups ---------------------------------------------------- */

static const char lookup_doc[] =
	"<cfg>"
	"<net><ip>10.0.0.1</ip><port>8080</port><port>9090</port></net>"
	"<name>abcde</name>"
	"<n>-12</n><lead>007</lead><empty></empty><minus>-</minus>"
	"<max>2147483647</max><min>-2147483648</min>"
	"<over>2147483648</over><big>9999999999</big><neg>-9999999999</neg>"
	"<plus>+1</plus><blank><![CDATA[ 1]]></blank><two>--1</two>"
	"<letter>1a</letter><eleven>12345678901</eleven><late>1-</late>"
	"<deep><x><y>z</y></x></deep>"
	"</cfg>";

class UXmlGet : public UXml {
protected:
	char text[sizeof lookup_doc];
	uXmlNode* root;
	void SetUp() override
	{
		UXml::SetUp();
		memcpy(text, lookup_doc, sizeof text);
		root = uXmlParser(text);
		ASSERT_NE(root, nullptr);
	}
	void TearDown() override
	{
		uXmlClose(root);
		EXPECT_TRUE(take_debug_messages().empty());  /* lookups never log */
		UXml::TearDown();
	}
};

/* A path of up to four names; the first null ends it. */
struct Path {
	const char* n[4];
};

/* uXmlGet takes its path as a list positioned at the first name. */
static int
get_through_list(uXmlNode* start, char*& text, ...)
{
	va_list ap;
	va_start(ap, text);
	int code = uXmlGet(start, text, ap);
	va_end(ap);
	return code;
}

TEST_F(UXmlGet, StrFollowsPath)
{
	static char untouched[] = "untouched";
	static const struct {
		Path path;
		int code;
		const char* text;  /* null: the element has children */
	} cases[] = {
		{{{"cfg", "net", "ip"}}, 0, "10.0.0.1"},
		{{{"cfg", "net", "port"}}, 0, "8080"},  /* the first of its name */
		{{{"cfg", "deep", "x", "y"}}, 0, "z"},
		{{{"cfg", "empty"}}, 0, ""},
		{{{"cfg", "net"}}, 0, nullptr},
		{{{"cfg"}}, 0, nullptr},
		{{{nullptr}}, UXML_BAD_FIRST, untouched},
		{{{"CFG"}}, UXML_BAD_FIRST, untouched},
		{{{"net", "ip"}}, UXML_BAD_FIRST, untouched},
		{{{"cfg", "name", "x"}}, UXML_NO_CHILDREN, untouched},
		{{{"cfg", "net", "ip", "x"}}, UXML_NO_CHILDREN, untouched},
		{{{"cfg", "deep", "y"}}, UXML_NOT_FOUND, untouched},
		{{{"cfg", "nett"}}, UXML_NOT_FOUND, untouched},
		{{{"cfg", "net", "IP"}}, UXML_NOT_FOUND, untouched},
		{{{"cfg", "ip"}}, UXML_NOT_FOUND, untouched},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.path.n[0] ? c.path.n[0] : "(null)");
		SCOPED_TRACE(c.path.n[1] ? c.path.n[1] : "(null)");
		const char* const* n = c.path.n;
		char* got = untouched;
		EXPECT_EQ(uXmlGetStr(root, got, n[0], n[1], n[2], n[3], nullptr), c.code);
		EXPECT_EQ(got == nullptr ? "(null)" : std::string(got),
			  c.text == nullptr ? "(null)" : std::string(c.text));
		char* via_list = untouched;
		EXPECT_EQ(get_through_list(root, via_list, n[0], n[1], n[2], n[3], nullptr), c.code);
		EXPECT_EQ(via_list, got);
	}
}

TEST_F(UXmlGet, StartNodeDecides)
{
	char* got = nullptr;
	EXPECT_EQ(uXmlGetStr(nullptr, got, "cfg", nullptr), UXML_NO_START);
	EXPECT_EQ(uXmlGetStr(nullptr, got, nullptr), UXML_NO_START);
	EXPECT_EQ(got, nullptr);
	/* Only the start node is compared, never its siblings. */
	uXmlNode* net = root->child;
	EXPECT_EQ(uXmlGetStr(net, got, "name", nullptr), UXML_BAD_FIRST);
	EXPECT_EQ(uXmlGetStr(net, got, "net", "ip", nullptr), 0);
	EXPECT_STREQ(got, "10.0.0.1");
	/* The text is the tree's own. */
	EXPECT_EQ(got, net->child->value);
}

TEST_F(UXmlGet, IntReadsCheckedText)
{
	static const struct {
		const char* name;
		int code;
		int number;  /* 555 when untouched */
	} cases[] = {
		{"n", 0, -12},
		{"lead", 0, 7},
		{"empty", 0, 0},
		{"minus", 0, 0},
		{"max", 0, 2147483647},
		{"min", 0, -2147483647 - 1},
		{"over", 0, 2147483647},
		{"big", 0, 2147483647},
		{"neg", 0, -2147483647 - 1},
		{"plus", UXML_BAD_INT, 555},
		{"blank", UXML_BAD_INT, 555},
		{"two", UXML_BAD_INT, 555},
		{"letter", UXML_BAD_INT, 555},
		{"eleven", UXML_BAD_INT, 555},
		{"late", UXML_BAD_INT, 555},
		{"net", UXML_NO_TEXT, 555},
		{"none", UXML_NOT_FOUND, 555},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		int number = 555;
		EXPECT_EQ(uXmlGetInt(root, number, "cfg", c.name, nullptr), c.code);
		EXPECT_EQ(number, c.number);
	}
	int number = 555;
	EXPECT_EQ(uXmlGetInt(nullptr, number, "cfg", nullptr), UXML_NO_START);
	EXPECT_EQ(uXmlGetInt(root, number, "cfg", "name", "x", nullptr), UXML_NO_CHILDREN);
	EXPECT_EQ(number, 555);
}

TEST_F(UXmlGet, DupStrCutsToLength)
{
	static const struct {
		const char* name;
		int length;
		int code;
		const char* copy;  /* null: untouched */
	} cases[] = {
		{"name", 100, 0, "abcde"},
		{"name", 7, 0, "abcde"},
		{"name", 6, 0, "abcde"},
		{"name", 5, 0, "abcd"},
		{"name", 2, 0, "a"},
		{"name", 1, 0, ""},
		{"empty", 1, 0, ""},
		{"empty", 10, 0, ""},
		{"name", 0, UXML_BAD_LENGTH, nullptr},
		{"name", -1, UXML_BAD_LENGTH, nullptr},
		{"name", -2147483647 - 1, UXML_BAD_LENGTH, nullptr},
		{"net", 10, UXML_NO_TEXT, nullptr},
		{"none", 10, UXML_NOT_FOUND, nullptr},
	};
	static char untouched[] = "untouched";
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.length));
		char* copy = untouched;
		EXPECT_EQ(uXmlDupStr(root, copy, c.length, "cfg", c.name, nullptr), c.code);
		if (c.copy == nullptr) {
			EXPECT_EQ(copy, untouched);
			continue;
		}
		ASSERT_NE(copy, untouched);
		EXPECT_STREQ(copy, c.copy);
		free(copy);
	}
}

TEST_F(UXmlGet, CpyStrWritesExactlyLength)
{
	static const struct {
		const char* name;
		int length;
		int code;
		std::string bytes;  /* the first length bytes; empty: untouched */
	} cases[] = {
		{"name", 10, 0, std::string("abcde\0\0\0\0\0", 10)},
		{"name", 6, 0, std::string("abcde\0", 6)},
		{"name", 5, 0, std::string("abcd\0", 5)},
		{"name", 3, 0, std::string("ab\0", 3)},
		{"name", 1, 0, std::string("\0", 1)},
		{"empty", 4, 0, std::string("\0\0\0\0", 4)},
		{"name", 0, UXML_BAD_LENGTH, ""},
		{"name", -1, UXML_BAD_LENGTH, ""},
		{"net", 10, UXML_NO_TEXT, ""},
		{"none", 10, UXML_NOT_FOUND, ""},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.length));
		char dest[16];
		memset(dest, 'G', sizeof dest);
		EXPECT_EQ(uXmlCpyStr(root, dest, c.length, "cfg", c.name, nullptr), c.code);
		size_t written = c.bytes.size();
		EXPECT_EQ(std::string(dest, written), c.bytes);
		/* Guard bytes after the destination's length stay as they were. */
		EXPECT_EQ(std::string(dest + written, sizeof dest - written),
			  std::string(sizeof dest - written, 'G'));
	}
	char dest[4] = "abc";
	EXPECT_EQ(uXmlCpyStr(nullptr, dest, 4, "cfg", nullptr), UXML_NO_START);
	EXPECT_STREQ(dest, "abc");
}
