/*
 * Event notification benchmark: the latency of NotifyClient with 0, 5 and
 * 50 acknowledging tamblo.cgi listeners, and the cost of one /proc scan
 * (SignalProcesses with the null signal) beside procps' pgrep over the same
 * process table. Prints medians and ratios. Run it through bench_events.sh,
 * which gives it private IPC and PID namespaces.
 */
#include "utilkel.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

enum {
	NOTIFY_ROUNDS = 300,
	SCAN_ROUNDS = 101,
};

struct child {
	pid_t pid;
	int out;     /* listener's standard output, -1 for a filler */
};

static double
now_ms(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static double
median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

/* A listener, returned once it has printed its ready line. */
static struct child
start_listener(const char* tamblo)
{
	int out[2];
	if (pipe(out) != 0) {
		perror("pipe");
		exit(1);
	}
	pid_t pid = fork();
	if (pid == 0) {
		dup2(out[1], 1);
		close(out[0]);
		close(out[1]);
		execl(tamblo, tamblo, (char*)NULL);
		_exit(127);
	}
	close(out[1]);
	char c;
	while (read(out[0], &c, 1) == 1 && c != '\n')
		;
	return {pid, out[0]};
}

/* A process that only fills the process table. */
static struct child
start_filler(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		for (;;)
			pause();
	}
	return {pid, -1};
}

static void
stop_all(std::vector<struct child>& children)
{
	for (const struct child& c : children)
		kill(c.pid, SIGTERM);
	for (const struct child& c : children) {
		waitpid(c.pid, NULL, 0);
		if (c.out >= 0)
			close(c.out);
	}
	children.clear();
}

/* Listener output is read after each round so that no pipe fills. */
static void
drain(const std::vector<struct child>& children)
{
	char buf[4096];
	for (const struct child& c : children) {
		int flags = fcntl(c.out, F_GETFL);
		fcntl(c.out, F_SETFL, flags | O_NONBLOCK);
		while (read(c.out, buf, sizeof buf) > 0)
			;
	}
}

static double
notify_median(int listeners, const char* tamblo)
{
	std::vector<struct child> running;
	for (int i = 0; i < listeners; i++)
		running.push_back(start_listener(tamblo));
	std::vector<double> took;
	for (int r = 0; r < NOTIFY_ROUNDS; r++) {
		double start = now_ms();
		if (NotifyClient("bench=1&zone=2&state=open", (unsigned long)r) != 0) {
			fprintf(stderr, "NotifyClient failed\n");
			exit(1);
		}
		took.push_back(now_ms() - start);
		if (listeners > 0 && r % 20 == 19)
			drain(running);
	}
	stop_all(running);
	return median(took);
}

static double
scan_median(void)
{
	std::vector<double> took;
	for (int r = 0; r < SCAN_ROUNDS; r++) {
		double start = now_ms();
		SignalProcesses(0, EVENT_LISTENER_NAME);
		took.push_back(now_ms() - start);
	}
	return median(took);
}

static double
pgrep_median(void)
{
	std::vector<double> took;
	for (int r = 0; r < SCAN_ROUNDS; r++) {
		double start = now_ms();
		pid_t pid = fork();
		if (pid == 0) {
			int null = open("/dev/null", O_WRONLY);
			dup2(null, 1);
			execlp("pgrep", "pgrep", "-c", EVENT_LISTENER_NAME, (char*)NULL);
			_exit(127);
		}
		int status;
		waitpid(pid, &status, 0);
		took.push_back(now_ms() - start);
		if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
			fprintf(stderr, "pgrep failed\n");
			exit(1);
		}
	}
	return median(took);
}

int
main()
{
	signal(SIGUSR1, SIG_IGN);
	if (InitEventSemShm() != 0) {
		fprintf(stderr, "cannot set up the event objects\n");
		return 1;
	}

	printf("notification latency, median of %d (ms)\n", NOTIFY_ROUNDS);
	for (int listeners : {0, 5, 50})
		printf("  %2d listeners  %8.3f\n", listeners, notify_median(listeners, LISTENER_PATH));

	/* The marginal cost per process is the slope between two table sizes,
	 * which takes pgrep's start-up out of the comparison. */
	static const int sizes[] = {100, 1100};
	double scan[2], pgrep[2];
	std::vector<struct child> table;
	printf("one scan of the process table, median of %d (ms)\n", SCAN_ROUNDS);
	printf("  processes  SignalProcesses     pgrep   ratio\n");
	for (int i = 0; i < 2; i++) {
		while ((int)table.size() < sizes[i])
			table.push_back(start_filler());
		scan[i] = scan_median();
		pgrep[i] = pgrep_median();
		printf("  %9d  %15.3f  %8.3f  %6.2f\n", sizes[i], scan[i], pgrep[i],
		       scan[i] / pgrep[i]);
	}
	stop_all(table);
	double n = sizes[1] - sizes[0];
	double ours = (scan[1] - scan[0]) / n * 1000, theirs = (pgrep[1] - pgrep[0]) / n * 1000;
	printf("  per process (us)  %9.3f  %8.3f  %6.2f\n", ours, theirs, ours / theirs);
	FreeEventSemShm();
	return 0;
}
