/*
 * Burst of debug lines at the log collector: parallel loops run hiru.cgi
 * back to back for some seconds (two debug lines per request) while the
 * collector drains the queue into a file; prints the lines sent, received
 * and lost. bench/collector_burst.sh runs it in namespaces of its own.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "utilkel.h"

enum { LINES_PER_REQUEST = 2 };  /* "request 2", "request id undefined" */

static double
now(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void
pause_ms(long ms)
{
	struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
	nanosleep(&t, nullptr);
}

/* Runs hiru.cgi until the deadline; returns the count of requests. */
static long
request_loop(const char* hiru, double deadline)
{
	char* argv[] = {const_cast<char*>(hiru), nullptr};
	char* envp[] = {const_cast<char*>("REQUEST_METHOD=GET"),
			const_cast<char*>("QUERY_STRING=req=2"), nullptr};
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
	long n = 0;
	while (now() < deadline) {
		pid_t pid;
		int status;
		if (posix_spawn(&pid, hiru, &fa, nullptr, argv, envp) != 0 ||
		    waitpid(pid, &status, 0) != pid || status != 0) {
			fprintf(stderr, "hiru.cgi failed\n");
			_exit(1);
		}
		n++;
	}
	return n;
}

static long
count_lines(const char* path)
{
	std::ifstream f(path);
	std::string line;
	long n = 0;
	while (std::getline(f, line))
		n++;
	return n;
}

/* Waits until the queue is empty and the collector has written what it
 * took. */
static void
wait_drained(int qid, const char* out)
{
	long last = -1;
	for (;;) {
		struct msqid_ds ds;
		long lines = count_lines(out);
		if (msgctl(qid, IPC_STAT, &ds) != 0 || (ds.msg_qnum == 0 && lines == last))
			return;
		last = lines;
		pause_ms(100);
	}
}

int
main(int argc, char** argv)
{
	if (argc != 7) {
		fprintf(stderr, "usage: collector_burst COLLECTOR HIRU LOOPS SECONDS OUTFILE "
			"QUEUE_BYTES\n");
		return 2;
	}
	const char* collector = argv[1];
	const char* hiru = argv[2];
	int loops = atoi(argv[3]);
	double seconds = atof(argv[4]);
	const char* out = argv[5];
	const char* queue_bytes = argv[6];
	unlink(out);

	pid_t cpid = fork();
	if (cpid == 0) {
		execl(collector, collector, "--queue-bytes", queue_bytes, out, (char*)nullptr);
		_exit(127);
	}
	int qid;
	while ((qid = msgget(DEBUG_QUEUE_KEY, 0)) < 0)
		pause_ms(10);
	pause_ms(100);  /* the collector sets the capacity after creating */
	struct msqid_ds ds;
	msgctl(qid, IPC_STAT, &ds);

	long* counts = (long*)mmap(nullptr, sizeof(long) * (size_t)loops, PROT_READ | PROT_WRITE,
				   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	double deadline = now() + seconds;
	double start = now();
	for (int i = 0; i < loops; i++) {
		if (fork() == 0) {
			counts[i] = request_loop(hiru, deadline);
			_exit(0);
		}
	}
	for (int i = 0; i < loops; i++)
		wait(nullptr);
	double took = now() - start;
	long requests = 0;
	for (int i = 0; i < loops; i++)
		requests += counts[i];
	wait_drained(qid, out);
	kill(cpid, SIGTERM);
	waitpid(cpid, nullptr, 0);

	long sent = requests * LINES_PER_REQUEST;
	long received = count_lines(out);
	printf("capacity %6lu bytes (%4lu records)  %d loops  %5.0f requests/s  "
	       "sent %7ld  received %7ld  lost %6ld\n",
	       (unsigned long)ds.msg_qbytes, (unsigned long)ds.msg_qbytes / DEBUG_TEXT_SIZE,
	       loops, (double)requests / took, sent, received, sent - received);
	unlink(out);
	return 0;
}
