/*
 * xmlget, the shell scripts' XML reader, run as a real program: the text
 * on standard output, or an error naming the lookup's code and a non-zero
 * exit status; hostile command lines and an output that cannot be
 * written. It tells only its user: nothing goes to the debug log.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

static ToolRun
xmlget(const std::vector<std::string>& args)
{
	std::vector<std::string> argv{XMLGET};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_tool(argv);
}

class XmlGet : public ::testing::Test {
protected:
	std::string dir, path;
	void SetUp() override
	{
		ASSERT_GE(create_debug_queue(), 0);
		char tmpl[] = "/tmp/xmlget-test.XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		path = dir + "/cfg.xml";
		write_file(path, "<?xml version=\"1.0\"?>\n<cfg>\n"
				 " <net><ip> 10.0.0.1 </ip><port>8080</port></net>\n"
				 " <empty></empty>\n</cfg>\n");
	}
	void TearDown() override
	{
		for (const std::string& name : list_dir(dir))
			unlink((dir + "/" + name).c_str());
		rmdir(dir.c_str());
		remove_debug_queue();
	}
};

TEST_F(XmlGet, PrintsTextOrNamesTheCode)
{
	static const struct {
		std::vector<std::string> names;
		int status;
		const char* out;
		const char* err;  /* a part of standard error */
	} cases[] = {
		{{"cfg", "net", "ip"}, 0, "10.0.0.1\n", ""},
		{{"cfg", "net", "port"}, 0, "8080\n", ""},
		{{"cfg", "empty"}, 0, "\n", ""},
		{{"config"}, 1, "", "xmlget: config: the root element has another name (code -2)\n"},
		{{"cfg", "empty", "x"}, 1, "", "cfg/empty/x: an element on the path has no child elements (code -3)"},
		{{"cfg", "net", "mask"}, 1, "", "cfg/net/mask: no such element (code -4)"},
		{{"cfg", "net"}, 1, "", "cfg/net: the element has child elements, no text"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.names.back());
		std::vector<std::string> args{path};
		args.insert(args.end(), c.names.begin(), c.names.end());
		ToolRun r = xmlget(args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, c.out);
		EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
		if (c.status == 0) {
			EXPECT_EQ(r.err, "");
		}
	}
	EXPECT_TRUE(take_debug_messages().empty());
}

/* A file that cannot be read gives 2; bad arguments give 3. */
TEST_F(XmlGet, BadFileOrUsageFails)
{
	ToolRun missing = xmlget({dir + "/missing.xml", "cfg"});
	EXPECT_EQ(missing.status, 2);
	EXPECT_EQ(missing.out, "");
	EXPECT_EQ(missing.err, "xmlget: " + dir + "/missing.xml: no such file\n");
	EXPECT_TRUE(take_debug_messages().empty());

	std::vector<std::string> too_long{path};
	too_long.insert(too_long.end(), 33, "cfg");
	for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{path},
				 too_long}) {
		SCOPED_TRACE(args.size());
		ToolRun r = xmlget(args);
		EXPECT_EQ(r.status, 3);
		EXPECT_NE(r.err.find("usage: xmlget [--] FILE NAME..."), std::string::npos);
	}
}

/* Each reason why a file gives no tree is named, a document that does not
 * parse with the reader's code. The file is read once, whatever the
 * outcome. */
TEST_F(XmlGet, SaysWhyTheFileGivesNoTree)
{
	static const struct {
		const char* name;
		const char* contents;  /* null: no such file; "/": a folder; "|": a FIFO */
		const char* says;
	} cases[] = {
		{"missing", nullptr, "no such file"},
		{"folder", "/", "a folder, not a file"},
		/* Without a writer: answered at once rather than holding the script. */
		{"fifo", "|", "not a regular file (a pipe or a device has no length to read)"},
		{"empty", "", "the file is empty"},
		{"no tag", "hello", "does not parse: no \"<\" in the text (code -11)"},
		{"open declaration", "<?xml version", "does not parse: \"<?\" without \"?>\" (code -12)"},
		{"no root", "<?xml?>", "does not parse: no root element after the declarations (code -13)"},
		{"open root tag", "<cfg", "does not parse: the root element's tag has no \">\" (code -14)"},
		{"attribute", "<cfg a=\"1\"><ip>1</ip></cfg>",
		 "does not parse: a closing tag names another element (so it goes for a tag with "
		 "attributes, a comment or a self-closing tag, whose whole text is taken for a "
		 "name) (code -10)"},
		{"unclosed", "<cfg><ip>1</ip>", "does not parse: an element is not closed (code -8)"},
		{"open CDATA", "<cfg><![CDATA[x</cfg>",
		 "does not parse: \"<![CDATA[\" without \"]]>\" (code -2)"},
		{"open child tag", "<cfg><ip", "does not parse: an opening tag has no \">\" (code -6)"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		std::string file = dir + "/case";
		if (c.contents != nullptr && std::string(c.contents) == "/")
			ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
		else if (c.contents != nullptr && std::string(c.contents) == "|")
			ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
		else if (c.contents != nullptr)
			write_file(file, c.contents);
		ToolRun r = xmlget({file, "cfg"});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "xmlget: " + file + ": " + c.says + "\n");
		EXPECT_TRUE(take_debug_messages().empty());
		remove_tree(file);
	}
}

TEST_F(XmlGet, HelpPrintsUsage)
{
	for (const char* option : {"--help", "-h"}) {
		SCOPED_TRACE(option);
		ToolRun r = xmlget({option});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out.rfind("usage: xmlget [--] FILE NAME...", 0), 0u) << r.out;
		EXPECT_EQ(r.err, "");
	}
	static const struct {
		std::vector<std::string> args;
		const char* says;
	} wrong[] = {
		{{}, "xmlget: no FILE and no NAME\n"},
		{{"cfg.xml"}, "xmlget: no NAME after the FILE\n"},
		{{"cfg.xml", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
		  "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "1", "2", "3", "4", "5", "6",
		  "7"}, "xmlget: 33 names, at most 32\n"},
	};
	for (const auto& w : wrong) {
		SCOPED_TRACE(w.args.size());
		ToolRun r = xmlget(w.args);
		EXPECT_EQ(r.status, 3);
		EXPECT_EQ(r.err.rfind(w.says, 0), 0u) << r.err;
	}
}

/* Options come before FILE and are named when unknown, never taken for a
 * file; "--" lets a FILE that starts with "-" through, and the names after
 * FILE are never options. */
TEST_F(XmlGet, UnknownOptionsAreNamed)
{
	static const struct {
		std::vector<std::string> args;
		std::string says;  /* empty: the help */
	} wrong[] = {
		{{"-x", "cfg.xml", "cfg"}, "xmlget: unknown option -x\n"},
		{{"-hx"}, ""},  /* help comes first */
		{{"-xh"}, "xmlget: unknown option -x\n"},
		{{"--bogus"}, "xmlget: unknown option --bogus\n"},
		{{"--bogus=1", "cfg.xml", "cfg"}, "xmlget: unknown option --bogus=1\n"},
		{{"--help=1"}, "xmlget: option --help takes no value\n"},
		{{"--" + std::string(4096, 'o')}, "xmlget: unknown option --" + std::string(4096, 'o') + "\n"},
		{{"--", "-x"}, "xmlget: no NAME after the FILE\n"},
	};
	for (const auto& w : wrong) {
		SCOPED_TRACE(w.args[0].substr(0, 16));
		ToolRun r = xmlget(w.args);
		if (w.says.empty()) {
			EXPECT_EQ(r.status, 0);
			continue;
		}
		EXPECT_EQ(r.status, 3);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, w.says +
				 "usage: xmlget [--] FILE NAME... (1 to 32 names, from the root down)\n");
	}

	ASSERT_EQ(chdir(dir.c_str()), 0);
	write_file("-cfg.xml", "<cfg><x>1</x></cfg>");
	ToolRun dashed = xmlget({"--", "-cfg.xml", "cfg", "x"});
	EXPECT_EQ(dashed.status, 0) << dashed.err;
	EXPECT_EQ(dashed.out, "1\n");
	ToolRun name = xmlget({path, "cfg", "-x"});
	EXPECT_EQ(name.status, 1);
	EXPECT_EQ(name.err, "xmlget: cfg/-x: no such element (code -4)\n");
}

/* Text that cannot reach standard output is an error of its own: a full
 * device, or standard output closed (where the file read takes its
 * descriptor). */
TEST_F(XmlGet, UnwrittenOutputFails)
{
	static const struct {
		const char* redirect;
		const char* says;
	} outputs[] = {
		{">/dev/full", "No space left on device"},
		{">&-", "Bad file descriptor"},
	};
	for (const auto& o : outputs) {
		for (const std::vector<std::string>& args :
		     {std::vector<std::string>{path, "cfg", "net", "port"},
		      std::vector<std::string>{"--help"}}) {
			SCOPED_TRACE(std::string(o.redirect) + " " + args[0]);
			std::vector<std::string> argv{"/bin/sh", "-c",
						      std::string("exec \"$0\" \"$@\" ") + o.redirect,
						      XMLGET};
			argv.insert(argv.end(), args.begin(), args.end());
			ToolRun r = run_tool(argv);
			EXPECT_EQ(r.status, 4);
			EXPECT_EQ(r.err, std::string("xmlget: cannot write the output: ") + o.says +
						 "\n");
		}
	}
}

/* The longest path the tool takes reaches the innermost element. */
TEST_F(XmlGet, ThirtyTwoNamesReachTheBottom)
{
	std::string doc;
	for (int i = 0; i < 32; i++)
		doc += "<e" + std::to_string(i) + ">";
	doc += "bottom";
	for (int i = 31; i >= 0; i--)
		doc += "</e" + std::to_string(i) + ">";
	write_file(path, doc);
	std::vector<std::string> args{path};
	for (int i = 0; i < 32; i++)
		args.push_back("e" + std::to_string(i));
	ToolRun r = xmlget(args);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "bottom\n");
}
