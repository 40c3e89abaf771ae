/*
 * kel-collector: the log collector. Creates the debug queue (key 303) that
 * every program's debug log sends to and drains it in batches: each record
 * one line, control bytes escaped, to standard output, a file rotated by
 * size, or the system log. Removes the queue again when a stop signal comes
 * or its output fails. This file: start-up, the stop signals, the end.
 */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include "collector.h"

const char me[] = "kel-collector";
struct stop_state stop;

/* Removes the queue if this process created it, says what became of it
 * and of the records still in it, and ends the process. Safe in a signal
 * handler: lines are written with write(2), so no buffered output is
 * pending, and the count is formatted by hand. */
[[noreturn]] void
finish(int status)
{
	struct msqid_ds ds;
	unsigned long unread =
		queue.created && msgctl(queue.id, IPC_STAT, &ds) == 0 ? ds.msg_qnum : 0;
	if (queue.created && msgctl(queue.id, IPC_RMID, NULL) == 0) {
		say_queue("removed");
		if (unread > 0) {
			say(", losing its unread records: ");
			say_number(unread);
		}
		say("\n");
	} else if (!queue.created && queue.id >= 0) {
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
	if (stop.waiting)
		finish(COLLECTOR_OK);
	stop.stopping = 1;
}

/* SIGINT, SIGTERM, SIGHUP (a closed terminal) and SIGQUIT all stop the
 * collector the clean way: dying by any of them would leave the queue in
 * place with nobody reading it, and every sender's line lost instead of
 * falling back. A closed output pipe is a failed write, not SIGPIPE. */
void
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

int
main(int argc, char** argv)
{
	int status = parse_options(argc, argv);
	if (status >= 0)
		return status;
	if (opt.file != NULL && open_output() != 0)
		return COLLECTOR_FAILED;
	if (opt.to_syslog)
		open_syslog();
	setvbuf(stderr, NULL, _IONBF, 0);
	catch_stop_signals();
	if (open_queue() != 0)
		return COLLECTOR_FAILED;
	set_capacity();
	collect();
}
