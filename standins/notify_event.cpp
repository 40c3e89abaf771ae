/*
 * notify-event: publishes one event with the current time to the listeners
 * (the processes of EVENT_LISTENER_NAME) and tells how many acknowledged.
 * Exits 0 when the notification succeeded, 1 when it failed, 2 on a usage
 * error.
 */
#include "utilkel.h"

#include <signal.h>
#include <stdio.h>
#include <sys/sem.h>
#include <time.h>

static double
now_seconds(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int
main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: notify-event TEXT\n");
		return 2;
	}
	if (InitEventSemShm() != 0) {
		fprintf(stderr, "notify-event: cannot set up the event objects\n");
		return 1;
	}

	/* The null signal finds the listeners without disturbing them. */
	int listeners = SignalProcesses(0, EVENT_LISTENER_NAME);
	if (listeners < 0)
		listeners = 0;
	double start = now_seconds();
	int result = NotifyClient(argv[1], (unsigned long)time(NULL));
	double took = now_seconds() - start;

	if (result != 0) {
		printf("result %d, notifier lock not taken or not released\n", result);
	} else {
		/*
		 * A wait that succeeded took k acknowledgements off the counter;
		 * one that ran into its time-out left the ones that came. The
		 * result does not tell which: the call lasting the whole wait
		 * does, unless the lock waits took that long by themselves.
		 */
		int left = semctl(esemid, EVENT_ACK_COUNTER, GETVAL);
		int timed_out = took >= EVENT_ACK_WAIT_SEC;
		int acknowledged = timed_out ? left : left + listeners;
		printf("result 0, %d of %d listeners acknowledged%s, %.1f ms\n",
		       acknowledged, listeners, timed_out ? " (wait timed out)" : "",
		       took * 1000);
	}
	FreeEventSemShm();
	return result == 0 ? 0 : 1;
}
