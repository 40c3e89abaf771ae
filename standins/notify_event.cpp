/*
 * notify-event: publishes one event with the current time to the listeners
 * (the processes of EVENT_LISTENER_NAME) and tells how many acknowledged.
 * Exits 0 when the notification succeeded, 1 when it failed, 2 on a usage
 * error.
 */
#include "utilkel.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/sem.h>
#include <time.h>

/* Exit statuses. */
enum {
	NOTIFY_OK = 0,            /* published */
	NOTIFY_FAILED = 1,        /* set-up failed, or the notifier lock */
	NOTIFY_USAGE = 2,         /* bad command line, or a text too long */
};

#define USAGE_LINE "usage: notify-event [--] TEXT\n"

static const char usage_text[] =
	USAGE_LINE
	"Publishes TEXT with the current time to the listeners (" EVENT_LISTENER_NAME ") and\n"
	"tells how many acknowledged. A TEXT that starts with \"-\" goes after \"--\".\n"
	"Exit status: 0 published, 1 the notification failed, 2 usage error.\n";

/* The text of the command line, or null after saying what is wrong with
 * it; *help is set for --help and -h. */
static const char*
text_argument(int argc, char** argv, int* help)
{
	*help = 0;
	int first = argc > 1 && strcmp(argv[1], "--") == 0 ? 2 : 1;
	if (first == 1 && argc == 2 &&
	    (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
		*help = 1;
		return NULL;
	}
	if (first == 1 && argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0') {
		fprintf(stderr, "notify-event: unknown option %s (a text that starts with "
				"\"-\" goes after \"--\")\n", argv[1]);
		return NULL;
	}
	if (argc - first != 1) {
		fprintf(stderr, "notify-event: one TEXT wanted, %d given\n", argc - first);
		return NULL;
	}
	return argv[first];
}

/* Whether the record of text at time fits the event area whole, its head
 * and the zero byte at the end included; says so when it does not. */
static int
fits_event_area(const char* text, unsigned long time)
{
	size_t room = EVENT_AREA_SIZE - 1 - (size_t)snprintf(NULL, 0, EVENT_RECORD_HEAD, time);
	size_t length = strlen(text);
	if (length <= room)
		return 1;
	fprintf(stderr, "notify-event: the text has %zu bytes, the event area holds %zu "
			"at most (%d bytes, less \"" EVENT_RECORD_HEAD "\" and a zero byte)\n",
		length, room, EVENT_AREA_SIZE, time);
	return 0;
}

static double
now_seconds(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/*
 * Says how the notification of listeners went, which took took seconds.
 * A wait that succeeded took k acknowledgements off the counter; one that
 * ran into its time-out left the ones that came. The result does not tell
 * which: the call lasting the whole wait does, unless the lock waits took
 * that long by themselves.
 */
static void
report(int result, int listeners, double took)
{
	if (result != 0) {
		printf("result %d, notifier lock not taken or not released\n", result);
		return;
	}
	int left = semctl(esemid, EVENT_ACK_COUNTER, GETVAL);
	int timed_out = took >= EVENT_ACK_WAIT_SEC;
	int acknowledged = timed_out ? left : left + listeners;
	printf("result 0, %d of %d listeners acknowledged%s, %.1f ms\n", acknowledged,
	       listeners, timed_out ? " (wait timed out)" : "", took * 1000);
}

int
main(int argc, char** argv)
{
	int help;
	const char* text = text_argument(argc, argv, &help);
	if (text == NULL) {
		fputs(help ? usage_text : USAGE_LINE, help ? stdout : stderr);
		return help ? NOTIFY_OK : NOTIFY_USAGE;
	}
	unsigned long now = (unsigned long)time(NULL);
	if (!fits_event_area(text, now))
		return NOTIFY_USAGE;
	if (InitEventSemShm() != 0) {
		fprintf(stderr, "notify-event: cannot set up the event objects\n");
		return NOTIFY_FAILED;
	}

	/* The null signal finds the listeners without disturbing them. */
	int listeners = SignalProcesses(0, EVENT_LISTENER_NAME);
	if (listeners < 0)
		listeners = 0;
	double start = now_seconds();
	int result = NotifyClient(text, now);
	report(result, listeners, now_seconds() - start);
	FreeEventSemShm();
	return result == 0 ? NOTIFY_OK : NOTIFY_FAILED;
}
