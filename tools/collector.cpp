/*
 * kel-collector: the log collector. Creates the debug queue (key 303) that
 * every program's debug log sends to, prints each record's line as it
 * arrives (standard output, or appended to a file), and removes the queue
 * again on SIGINT or SIGTERM. Sections: the queue; records; stopping; main.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include "utilkel.h"

enum {
	/* A sender opens the queue asking for rwx (0777) without IPC_CREAT;
	 * the kernel grants that only if the sender's class (owner, group or
	 * other) holds all three bits, so a queue for senders of every user
	 * needs the full 0777. */
	QUEUE_MODE = 0777,
	RECEIVE_MAX = 8192,       /* the kernel's default largest message */
};

/* Exit statuses. */
enum {
	COLLECTOR_OK = 0,         /* stopped by SIGINT or SIGTERM */
	COLLECTOR_FAILED = 1,     /* queue or output file unusable */
	COLLECTOR_USAGE = 2,      /* bad command line */
};

struct receive_buffer {
	long type;
	char text[RECEIVE_MAX];
};

static const char me[] = "kel-collector";

static int qid = -1;                   /* the debug queue */
static int created;                    /* 1 if this process created it */
static int out = STDOUT_FILENO;        /* where lines go */
static volatile sig_atomic_t stopping; /* a stop signal came outside a wait */
static volatile sig_atomic_t waiting;  /* inside (or about to enter) msgrcv */

/* Writes all of text; gives up on an error other than EINTR. Safe in a
 * signal handler. */
static void
write_all(int fd, const char* text, size_t n)
{
	while (n > 0) {
		ssize_t w = write(fd, text, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			return;
		text += w;
		n -= (size_t)w;
	}
}

static void
say(const char* text)
{
	write_all(STDERR_FILENO, text, strlen(text));
}

/* Says "kel-collector: <what> debug queue <key><rest>", the key's digits
 * worked out here, since printf is not safe in a signal handler. */
static void
say_queue(const char* what, const char* rest)
{
	char digits[12];
	char* d = digits + sizeof digits - 1;
	unsigned k = DEBUG_QUEUE_KEY;
	*d = '\0';
	do
		*--d = (char)('0' + k % 10);
	while ((k /= 10) != 0);
	say(me);
	say(": ");
	say(what);
	say(" debug queue ");
	say(d);
	say(rest);
}

/* ---- The queue -------------------------------------------------------- */

/* Creates the debug queue, or takes the one that exists already. Returns 0,
 * or -1 when neither works. */
static int
open_queue(void)
{
	qid = msgget(DEBUG_QUEUE_KEY, IPC_CREAT | IPC_EXCL | QUEUE_MODE);
	if (qid >= 0) {
		created = 1;
		fprintf(stderr, "%s: created debug queue %d\n", me, DEBUG_QUEUE_KEY);
		return 0;
	}
	if (errno == EEXIST)
		qid = msgget(DEBUG_QUEUE_KEY, 0);
	if (qid < 0) {
		fprintf(stderr, "%s: cannot create debug queue %d: %s\n", me,
			DEBUG_QUEUE_KEY, strerror(errno));
		return -1;
	}
	fprintf(stderr, "%s: debug queue %d exists already; it stays in place at exit\n",
		me, DEBUG_QUEUE_KEY);
	struct msqid_ds ds;
	if (msgctl(qid, IPC_STAT, &ds) == 0 && (ds.msg_perm.mode & 0777) != QUEUE_MODE)
		fprintf(stderr, "%s: its mode is %03o, not %03o: senders of other users "
			"cannot open it\n", me, ds.msg_perm.mode & 0777, QUEUE_MODE);
	return 0;
}

/* ---- Records ---------------------------------------------------------- */

/* Prints a record's line, or reports why the record is malformed. The line
 * is the text before the zero byte; one without its line feed gets one, so
 * that the output stays one line per record. */
static void
take_record(const struct receive_buffer* rec, ssize_t size)
{
	if (rec->type != DEBUG_RECORD_TYPE || size != DEBUG_TEXT_SIZE) {
		fprintf(stderr, "%s: malformed record: type %ld, %zd%s bytes of text "
			"(want type %d, %d bytes)\n", me, rec->type, size,
			size == RECEIVE_MAX ? " or more" : "", DEBUG_RECORD_TYPE, DEBUG_TEXT_SIZE);
		return;
	}
	const char* end = (const char*)memchr(rec->text, '\0', DEBUG_TEXT_SIZE);
	if (end == NULL) {
		fprintf(stderr, "%s: malformed record: no terminating zero byte\n", me);
		return;
	}
	size_t n = (size_t)(end - rec->text);
	write_all(out, rec->text, n);
	if (n == 0 || rec->text[n - 1] != '\n')
		write_all(out, "\n", 1);
}

/* ---- Stopping --------------------------------------------------------- */

/* Removes the queue if this process created it, says what became of it,
 * and ends the process. Safe in a signal handler: lines are written with
 * write(2), so no buffered output is pending. */
[[noreturn]] static void
finish(int status)
{
	if (created && msgctl(qid, IPC_RMID, NULL) == 0)
		say_queue("removed", "\n");
	else if (!created && qid >= 0)
		say_queue("left", " in place\n");
	_exit(status);
}

/* A stop signal during the wait ends the process at once; one that comes
 * while a record is being written is noted, and the loop ends before its
 * next wait. */
static void
on_stop(int sig)
{
	(void)sig;
	if (waiting)
		finish(COLLECTOR_OK);
	stopping = 1;
}

static void
catch_stop_signals(void)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_stop;
	sigemptyset(&sa.sa_mask);
	sigaddset(&sa.sa_mask, SIGINT);
	sigaddset(&sa.sa_mask, SIGTERM);
	sigaction(SIGINT, &sa, NULL);
	sigaction(SIGTERM, &sa, NULL);
}

[[noreturn]] static void
collect(void)
{
	static struct receive_buffer rec;
	for (;;) {
		waiting = 1;
		if (stopping)
			finish(COLLECTOR_OK);
		ssize_t n = msgrcv(qid, &rec, sizeof rec.text, 0, MSG_NOERROR);
		waiting = 0;
		if (n >= 0) {
			take_record(&rec, n);
		} else if (errno != EINTR) {
			fprintf(stderr, "%s: debug queue %d: %s\n", me, DEBUG_QUEUE_KEY,
				errno == EIDRM || errno == EINVAL ? "removed by someone else" : strerror(errno));
			qid = -1;
			created = 0;
			finish(COLLECTOR_FAILED);
		}
	}
}

/* ---- Main ------------------------------------------------------------- */

static int
usage(void)
{
	fprintf(stderr, "usage: %s [FILE]\n"
		"Creates debug queue %d and prints each debug line to standard output,\n"
		"or appends it to FILE. SIGINT or SIGTERM stops it.\n", me, DEBUG_QUEUE_KEY);
	return COLLECTOR_USAGE;
}

int
main(int argc, char** argv)
{
	if (argc > 2 || (argc == 2 && (argv[1][0] == '-' || argv[1][0] == '\0')))
		return usage();
	if (argc == 2) {
		out = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
		if (out < 0) {
			fprintf(stderr, "%s: cannot open %s: %s\n", me, argv[1], strerror(errno));
			return COLLECTOR_FAILED;
		}
	}
	setvbuf(stderr, NULL, _IONBF, 0);
	catch_stop_signals();
	if (open_queue() != 0)
		return COLLECTOR_FAILED;
	collect();
}
