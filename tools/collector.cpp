/*
 * kel-collector: the log collector. Creates the debug queue (key 303) that
 * every program's debug log sends to, prints each record's line as it
 * arrives (standard output, or appended to a file), one line per record with
 * control bytes escaped, and removes the queue again when a stop signal
 * comes or its output fails. Sections: the queue; records; stopping; main.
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
	/* A printed line: each byte of the text as at most 4 ("\\x1b"), and
	 * the closing line feed. */
	LINE_MAX_OUT = 4 * DEBUG_TEXT_SIZE + 1,
};

/* Exit statuses. */
enum {
	COLLECTOR_OK = 0,         /* stopped by a stop signal */
	COLLECTOR_FAILED = 1,     /* queue, output file or a write failed */
	COLLECTOR_USAGE = 2,      /* bad command line */
};

struct receive_buffer {
	long type;
	char text[RECEIVE_MAX];
};

static const char me[] = "kel-collector";

static volatile sig_atomic_t stopping; /* a stop signal came outside a wait */
static int qid = -1;                   /* the debug queue */
static int created;                    /* 1 if this process created it */
static int out = STDOUT_FILENO;        /* where lines go */
static const char* out_name = "standard output"; /* for the reports */
static volatile sig_atomic_t waiting;  /* inside (or about to enter) msgrcv */

/* Writes all of text, going on after a short write; gives up on an error
 * other than EINTR, and on EINTR too once a stop signal came, so that a
 * stalled reader cannot keep the collector from stopping. Returns the count
 * of bytes written, all of them or fewer with errno set. Safe in a signal
 * handler. */
static size_t
write_all(int fd, const char* text, size_t n)
{
	size_t done = 0;
	while (done < n) {
		ssize_t w = write(fd, text + done, n - done);
		if (w < 0 && errno == EINTR && !stopping)
			continue;
		if (w < 0)
			break;
		if (w == 0) {
			errno = EIO;
			break;
		}
		done += (size_t)w;
	}
	return done;
}

static void
say(const char* text)
{
	write_all(STDERR_FILENO, text, strlen(text));
}

[[noreturn]] static void finish(int status);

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

/* Copies text[0..n) to line with every byte below 32 but tab, byte 127 and
 * the backslash escaped, so that no byte of a sender's text can end the
 * line, forge the next one or reach a terminal as a command. Returns the
 * length written, at most 4 * n. */
static size_t
escape(const char* text, size_t n, char* line)
{
	static const char hex[] = "0123456789abcdef";
	size_t k = 0;
	for (size_t i = 0; i < n; i++) {
		unsigned char c = (unsigned char)text[i];
		if ((c >= 32 && c != 127 && c != '\\') || c == '\t') {
			line[k++] = (char)c;
		} else if (c == '\\' || c == '\n' || c == '\r') {
			line[k++] = '\\';
			line[k++] = c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
		} else {
			line[k++] = '\\';
			line[k++] = 'x';
			line[k++] = hex[c >> 4];
			line[k++] = hex[c & 15];
		}
	}
	return k;
}

/* Reports a failed write of the output and the lines it lost, and stops;
 * a write cut short by a stop signal ends as that signal does. */
[[noreturn]] static void
output_failed(size_t lost)
{
	if (stopping) {
		fprintf(stderr, "%s: stopped while writing %s: %zu line%s lost\n", me,
			out_name, lost, lost == 1 ? "" : "s");
		finish(COLLECTOR_OK);
	}
	fprintf(stderr, "%s: cannot write %s: %s: %zu line%s lost\n", me, out_name,
		strerror(errno), lost, lost == 1 ? "" : "s");
	finish(COLLECTOR_FAILED);
}

/* Prints a record's line, or reports why the record is malformed. The line
 * is the text before the zero byte, up to the record's closing line feed;
 * a line without one gets it all the same. */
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
	if (n > 0 && rec->text[n - 1] == '\n')
		n--;
	static char line[LINE_MAX_OUT];
	size_t k = escape(rec->text, n, line);
	line[k++] = '\n';
	if (write_all(out, line, k) < k)
		output_failed(1);
}

/* ---- Stopping --------------------------------------------------------- */

/* Removes the queue if this process created it, says what became of it
 * and of the records still in it, and ends the process. Safe in a signal
 * handler: lines are written with write(2), so no buffered output is
 * pending, and the count is formatted by hand. */
[[noreturn]] static void
finish(int status)
{
	struct msqid_ds ds;
	unsigned long unread = created && msgctl(qid, IPC_STAT, &ds) == 0 ? ds.msg_qnum : 0;
	if (created && msgctl(qid, IPC_RMID, NULL) == 0) {
		say("kel-collector: removed debug queue 303");
		if (unread > 0) {
			char digits[24], *p = digits + sizeof digits;
			*--p = '\0';
			do
				*--p = (char)('0' + unread % 10);
			while ((unread /= 10) > 0);
			say(", losing its unread records: ");
			say(p);
		}
		say("\n");
	}
	else if (!created && qid >= 0)
		say("kel-collector: left debug queue 303 in place\n");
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

/* SIGINT, SIGTERM, SIGHUP (a closed terminal) and SIGQUIT all stop the
 * collector the clean way: dying by any of them would leave the queue in
 * place with nobody reading it, and every sender's line lost instead of
 * falling back. A closed output pipe is a failed write, not SIGPIPE. */
static void
catch_stop_signals(void)
{
	static const int stops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_stop;
	sigemptyset(&sa.sa_mask);
	for (int sig : stops)
		sigaddset(&sa.sa_mask, sig);
	for (int sig : stops)
		sigaction(sig, &sa, NULL);
	signal(SIGPIPE, SIG_IGN);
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
		"or appends it to FILE. SIGINT, SIGTERM, SIGHUP or SIGQUIT stops it.\n",
		me, DEBUG_QUEUE_KEY);
	return COLLECTOR_USAGE;
}

int
main(int argc, char** argv)
{
	if (argc > 2 || (argc == 2 && (argv[1][0] == '-' || argv[1][0] == '\0')))
		return usage();
	if (argc == 2) {
		out_name = argv[1];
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
