/*
 * kel-collector, the log collector: what its parts share. The records of
 * its state, one per concern (the command line, the queue, the batch of
 * lines, the output, stopping), and the functions each part offers the
 * others. The parts: main.cpp (start, signals, stop), report.cpp
 * (messages on standard error, users), queue.cpp (the queue and receiving),
 * escape.cpp, output.cpp (standard output or FILE and its rotation),
 * syslog.cpp (the system log), options.cpp (the command line).
 */
#ifndef KEL_COLLECTOR_H
#define KEL_COLLECTOR_H

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>
#include <syslog.h>

#include "utilkel.h"

enum {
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
	COLLECTOR_USAGE = 2,      /* bad command line, or another user's queue */
};

extern const char me[];       /* the program's name, also the system log's identity */

/* What the command line asks for. */
struct options {
	unsigned long queue_bytes;   /* capacity of the queue */
	unsigned long long max_size; /* FILE rotates before it grows past this; 0 never */
	int keep;                    /* older files kept at a rotation */
	int to_syslog;               /* lines go to the system log */
	int replace_queue;           /* another user's queue is removed and made anew */
	const char* file;            /* FILE, or null: standard output; not owned */
};
extern struct options opt;

/* The debug queue as this process holds it. */
struct queue_state {
	int id;                      /* its identifier, -1 when none */
	int created;                 /* 1 if this process created it */
	int closed;                  /* 1 once no sender may add to it */
};
extern struct queue_state queue;

/* The lines of one batch, back to back. */
struct batch_state {
	char text[BATCH_BYTES];
	size_t end[BATCH_LINES];     /* where each line ends in text */
	size_t lines;                /* lines in the batch */
};
extern struct batch_state batch;

/* Where lines go when not to the system log. */
struct output_state {
	int fd;                      /* standard output or FILE */
	const char* name;            /* for the reports; not owned */
	dev_t dev;                   /* the open FILE, to tell whether its name */
	ino_t ino;                   /* still leads to it */
	unsigned long long size;     /* FILE's size */
	unsigned long long rotate_at; /* a line that takes FILE past this rotates */
	long failed_at;              /* when a new FILE last failed, 0: never */
	dev_t refused_dev;           /* the last entry at FILE refused, said once */
	ino_t refused_ino;
};
extern struct output_state out;

/* What the signal handler and the main flow share. A stop signal starts a
 * tick every STOP_TICK_MS, which cuts any wait or write short; after
 * STOP_GRACE_TICKS of them an output still blocked is given up. */
enum { STOP_TICK_MS = 50, STOP_GRACE_TICKS = 10 };
struct stop_state {
	volatile sig_atomic_t stopping; /* a stop signal came */
	volatile sig_atomic_t ticks;    /* ticks since */
};
extern struct stop_state stop;

/* main.cpp */
[[noreturn]] void finish(int status);
bool stop_overdue(void);

/* report.cpp */
__attribute__((format(printf, 1, 2))) void report(const char* format, ...);
__attribute__((format(printf, 1, 2))) void report_always(const char* format, ...);
void report_left_out(void);
size_t write_all(int fd, const char* text, size_t n);
long now_s(void);
bool trusted_user(uid_t uid);
void user_name(uid_t uid, char* text, size_t size);
enum { USER_NAME_MAX = 64 };

/* queue.cpp */
int open_queue(void);
void set_capacity(void);
void close_queue(void);
[[noreturn]] void collect(void);

/* escape.cpp */
size_t escape(const char* text, size_t n, char* line);

/* output.cpp */
int open_output(void);
size_t line_start(size_t i);
void write_batch(void);

/* syslog.cpp */
void open_syslog(void);
void syslog_batch(void);
unsigned long syslog_lost(void);

/* options.cpp */
int parse_options(int argc, char** argv);

#endif
