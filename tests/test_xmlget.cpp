/*
 * xmlget, the shell scripts' XML reader, run as a real program: the text
 * on standard output, or an error naming the lookup's code and a non-zero
 * exit status.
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

struct ToolRun {
	int status;       /* exit status, -1 when it did not exit */
	std::string out;
	std::string err;
};

/* Runs xmlget with args under the stall deadline; its standard error goes
 * to a file, so that neither pipe can fill while the other is read. */
static ToolRun
xmlget(const std::vector<std::string>& args)
{
	ToolRun r{-1, "", ""};
	char err_name[] = "/tmp/xmlget-err.XXXXXX";
	int err = mkstemp(err_name);
	int out[2];
	if (err < 0 || pipe(out) != 0) {
		ADD_FAILURE() << "cannot set up the child's streams";
		return r;
	}
	unlink(err_name);
	std::vector<std::string> argv{XMLGET};
	argv.insert(argv.end(), args.begin(), args.end());
	pid_t pid = spawn(argv, out[1], err, STALL_DEADLINE_S);
	close(out[1]);
	r.out = read_to_end(out[0]);
	close(out[0]);
	int status;
	waitpid(pid, &status, 0);
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	lseek(err, 0, SEEK_SET);
	r.err = read_to_end(err);
	close(err);
	return r;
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

/* A file that cannot be read gives 2, a FIFO without a writer at once
 * rather than holding the script; bad arguments give 3. */
TEST_F(XmlGet, BadFileOrUsageFails)
{
	std::string fifo = dir + "/fifo.xml";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
	const struct {
		std::string file;
		int code;
	} files[] = {
		{dir + "/missing.xml", -16},
		{fifo, -18},
		{dir, -18},
	};
	for (const auto& f : files) {
		SCOPED_TRACE(f.file);
		ToolRun r = xmlget({f.file, "cfg"});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_NE(r.err.find(f.file + ": cannot read or parse"), std::string::npos) << r.err;
		EXPECT_EQ(take_debug_messages(),
			  std::vector<std::string>{"uXmlOpen " + f.file + " error=" +
						   std::to_string(f.code)});
	}

	std::vector<std::string> too_long{path};
	too_long.insert(too_long.end(), 33, "cfg");
	for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{path},
				 too_long}) {
		SCOPED_TRACE(args.size());
		ToolRun r = xmlget(args);
		EXPECT_EQ(r.status, 3);
		EXPECT_NE(r.err.find("usage: xmlget FILE NAME..."), std::string::npos);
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
