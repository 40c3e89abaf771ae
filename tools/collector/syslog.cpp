/*
 * The system log: each line of a batch handed to it as one message, with
 * the collector's identity, facility local0 and priority debug.
 */
#include <syslog.h>

#include "collector.h"

void
open_syslog(void)
{
	openlog(me, LOG_NDELAY, SYSLOG_FACILITY);
}

/* syslog(3) takes one line a call, without its line feed. */
void
syslog_batch(void)
{
	for (size_t i = 0; i < batch.lines; i++)
		syslog(SYSLOG_PRIORITY, "%.*s", (int)(batch.end[i] - line_start(i) - 1),
		       batch.text + line_start(i));
}
