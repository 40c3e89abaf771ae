/*
 * tamblo.cgi: a listener of the event notification. It waits for the wake
 * signal (SIGUSR1), copies the event record out of the event area under
 * the area lock, acknowledges on semaphore 2 of the event set and prints
 * the record.
 * Options leave the acknowledgement out (-n) or delay it (-d MS).
 */
#include "utilkel.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Exit statuses. */
enum {
	LISTENER_OK = 0,          /* ended by a signal */
	LISTENER_FAILED = 1,      /* the event objects cannot be opened */
	LISTENER_USAGE = 2,       /* bad command line */
};

struct listener_options {
	int acknowledge;   /* add 1 to the counter for each event */
	long delay_ms;     /* wait this long before acknowledging */
};

#define USAGE_LINE "usage: " EVENT_LISTENER_NAME " [-n] [-d MS]\n"

static const char usage_text[] =
	USAGE_LINE
	"A listener of the event notification: on each SIGUSR1 it copies the event\n"
	"record, acknowledges and prints \"<pid>: <record>\"; SIGTERM, SIGINT or\n"
	"SIGHUP ends it.\n"
	"  -n     never acknowledge\n"
	"  -d MS  wait MS milliseconds (0 to 3600000) before each acknowledgement\n";

enum {
	DELAY_MAX_MS = 3600000,
};

/* Reads the options into o: 0, 1 for --help or -h, or -1 after saying
 * what is wrong. */
static int
parse_options(int argc, char** argv, struct listener_options* o)
{
	o->acknowledge = 1;
	o->delay_ms = 0;
	if (argc == 2 && strcmp(argv[1], "--help") == 0)
		return 1;
	opterr = 0;
	int c;
	while ((c = getopt(argc, argv, ":hnd:")) != -1) {
		char* end;
		switch (c) {
		case 'h':
			return 1;
		case 'n':
			o->acknowledge = 0;
			break;
		case 'd':
			errno = 0;
			o->delay_ms = strtol(optarg, &end, 10);
			if (*optarg == '\0' || *end != '\0' || errno != 0 || o->delay_ms < 0 ||
			    o->delay_ms > DELAY_MAX_MS) {
				fprintf(stderr, EVENT_LISTENER_NAME ": -d %s: not a delay in milliseconds "
						"(0 to %d)\n", optarg, DELAY_MAX_MS);
				return -1;
			}
			break;
		case ':':
			fprintf(stderr, EVENT_LISTENER_NAME ": -%c needs a value\n", optopt);
			return -1;
		default:
			/* A long option ("--x") stays the current argument. */
			if (optopt == '-')
				fprintf(stderr, EVENT_LISTENER_NAME ": unknown option %s\n", argv[optind]);
			else
				fprintf(stderr, EVENT_LISTENER_NAME ": unknown option -%c\n", optopt);
			return -1;
		}
	}
	if (optind != argc) {
		fprintf(stderr, EVENT_LISTENER_NAME ": unexpected argument %s\n", argv[optind]);
		return -1;
	}
	return 0;
}

static void
sleep_ms(long ms)
{
	struct timespec t;
	t.tv_sec = ms / 1000;
	t.tv_nsec = (ms % 1000) * 1000000L;
	while (nanosleep(&t, &t) != 0)
		;
}

/* One event: copy the record under the area lock, acknowledge, print. */
static void
take_event(const struct listener_options* o)
{
	char record[EVENT_AREA_SIZE];

	if (LockUnlockSem(EVENT_SEM_LABEL, esemid, EVENT_AREA_LOCK, -1, true,
			  EVENT_LOCK_WAIT_SEC, 0) != SEM_STEP_DONE)
		return;
	memcpy(record, eshm, sizeof record);
	LockUnlockSem(EVENT_SEM_LABEL, esemid, EVENT_AREA_LOCK, 1, true,
		      EVENT_RELEASE_WAIT_SEC, 0);
	record[sizeof record - 1] = '\0';

	if (o->acknowledge) {
		if (o->delay_ms > 0)
			sleep_ms(o->delay_ms);
		/* No undo: the acknowledgement stands when the listener ends. */
		LockUnlockSem(EVENT_SEM_LABEL, esemid, EVENT_ACK_COUNTER, 1, false, 0, 0);
	}
	printf("%d: %s\n", (int)getpid(), record);
	fflush(stdout);
}

int
main(int argc, char** argv)
{
	struct listener_options o;
	int parsed = parse_options(argc, argv, &o);
	if (parsed != 0) {
		fputs(parsed > 0 ? usage_text : USAGE_LINE,
		      parsed > 0 ? stdout : stderr);
		return parsed > 0 ? LISTENER_OK : LISTENER_USAGE;
	}

	/* Signals wait blocked until sigwait takes them, so one that comes
	 * before the loop or during an event is not lost. */
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, EVENT_WAKE_SIGNAL);
	sigaddset(&set, SIGTERM);
	sigaddset(&set, SIGINT);
	sigaddset(&set, SIGHUP);
	sigprocmask(SIG_BLOCK, &set, NULL);

	if (InitEventSemShm() != 0) {
		fprintf(stderr, EVENT_LISTENER_NAME ": cannot open the event objects\n");
		return LISTENER_FAILED;
	}
	printf("%d: ready\n", (int)getpid());
	fflush(stdout);

	int sig;
	while (sigwait(&set, &sig) == 0 && sig == EVENT_WAKE_SIGNAL)
		take_event(&o);

	FreeEventSemShm();
	return LISTENER_OK;
}
