/*
 * hiru.cgi end to end: served by a real lighttpd (mod_cgi) on 127.0.0.1,
 * fetched with curl, its debug lines read by the real log collector. The
 * CGI runs as nobody when the test runs as root. Every shared request case
 * goes through the server; the cases of its own are what the server adds.
 * Sections: the servers; the client; the cases.
 */
#include "request_cases.h"
#include "support.h"
#include "utilkel.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>

static const char declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

/* ---- The servers ------------------------------------------------------ */

struct Servers {
	std::string dir;        /* temporary folder: configuration, logs */
	std::string debug_log;  /* the collector's output */
	pid_t collector = -1;
	pid_t lighttpd = -1;
	int port = 0;
	bool unprivileged = false; /* lighttpd and the CGI run as nobody */
};

/* A listening socket on 127.0.0.1 at a port that the kernel picks; its
 * port in *port. lighttpd takes it over (socket activation), so no other
 * program can take the port between its choice and the server's start. */
static int
listening_socket(int* port)
{
	int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_in a;
	memset(&a, 0, sizeof a);
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof a;
	if (s < 0 || bind(s, (struct sockaddr*)&a, sizeof a) != 0 || listen(s, 128) != 0 ||
	    getsockname(s, (struct sockaddr*)&a, &len) != 0) {
		if (s >= 0)
			close(s);
		return -1;
	}
	*port = ntohs(a.sin_port);
	return s;
}

static void
write_config(const Servers& s)
{
	LighttpdSite site{s.port, s.dir + "/htdocs", s.dir + "/cgi-bin", "", ""};
	if (s.unprivileged)
		site.user = "nobody", site.group = "nogroup";
	write_file(s.dir + "/lighttpd.conf", lighttpd_config(site));
}

/* Starts lighttpd on the listening socket it is handed as descriptor 3,
 * and waits until it says that it has started. */
static void
start_lighttpd(Servers* s)
{
	int sock = listening_socket(&s->port);
	ASSERT_GE(sock, 0);
	ASSERT_NO_FATAL_FAILURE(write_config(*s));
	const std::string err = s->dir + "/lighttpd.err";
	const std::string config = s->dir + "/lighttpd.conf";
	s->lighttpd = fork();
	if (s->lighttpd == 0) {
		int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
		dup2(fd, 2);
		dup2(sock, 3);
		setenv("LISTEN_FDS", "1", 1);
		setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
		execl(LIGHTTPD, "lighttpd", "-D", "-f", config.c_str(), (char*)nullptr);
		_exit(127);
	}
	close(sock);
	ASSERT_GT(s->lighttpd, 0);
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	while (read_file(err).find("server started") == std::string::npos) {
		if (waitpid(s->lighttpd, nullptr, WNOHANG) != 0) {
			s->lighttpd = -1;
			FAIL() << "lighttpd ended: " << read_file(err);
		}
		ASSERT_LT(elapsed_ms(&start), 10000) << "lighttpd did not start";
		usleep(2000);
	}
}

/* Whether the unprivileged user reaches the CGI and the history logs.
 * Says which path it cannot read. */
static bool
reachable_by_nobody(const std::vector<std::string>& paths)
{
	for (const std::string& path : paths) {
		pid_t pid = fork();
		if (pid == 0) {
			if (!become_unprivileged())
				_exit(2);
			_exit(access(path.c_str(), R_OK) == 0 ? 0 : 1);
		}
		int status;
		waitpid(pid, &status, 0);
		if (status != 0) {
			printf("nobody cannot read %s\n", path.c_str());
			return false;
		}
	}
	return true;
}

/* Lays out the history logs, then starts the collector and lighttpd. */
static void
start_servers(Servers* s, const std::map<std::string, std::string>& logs)
{
	char dir[] = "/tmp/kel-e2e.XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	s->dir = dir;
	ASSERT_EQ(chmod(dir, 0755), 0);
	ASSERT_EQ(mkdir((s->dir + "/htdocs").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((s->dir + "/cgi-bin").c_str(), 0755), 0);
	s->debug_log = s->dir + "/debug.log";
	/* The CGI runs from a folder that nobody reaches wherever the build
	 * tree lies; the history logs, at the path built into it, get a way
	 * through the folders above them. */
	const std::string cgi = copy_program(HIRU_CGI, s->dir + "/cgi-bin");
	ASSERT_NE(cgi, "");

	ASSERT_NO_FATAL_FAILURE(reset_root());
	for (const char* d : {"", "/hd", "/hd/data", "/hd/data/fo"})
		ASSERT_EQ(chmod(root_path(d).c_str(), 0755), 0);
	std::vector<std::string> readable{cgi};
	for (const auto& log : logs) {
		std::string path = root_path("/hd/data/fo/" + log.first + ".log");
		ASSERT_NO_FATAL_FAILURE(write_file(path, log.second));
		ASSERT_EQ(chmod(path.c_str(), 0644), 0);
		readable.push_back(path);
	}

	if (!can_switch_user())
		printf("not run as root: only one user is mapped, so lighttpd and the "
		       "CGI run as the test's own user\n");
	else if (!open_way_to(root_path("")) || !reachable_by_nobody(readable))
		printf("so lighttpd and the CGI run as the test's own user\n");
	else
		s->unprivileged = true;

	s->collector = spawn({KEL_COLLECTOR, s->debug_log}, -1, -1);
	ASSERT_GT(s->collector, 0);
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	while (msgget(DEBUG_QUEUE_KEY, 0) < 0 && elapsed_ms(&start) < 5000)
		usleep(1000);
	ASSERT_GE(msgget(DEBUG_QUEUE_KEY, 0), 0) << "the collector made no debug queue";
	ASSERT_NO_FATAL_FAILURE(start_lighttpd(s));
}

static int
stop(pid_t* pid)
{
	int status = -1;
	if (*pid > 0) {
		kill(*pid, SIGINT);
		waitpid(*pid, &status, 0);
		*pid = -1;
	}
	return status;
}

/* Processes of this namespace other than the test itself. */
static std::vector<std::string>
others_running()
{
	std::vector<std::string> others;
	for (const std::string& name : list_dir("/proc"))
		if (name.find_first_not_of("0123456789") == std::string::npos &&
		    name != std::to_string(getpid()))
			others.push_back(name);
	return others;
}

/* Stops lighttpd (gracefully, so that requests in flight end first), then
 * the collector, each by its pid; checks that nothing is left running or
 * behind. */
static void
stop_servers(Servers* s)
{
	bool started = s->lighttpd > 0;
	int status = stop(&s->lighttpd);
	EXPECT_TRUE(!started || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
		<< "lighttpd status " << status << ":\n" << read_file(s->dir + "/lighttpd.err");
	started = s->collector > 0;
	status = stop(&s->collector);
	EXPECT_TRUE(!started || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
	/* A CGI whose answer lighttpd has already relayed may still be
	 * ending; it is reparented to this process, which reaps it. */
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	while (!others_running().empty() && elapsed_ms(&start) < 5000) {
		while (waitpid(-1, nullptr, WNOHANG) > 0)
			;
		usleep(1000);
	}
	EXPECT_LT(msgget(DEBUG_QUEUE_KEY, 0), 0) << "the debug queue is left behind";
	EXPECT_TRUE(others_running().empty());
	if (s->dir.empty())
		return;
	remove_tree(s->dir);
	EXPECT_FALSE(file_exists(s->dir));
}

/* ---- The client ------------------------------------------------------- */

struct Response {
	std::string status_line;
	std::string content_type;  /* value of the Content-Type header */
	std::string body;
};

/* Runs curl with args; returns its standard output. */
static std::string
curl(const std::vector<std::string>& args)
{
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		return "";
	std::vector<std::string> argv{CURL, "-sS", "--no-progress-meter"};
	argv.insert(argv.end(), args.begin(), args.end());
	pid_t pid = spawn(argv, out[1], -1);
	close(out[1]);
	std::string got = read_to_end(out[0]);
	close(out[0]);
	int status;
	waitpid(pid, &status, 0);
	EXPECT_EQ(status, 0) << "curl failed";
	return got;
}

/* Fetches url with curl -i and splits the status line, the Content-Type
 * and the body. */
static Response
fetch(const std::vector<std::string>& args)
{
	Response r;
	std::string got = curl(args);
	size_t end = got.find("\r\n\r\n");
	if (end == std::string::npos) {
		r.status_line = got;
		return r;
	}
	std::string head = got.substr(0, end + 2);
	r.body = got.substr(end + 4);
	r.status_line = head.substr(0, head.find("\r\n"));
	for (size_t at = head.find("\r\n") + 2; at < head.size(); ) {
		size_t eol = head.find("\r\n", at);
		std::string line = head.substr(at, eol - at);
		if (strncasecmp(line.c_str(), "content-type:", 13) == 0)
			r.content_type = line.substr(line.find_first_not_of(' ', 13));
		at = eol + 2;
	}
	return r;
}

/* The debug lines of the collector's file from line first on, waiting
 * until there are at least want. */
static std::vector<std::string>
debug_lines(const Servers& s, size_t first, size_t want)
{
	std::vector<std::string> lines;
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	do {
		lines.clear();
		std::istringstream in(read_file(s.debug_log));
		for (std::string line; std::getline(in, line); )
			lines.push_back(line);
		if (lines.size() >= first + want)
			break;
		usleep(2000);
	} while (elapsed_ms(&start) < 5000);
	if (lines.size() < first)
		return {};
	return std::vector<std::string>(lines.begin() + (long)first, lines.end());
}

/* ---- The cases -------------------------------------------------------- */

struct Case {
	const char* name;
	std::string query;            /* of a GET, or the body of a POST */
	bool post;
	std::string body;             /* the envelope after the declaration */
	std::vector<std::string> log; /* messages of the debug lines */
};

static std::string
binary_log()
{
	std::string text;
	for (int i = 0; i < 70000; i++)
		text += (char)(i * 7 % 256);
	return text + "<&]]></fo>";
}

static const std::map<std::string, std::string> history_logs = {
	{case_device, case_log},
	{"empty", ""},
	{"big", binary_log()},
	{"locked", "only root may read this\n"},
};

/* The shared request cases, each a GET. */
static std::vector<Case>
shared_cases()
{
	std::vector<Case> all;
	for (const RequestCase& c : request_cases())
		all.push_back({c.name, c.query, false, envelope_of(c), c.messages});
	return all;
}

/* What the server adds: a POST body handed on as standard input, and an
 * empty and a large binary log relayed whole. */
static std::vector<Case>
server_cases()
{
	return {
		{"request 1 by POST", std::string("req=1&device_id=") + case_device, true,
		 envelope(FO_OK, case_log), served_lines()},
		{"empty log", "req=1&device_id=empty", false, envelope(FO_OK, ""), served_lines()},
		{"binary log of 70 KB", "req=01&device_id=big", false,
		 envelope(FO_OK, history_logs.at("big")), served_lines()},
	};
}

static std::string
url(const Servers& s, const std::string& query)
{
	return "http://127.0.0.1:" + std::to_string(s.port) + "/cgi-bin/hiru.cgi" +
	       (query.empty() ? "" : "?" + query);
}

static void
check_lines(const std::vector<std::string>& lines, const std::vector<std::string>& want)
{
	ASSERT_EQ(lines.size(), want.size());
	for (size_t i = 0; i < lines.size(); i++) {
		ASSERT_GE(lines[i].size(), (size_t)DEBUG_QUEUE_HEADER) << lines[i];
		EXPECT_EQ(lines[i][5], 'h') << lines[i];
		EXPECT_EQ(lines[i].substr(0, 5), lines[0].substr(0, 5)) << "one process";
		EXPECT_EQ(lines[i].substr(DEBUG_QUEUE_HEADER), want[i]);
	}
}

static void
serve_every_case(const Servers& s)
{
	std::vector<Case> all = shared_cases();
	for (const Case& c : server_cases())
		all.push_back(c);
	if (s.unprivileged) {
		/* Only root may read this log: the CGI is not root. */
		ASSERT_EQ(chmod(root_path("/hd/data/fo/locked.log").c_str(), 0600), 0);
		all.push_back({"log the CGI's user may not read", "req=1&device_id=locked",
			       false, envelope(FO_NO_HISTORY),
			       {"request 1", "FO_REQ_GET_HISTORY error=" +
						     std::to_string(-FO_NO_HISTORY)}});
		std::string uid = read_file("/proc/" + std::to_string(s.lighttpd) + "/status");
		EXPECT_NE(uid.find("\nUid:\t65534\t65534\t65534\t65534\n"), std::string::npos);
		/* and in no group but nogroup (lighttpd sets nobody's groups). */
		const size_t groups = uid.find("\nGroups:");
		ASSERT_NE(groups, std::string::npos);
		std::istringstream ids(uid.substr(groups + 8, uid.find('\n', groups + 1) - groups - 8));
		for (gid_t id; ids >> id;)
			EXPECT_EQ(id, unprivileged_gid);
	}
	size_t seen = 0;
	for (const Case& c : all) {
		SCOPED_TRACE(c.name);
		Response r = c.post ? fetch({"-i", "--data-binary", c.query, url(s, "")})
				    : fetch({"-i", url(s, c.query)});
		EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
		EXPECT_EQ(r.content_type, "text/xml");
		EXPECT_TRUE(r.body == declaration + c.body)
			<< r.body.size() << " bytes, want " << sizeof declaration - 1 + c.body.size();
		std::vector<std::string> lines = debug_lines(s, seen, c.log.size());
		seen += lines.size();
		check_lines(lines, c.log);
	}
}

static void
serve_concurrently(const Servers& s)
{
	std::vector<Case> all = shared_cases();
	for (const Case& c : server_cases())
		if (!c.post)
			all.push_back(c);
	const int total = 200;

	/* One curl, 32 transfers at a time, each into a file of its own. */
	std::ostringstream config;
	for (int i = 0; i < total; i++)
		config << "url = \"" << url(s, all[i % all.size()].query) << "\"\n"
		       << "output = \"" << s.dir << "/out" << i << "\"\n";
	ASSERT_NO_FATAL_FAILURE(write_file(s.dir + "/curl.conf", config.str()));
	std::string report = curl({"--parallel", "--parallel-max", "32", "-w",
				   "%{http_code} %{content_type}\n", "-K", s.dir + "/curl.conf"});

	std::istringstream in(report);
	int answered = 0;
	for (std::string line; std::getline(in, line); answered++)
		EXPECT_EQ(line, "200 text/xml");
	EXPECT_EQ(answered, total);
	for (int i = 0; i < total; i++) {
		const Case& c = all[i % all.size()];
		SCOPED_TRACE(std::to_string(i) + " " + c.name);
		EXPECT_TRUE(read_file(s.dir + "/out" + std::to_string(i)) == declaration + c.body);
	}

	/* A line is lost only if the queue fills (the debug log never waits);
	 * those that come are whole. */
	size_t sent = 0;
	std::map<std::string, size_t> wanted;
	for (int i = 0; i < total; i++)
		for (const std::string& m : all[i % all.size()].log)
			sent++, wanted[m]++;
	std::vector<std::string> lines = debug_lines(s, 0, sent);
	printf("%zu of %zu debug lines arrived\n", lines.size(), sent);
	EXPECT_GT(lines.size(), 0u);
	std::map<std::string, size_t> got;
	for (const std::string& line : lines) {
		ASSERT_GE(line.size(), (size_t)DEBUG_QUEUE_HEADER) << line;
		EXPECT_EQ(line[5], 'h') << line;
		got[line.substr(DEBUG_QUEUE_HEADER)]++;
	}
	for (const auto& m : got) {
		EXPECT_TRUE(wanted.count(m.first)) << m.first;
		EXPECT_LE(m.second, wanted[m.first]) << m.first;
	}
}

/* Runs serve(servers) between the start and the stop of the servers; the
 * stop runs whatever happened before it. */
static void
with_servers(void (*serve)(const Servers&))
{
	if (access(LIGHTTPD, X_OK) != 0 || access(CURL, X_OK) != 0)
		GTEST_SKIP() << "needs lighttpd and curl (run-tests.sh installs them)";
	Servers s;
	start_servers(&s, history_logs);
	if (!::testing::Test::HasFatalFailure())
		serve(s);
	stop_servers(&s);
}

TEST(HistoryServer, AnswersEveryCaseByteForByte)
{
	with_servers(serve_every_case);
}

TEST(HistoryServer, ConcurrentRequestsAreByteExact)
{
	with_servers(serve_concurrently);
}
