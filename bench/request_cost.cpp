/*
 * Request cost of hiru.cgi, side by side in one run with the cheapest
 * programs that give the same bytes: per request with a 2 KB history log
 * against a minimal C CGI with raw writes and against the fastest C copy
 * with hiru.cgi's copy contract (stdio, 256-byte reads), streaming a 200 MB
 * log against that C copy (and cat beside it), and the peak memory for both
 * logs. Runs alternate; medians, and medians of the ratios round by round,
 * are printed.
 * bench/request_cost.sh builds and lays out what this needs.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

struct Program {
	std::string name;
	std::vector<std::string> argv;
	std::vector<std::string> env;
	std::vector<double> seconds;  /* one per run */
	std::vector<long> max_rss;    /* KiB, one per measured run */
};

static std::vector<char*>
pointers(std::vector<std::string>& v)
{
	std::vector<char*> p;
	for (std::string& s : v)
		p.push_back(&s[0]);
	p.push_back(nullptr);
	return p;
}

/* Starts p with its standard output on /dev/null; traced, it stops
 * after its exec, and its address space is laid out without randomisation:
 * where the shared libraries land decides how many of their pages the
 * kernel maps around each fault, which otherwise moves the peak memory of
 * a dynamic program by up to 100 KiB from run to run. */
static pid_t
start(Program* p, bool traced)
{
	std::vector<char*> argv = pointers(p->argv);
	std::vector<char*> envp = pointers(p->env);
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);
		dup2(null, 1);
		if (traced) {
			personality(ADDR_NO_RANDOMIZE);
			ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
		}
		execve(argv[0], argv.data(), envp.data());
		_exit(127);
	}
	return pid;
}

static void
check_exit(const Program* p, int status)
{
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "%s failed: status %d\n", p->name.c_str(), status);
		exit(1);
	}
}

/* Runs p once and notes its wall time. */
static void
run_once(Program* p)
{
	struct timespec t0, t1;
	clock_gettime(CLOCK_MONOTONIC, &t0);
	pid_t pid = start(p, false);
	int status;
	waitpid(pid, &status, 0);
	clock_gettime(CLOCK_MONOTONIC, &t1);
	check_exit(p, status);
	p->seconds.push_back((double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
}

/* Runs p once, stopping it as it exits to read its peak memory (VmHWM).
 * The kernel's child rusage would count the memory that the forked child
 * shared with this process before its exec. */
static void
measure_memory(Program* p)
{
	pid_t pid = start(p, true);
	int status;
	waitpid(pid, &status, 0); /* stopped after exec */
	ptrace(PTRACE_SETOPTIONS, pid, nullptr, (void*)PTRACE_O_TRACEEXIT);
	ptrace(PTRACE_CONT, pid, nullptr, nullptr);
	waitpid(pid, &status, 0); /* stopped at exit */
	FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
	char line[256];
	while (f != nullptr && fgets(line, sizeof line, f) != nullptr)
		if (strncmp(line, "VmHWM:", 6) == 0)
			p->max_rss.push_back(atol(line + 6));
	if (f != nullptr)
		fclose(f);
	ptrace(PTRACE_CONT, pid, nullptr, nullptr);
	waitpid(pid, &status, 0);
	check_exit(p, status);
}

template <typename T>
static T
median(std::vector<T> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

/* Runs every program runs times, taking turns, after one warm-up run.
 * Each round starts one program further on, so that none always follows
 * the same one (a run after a similar program finds more of the same
 * pages still cached). */
static void
alternate(std::vector<Program>* programs, int runs)
{
	size_t n = programs->size();
	for (Program& p : *programs) {
		run_once(&p);
		p.seconds.clear();
	}
	for (int i = 0; i < runs; i++)
		for (size_t k = 0; k < n; k++)
			run_once(&(*programs)[(i + k) % n]);
	for (int i = 0; i < 5; i++)
		for (Program& p : *programs)
			measure_memory(&p);
}

/* The median of a's time over b's in each round: a round's runs follow
 * each other closely, so the load of a shared machine, which drifts over
 * a run, weighs on both alike. */
static double
paired_ratio(const Program& a, const Program& b)
{
	std::vector<double> ratios;
	for (size_t i = 0; i < a.seconds.size(); i++)
		ratios.push_back(a.seconds[i] / b.seconds[i]);
	return median(ratios);
}

/* Prints each program's median and its paired ratio to each of the first
 * refs programs (the references) that come before it; the programs from
 * index measured on are held to the target against every reference. */
static void
report(const char* title, const std::vector<Program>& programs, size_t refs,
       size_t measured, double scale, const char* unit, double target)
{
	printf("%s\n", title);
	for (size_t i = 0; i < programs.size(); i++) {
		double m = median(programs[i].seconds), worst = 0;
		printf("  %-34s %10.1f %s", programs[i].name.c_str(), m * scale, unit);
		for (size_t r = 0; r < refs && r < i; r++) {
			double ratio = paired_ratio(programs[i], programs[r]);
			worst = std::max(worst, ratio);
			printf("  %.3fx", ratio);
		}
		if (i >= measured)
			printf("  (target %.2fx: %s)", target, worst <= target ? "met" : "missed");
		printf("\n");
	}
}

static Program
hiru(const std::string& name, const std::string& path, const std::string& device)
{
	return {name, {path}, {"REQUEST_METHOD=GET", "QUERY_STRING=req=1&device_id=" + device},
		{}, {}};
}

int
main(int argc, char** argv)
{
	if (argc < 5) {
		fprintf(stderr, "usage: %s HISTORY_DIR MINIMAL_CGI CONTRACT_COPY HIRU_CGI "
			"[NAME=HIRU_CGI]...\n"
			"HISTORY_DIR holds small.log (2 KB) and big.log (200 MB); every\n"
			"HIRU_CGI must read its history logs from there.\n", argv[0]);
		return 2;
	}
	std::string dir = argv[1];
	std::vector<std::pair<std::string, std::string>> variants{{"hiru.cgi", argv[4]}};
	for (int i = 5; i < argc; i++) {
		std::string a = argv[i];
		size_t eq = a.find('=');
		variants.push_back({a.substr(0, eq), a.substr(eq + 1)});
	}
	int runs = getenv("RUNS") ? atoi(getenv("RUNS")) : 1000;
	if (runs < 1) {
		fprintf(stderr, "RUNS must be a positive number\n");
		return 2;
	}

	/* Two references give hiru.cgi's response: the minimal CGI with raw
	 * writes, and the C copy, with stdio and 256-byte reads as hiru.cgi. */
	std::vector<Program> small{{"minimal C CGI (raw writes)", {argv[2], dir + "/small.log"},
				    {"REQUEST_METHOD=GET"}, {}, {}},
				   {"C copy (stdio, 256-byte reads)", {argv[3], dir + "/small.log"},
				    {"REQUEST_METHOD=GET"}, {}, {}}};
	for (const auto& v : variants)
		small.push_back(hiru(v.first, v.second, "small"));
	alternate(&small, runs);
	report(("per request, 2 KB history log, median of " + std::to_string(runs) +
		" alternating runs; median ratios, round by round, to each C program:").c_str(),
	       small, 2, 2, 1e6, "us", 1.05);

	std::vector<Program> big{{"C copy (stdio, 256-byte reads)", {argv[3], dir + "/big.log"}, {}, {}, {}},
				 {"cat", {"/bin/cat", dir + "/big.log"}, {}, {}, {}}};
	for (const auto& v : variants)
		big.push_back(hiru(v.first, v.second, "big"));
	alternate(&big, 7);
	report("streaming a 200 MB history log to /dev/null, median of 7 alternating runs "
	       "and of the ratios, round by round:",
	       big, 1, 2, 1e3, "ms", 1.15);

	printf("peak memory (VmHWM), median of 5 runs:\n");
	for (size_t i = 2; i < small.size(); i++) {
		long s = median(small[i].max_rss), b = median(big[i].max_rss);
		printf("  %-34s 2 KB log %ld KiB, 200 MB log %ld KiB: growth %ld KiB "
		       "(target < 64 KiB: %s)\n", small[i].name.c_str(), s, b, b - s,
		       b - s < 64 ? "met" : "missed");
	}
	return 0;
}
