/*
 * kel-collector: the log collector. Creates the debug queue (key 303) that
 * every program's debug log sends to and drains it in batches: each record
 * one line, control bytes escaped, to standard output, a file rotated by
 * size, or the system log. Removes the queue again when a stop signal comes
 * or its output fails. Sections: the queue; records and batches; the
 * output; stopping; collecting; options; main.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <getopt.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <syslog.h>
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
	/* A batch: the lines of the records taken at one wake-up, written
	 * with one call where the output allows. 64 KiB is a pipe's default
	 * capacity and holds at least 68 lines, the system's default queue. */
	BATCH_BYTES = 65536,
	BATCH_LINES = 1024,
	/* The queue's capacity unless told otherwise: 1 MiB, 4369 records,
	 * which rides out a burst of a busy appliance (see the benchmark);
	 * the kernel takes it only from records waiting, so an idle queue
	 * costs nothing. */
	DEFAULT_QUEUE_BYTES = 1048576,
	DEFAULT_KEEP = 1,         /* older files kept at a rotation */
	KEEP_MAX = 99,            /* FILE.1 ... FILE.99 */
	SYSLOG_FACILITY = LOG_LOCAL0,
	SYSLOG_PRIORITY = LOG_DEBUG,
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

static const char me[] = "kel-collector";   /* also the system log's identity */

/* What the command line asks for. */
static struct {
	unsigned long queue_bytes;   /* capacity of the queue */
	unsigned long long max_size; /* FILE rotates before it grows past this; 0 never */
	int keep;                    /* older files kept at a rotation */
	int to_syslog;               /* lines go to the system log */
	const char* file;            /* FILE, or null: standard output; not owned */
} opt = {DEFAULT_QUEUE_BYTES, 0, DEFAULT_KEEP, 0, NULL};

static volatile sig_atomic_t stopping; /* a stop signal came outside a wait */
static int qid = -1;                   /* the debug queue */
static int created;                    /* 1 if this process created it */
static int out = STDOUT_FILENO;        /* where lines go */
static const char* out_name = "standard output"; /* for the reports */
static unsigned long long out_size;    /* FILE's size, as this process wrote it */
static unsigned long long rotate_at;   /* a line that takes FILE past this rotates */

static char batch[BATCH_BYTES];        /* the lines of one batch, back to back */
static size_t line_end[BATCH_LINES];   /* where each of its lines ends */
static size_t lines;                   /* lines in the batch */
static volatile sig_atomic_t waiting;  /* inside (or about to enter) msgrcv */

/* Writes all of text, going on after a short write; gives up on an error
 * other than EINTR, and on a write that a stop signal cut, so that a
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
		/* A blocking write comes back short when a signal cut it. */
		if (done < n && stopping) {
			errno = EINTR;
			break;
		}
	}
	return done;
}

static void
say(const char* text)
{
	write_all(STDERR_FILENO, text, strlen(text));
}

/* Says n in decimal, since printf is not safe in a signal handler. */
static void
say_number(unsigned long n)
{
	char digits[24], *p = digits + sizeof digits;
	*--p = '\0';
	do
		*--p = (char)('0' + n % 10);
	while ((n /= 10) > 0);
	say(p);
}

/* Says "kel-collector: <what> debug queue <key>". */
static void
say_queue(const char* what)
{
	say(me);
	say(": ");
	say(what);
	say(" debug queue ");
	say_number(DEBUG_QUEUE_KEY);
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

/* Gives the queue the capacity asked for and says what it holds. Raising
 * it past the system's limit (kernel.msgmnb) needs CAP_SYS_RESOURCE; when
 * the kernel refuses, the queue keeps what it had and the collector goes
 * on with that. */
static void
set_capacity(void)
{
	struct msqid_ds ds;
	if (msgctl(qid, IPC_STAT, &ds) != 0) {
		fprintf(stderr, "%s: cannot read the capacity of debug queue %d: %s\n", me,
			DEBUG_QUEUE_KEY, strerror(errno));
		return;
	}
	if (ds.msg_qbytes != opt.queue_bytes) {
		unsigned long had = ds.msg_qbytes;
		ds.msg_qbytes = opt.queue_bytes;
		if (msgctl(qid, IPC_SET, &ds) != 0) {
			fprintf(stderr, "%s: cannot give debug queue %d a capacity of %lu "
				"bytes: %s; it holds %lu bytes (%lu records)\n", me,
				DEBUG_QUEUE_KEY, opt.queue_bytes, strerror(errno), had,
				had / DEBUG_TEXT_SIZE);
			return;
		}
	}
	unsigned long records = opt.queue_bytes / DEBUG_TEXT_SIZE;
	fprintf(stderr, "%s: debug queue %d holds %lu bytes (%lu record%s)\n", me,
		DEBUG_QUEUE_KEY, opt.queue_bytes, records, records == 1 ? "" : "s");
}

/* ---- Records and batches ---------------------------------------------- */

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

static size_t
line_start(size_t i)
{
	return i > 0 ? line_end[i - 1] : 0;
}

/* Adds a record's line to the batch, or reports why the record is
 * malformed. The line is the text before the zero byte, up to the record's
 * closing line feed; a line without one gets it all the same. */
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
	size_t used = line_start(lines);
	used += escape(rec->text, n, batch + used);
	batch[used++] = '\n';
	line_end[lines++] = used;
}

/* Whether the batch may not hold one more line of any length. */
static bool
batch_full(void)
{
	return lines == BATCH_LINES ||
	       (lines > 0 && BATCH_BYTES - line_end[lines - 1] < LINE_MAX_OUT);
}

/* ---- The output ------------------------------------------------------- */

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

/* Says why a rotation failed. FILE stays where it is, or was renamed, and
 * the collector writes on to it; the next try comes when it has grown by
 * another largest size, so that a folder that stays read-only costs one
 * report per that many bytes, not one per line. */
static void
rotation_failed(const char* step, const char* path)
{
	fprintf(stderr, "%s: cannot rotate %s: %s %s: %s; writing on to the file it has\n",
		me, opt.file, step, path, strerror(errno));
	rotate_at = out_size + opt.max_size;
}

/* Moves FILE.N-1 ... FILE.1 one up (FILE.N, the oldest, is replaced) and
 * FILE to FILE.1, then starts a new FILE. With no older files kept, FILE
 * starts over empty. Called only between two lines. */
static void
rotate(void)
{
	if (opt.keep == 0) {
		if (ftruncate(out, 0) != 0)
			return rotation_failed("empty", opt.file);
		out_size = 0;
		rotate_at = opt.max_size;
		return;
	}
	char from[PATH_MAX + 8], to[PATH_MAX + 8];
	for (int i = opt.keep - 1; i >= 1; i--) {
		snprintf(from, sizeof from, "%s.%d", opt.file, i);
		snprintf(to, sizeof to, "%s.%d", opt.file, i + 1);
		if (rename(from, to) != 0 && errno != ENOENT)
			return rotation_failed("rename", from);
	}
	snprintf(to, sizeof to, "%s.1", opt.file);
	if (rename(opt.file, to) != 0)
		return rotation_failed("rename", opt.file);
	int fd = open(opt.file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		return rotation_failed("create", opt.file);
	close(out);
	out = fd;
	out_size = 0;
	rotate_at = opt.max_size;
}

/* The end of the run of lines from first on that goes out in one write:
 * the whole batch, or with rotation the lines that fit below the largest
 * size, after a rotation when the first line does not fit. A run holds at
 * least one line: an empty file takes a line of any length. */
static size_t
run_end(size_t first)
{
	if (opt.max_size == 0)
		return lines;
	size_t start = line_start(first);
	if (out_size > 0 && out_size + (line_end[first] - start) > rotate_at)
		rotate();
	size_t last = first + 1;
	while (last < lines && out_size + (line_end[last] - start) <= rotate_at)
		last++;
	return last;
}

/* Writes lines first to last-1 with one write (more after a short one).
 * On a failure every line of the batch not written whole is lost. */
static void
write_run(size_t first, size_t last)
{
	size_t start = line_start(first);
	size_t n = line_end[last - 1] - start;
	size_t done = write_all(out, batch + start, n);
	out_size += done;
	if (done < n) {
		size_t whole = first;
		while (line_end[whole] - start <= done)
			whole++;
		output_failed(lines - whole);
	}
}

/* Hands the batch to the output and empties it. syslog(3) takes one line a
 * call, without its line feed. */
static void
flush_batch(void)
{
	if (opt.to_syslog) {
		for (size_t i = 0; i < lines; i++)
			syslog(SYSLOG_PRIORITY, "%.*s", (int)(line_end[i] - line_start(i) - 1),
			       batch + line_start(i));
	} else {
		for (size_t first = 0; first < lines;) {
			size_t last = run_end(first);
			write_run(first, last);
			first = last;
		}
	}
	lines = 0;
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
		say_queue("removed");
		if (unread > 0) {
			say(", losing its unread records: ");
			say_number(unread);
		}
		say("\n");
	} else if (!created && qid >= 0) {
		say_queue("left");
		say(" in place\n");
	}
	_exit(status);
}

/* A stop signal during the wait ends the process at once; one that comes
 * while a batch is being taken or written is noted, and the loop ends once
 * that batch is out. */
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

/* ---- Collecting ------------------------------------------------------- */

/* Waits for a record, then takes every record already queued without
 * waiting, as many as a batch holds, and writes them out together: one
 * slow write then costs the senders no more than the queue's capacity. */
[[noreturn]] static void
collect(void)
{
	static struct receive_buffer rec;
	int flags = 0;    /* IPC_NOWAIT while records may be waiting */
	for (;;) {
		/* Marked before the check, so that a stop signal between the
		 * check and the wait ends the process instead of being noted
		 * too late. A blocking wait comes only after a flush, so the
		 * batch is empty whenever the handler may end the process. */
		waiting = flags == 0;
		if (stopping) {
			flush_batch();
			finish(COLLECTOR_OK);
		}
		ssize_t n = msgrcv(qid, &rec, sizeof rec.text, 0, MSG_NOERROR | flags);
		waiting = 0;
		if (n >= 0) {
			take_record(&rec, n);
			flags = IPC_NOWAIT;
			if (batch_full())
				flush_batch();
		} else if (errno == ENOMSG) {
			flush_batch();
			flags = 0;
		} else if (errno != EINTR) {
			int e = errno;
			flush_batch();
			fprintf(stderr, "%s: debug queue %d: %s\n", me, DEBUG_QUEUE_KEY,
				e == EIDRM || e == EINVAL ? "removed by someone else" : strerror(e));
			qid = -1;
			created = 0;
			finish(COLLECTOR_FAILED);
		}
	}
}

/* ---- Options ---------------------------------------------------------- */

static void
print_usage(FILE* f)
{
	fprintf(f, "usage: %s [OPTION]... [FILE]\n", me);
}

static void
print_help(void)
{
	print_usage(stdout);
	printf("Creates debug queue %d and writes each debug line to standard output,\n"
	       "appends it to FILE, or hands it to the system log. One line per record:\n"
	       "bytes below 32 but tab, byte 127 and the backslash are escaped (\\n, \\r,\n"
	       "\\x1b, \\\\). SIGINT, SIGTERM, SIGHUP or SIGQUIT stops it, and so does a\n"
	       "failed write; it then removes the queue it created.\n"
	       "\n"
	       "  -q, --queue-bytes=N  capacity of the queue in bytes (default %d, %d\n"
	       "                       records); past kernel.msgmnb it needs CAP_SYS_RESOURCE\n"
	       "  -s, --max-size=N     rotate FILE before a line takes it past N bytes\n"
	       "                       (default 0: never)\n"
	       "  -k, --keep=N         older files kept at a rotation, FILE.1 (newest) to\n"
	       "                       FILE.N, 0 to %d (default %d); 0 starts FILE over\n"
	       "  -l, --syslog         hand each line to the system log instead (facility\n"
	       "                       local0, priority debug, identity %s)\n"
	       "  -h, --help           print this help and exit\n"
	       "N is a count of bytes, with k or m for KiB or MiB.\n"
	       "Exit status: 0 stopped by a signal, 1 queue, output or write failed,\n"
	       "2 bad command line.\n",
	       DEBUG_QUEUE_KEY, DEFAULT_QUEUE_BYTES, DEFAULT_QUEUE_BYTES / DEBUG_TEXT_SIZE,
	       KEEP_MAX, DEFAULT_KEEP, me);
}

/* Says what is wrong with the command line, and how it goes. */
__attribute__((format(printf, 1, 2))) static int
bad_usage(const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	fprintf(stderr, "%s: ", me);
	vfprintf(stderr, format, ap);
	va_end(ap);
	fputc('\n', stderr);
	print_usage(stderr);
	fprintf(stderr, "(%s --help tells more)\n", me);
	return COLLECTOR_USAGE;
}

/* Reads a count of bytes (decimal digits, then k or m for KiB or MiB, or
 * nothing) from low to high into *value. Returns 0, or -1 for anything
 * else: no digits, a sign, another suffix, too large. */
static int
parse_count(const char* text, unsigned long long low, unsigned long long high,
	    unsigned long long* value)
{
	unsigned long long v = 0;
	const char* p = text;
	for (; *p >= '0' && *p <= '9'; p++) {
		if (v > (ULLONG_MAX - 9) / 10)
			return -1;
		v = v * 10 + (unsigned long long)(*p - '0');
	}
	if (p == text)
		return -1;
	unsigned long long unit = 1;
	if (*p == 'k' || *p == 'K')
		unit = 1024;
	else if (*p == 'm' || *p == 'M')
		unit = 1024 * 1024;
	if (unit > 1)
		p++;
	if (*p != '\0' || v > high / unit || v * unit < low)
		return -1;
	*value = v * unit;
	return 0;
}

/* Reads the command line into opt. Returns -1 when it is sound, else the
 * exit status: 0 after --help, COLLECTOR_USAGE after saying what is wrong. */
static int
parse_options(int argc, char** argv)
{
	static const struct option longs[] = {
		{"queue-bytes", required_argument, NULL, 'q'},
		{"max-size", required_argument, NULL, 's'},
		{"keep", required_argument, NULL, 'k'},
		{"syslog", no_argument, NULL, 'l'},
		{"help", no_argument, NULL, 'h'},
		{NULL, 0, NULL, 0},
	};
	unsigned long long v;
	int c, keep_given = 0;
	opterr = 0;
	while ((c = getopt_long(argc, argv, ":q:s:k:lh", longs, NULL)) != -1) {
		switch (c) {
		case 'q':
			if (parse_count(optarg, DEBUG_TEXT_SIZE, INT_MAX, &v) != 0)
				return bad_usage("bad queue capacity \"%s\": want bytes from %d "
						 "(one record) to %d", optarg, DEBUG_TEXT_SIZE, INT_MAX);
			opt.queue_bytes = (unsigned long)v;
			break;
		case 's':
			if (parse_count(optarg, 0, ULLONG_MAX, &v) != 0)
				return bad_usage("bad largest size \"%s\": want a count of bytes, "
						 "with k or m for KiB or MiB", optarg);
			opt.max_size = v;
			break;
		case 'k':
			if (parse_count(optarg, 0, KEEP_MAX, &v) != 0 || strpbrk(optarg, "kKmM"))
				return bad_usage("bad count of older files \"%s\": want 0 to %d",
						 optarg, KEEP_MAX);
			opt.keep = (int)v;
			keep_given = 1;
			break;
		case 'l':
			opt.to_syslog = 1;
			break;
		case 'h':
			print_help();
			return 0;
		case ':':
			return bad_usage("option %s needs a value", argv[optind - 1]);
		default: {
			const char* arg = argv[optind - 1];
			const char* eq = strchr(arg, '=');
			if (strncmp(arg, "--", 2) == 0 && eq != NULL && optopt != 0)
				return bad_usage("option %.*s takes no value", (int)(eq - arg), arg);
			if (strncmp(arg, "--", 2) == 0)
				return bad_usage("unknown option %s", arg);
			return bad_usage("unknown option -%c", optopt);
		}
		}
	}
	if (argc - optind > 1)
		return bad_usage("too many arguments: one FILE at most");
	if (optind < argc) {
		opt.file = argv[optind];
		if (opt.file[0] == '\0')
			return bad_usage("empty FILE name");
	}
	if (opt.to_syslog && opt.file != NULL)
		return bad_usage("--syslog and FILE exclude each other");
	if ((opt.max_size > 0 || keep_given) && opt.file == NULL)
		return bad_usage("--max-size and --keep rotate a FILE: name one");
	if (keep_given && opt.max_size == 0)
		return bad_usage("--keep needs --max-size");
	return -1;
}

/* ---- Main ------------------------------------------------------------- */

/* Opens FILE for appending. A file to rotate must be a regular one, so that
 * no rotation renames a device such as /dev/null. Returns 0, or -1 after
 * saying why. */
static int
open_output(void)
{
	out_name = opt.file;
	out = open(opt.file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	if (out < 0) {
		fprintf(stderr, "%s: cannot open %s: %s\n", me, opt.file, strerror(errno));
		return -1;
	}
	if (opt.max_size == 0)
		return 0;
	struct stat st;
	if (fstat(out, &st) != 0 || !S_ISREG(st.st_mode)) {
		fprintf(stderr, "%s: cannot rotate %s: not a regular file\n", me, opt.file);
		return -1;
	}
	if (strlen(opt.file) + 4 > PATH_MAX) {
		fprintf(stderr, "%s: cannot rotate %s: name too long\n", me, opt.file);
		return -1;
	}
	out_size = (unsigned long long)st.st_size;
	rotate_at = opt.max_size;
	return 0;
}

int
main(int argc, char** argv)
{
	int status = parse_options(argc, argv);
	if (status >= 0)
		return status;
	if (opt.file != NULL && open_output() != 0)
		return COLLECTOR_FAILED;
	if (opt.to_syslog)
		openlog(me, LOG_NDELAY, SYSLOG_FACILITY);
	setvbuf(stderr, NULL, _IONBF, 0);
	catch_stop_signals();
	if (open_queue() != 0)
		return COLLECTOR_FAILED;
	set_capacity();
	collect();
}
