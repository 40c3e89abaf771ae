/*
 * kel-collector: the log collector. Creates the debug queue (key 303) that
 * every program's debug log sends to and drains it in batches: each record
 * one line, control bytes escaped, to standard output, a file rotated by
 * size, or the system log. Removes the queue again when a stop signal comes
 * or its output fails. This file: start-up, the signals, the end.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/time.h>
#include <unistd.h>

#include "collector.h"

const char me[] = "kel-collector";
struct stop_state stop;

/* Says what the lines lost and the reports not said come to, removes the
 * queue if this process created it (once no sender can add to it, so that
 * the count of its unread records is exact), says what became of it, and
 * ends the process. */
[[noreturn]] void
finish(int status)
{
	unsigned long lost = syslog_lost();
	if (lost > 0)
		report_always("%lu line%s lost to the system log (its daemon did not read them)",
			      lost, lost == 1 ? "" : "s");
	report_left_out();
	if (queue.created) {
		close_queue();
		struct msqid_ds ds;
		unsigned long unread = msgctl(queue.id, IPC_STAT, &ds) == 0 ? ds.msg_qnum : 0;
		if (msgctl(queue.id, IPC_RMID, NULL) != 0)
			report_always("cannot remove debug queue %d: %s", DEBUG_QUEUE_KEY,
				      strerror(errno));
		else if (unread > 0)
			report_always("removed debug queue %d, losing its unread records: %lu",
				      DEBUG_QUEUE_KEY, unread);
		else
			report_always("removed debug queue %d", DEBUG_QUEUE_KEY);
	} else if (queue.id >= 0) {
		report_always("left debug queue %d in place", DEBUG_QUEUE_KEY);
	}
	_exit(status);
}

bool
stop_overdue(void)
{
	return stop.stopping && stop.ticks >= STOP_GRACE_TICKS;
}

/* The signals that signal a fault of this process when the kernel sends
 * them; sent by kill they are stop signals like the others. */
static bool
fault_signal(int sig)
{
	return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE ||
	       sig == SIGTRAP || sig == SIGSYS;
}

/* The first stop signal is noted and starts the ticks, which cut short
 * whatever the main flow waits in; later ones count as ticks. A fault
 * removes the queue, so that senders fall back, and ends the process by
 * its signal. */
static void
on_signal(int sig, siginfo_t* info, void* context)
{
	(void)context;
	if (fault_signal(sig) && info->si_code > 0) {
		if (queue.created)
			msgctl(queue.id, IPC_RMID, NULL);
		signal(sig, SIG_DFL);
		raise(sig);
		return;
	}
	if (stop.stopping) {
		stop.ticks++;
		return;
	}
	stop.stopping = 1;
	struct itimerval tick = {{0, STOP_TICK_MS * 1000}, {0, STOP_TICK_MS * 1000}};
	setitimer(ITIMER_REAL, &tick, NULL);
}

/* Whether the default action of sig ends the process. */
static bool
ends_process(int sig)
{
	static const int others[] = {SIGKILL, SIGSTOP, SIGCHLD, SIGCONT, SIGURG, SIGWINCH,
				     SIGTSTP, SIGTTIN, SIGTTOU};
	for (int s : others)
		if (sig == s)
			return false;
	return true;
}

/* Every signal that would end the collector stops it the clean way
 * instead: dying would leave the queue in place with nobody reading it,
 * and every sender's line lost instead of falling back. A closed output
 * pipe and a file past the size limit (ulimit -f) are failed writes, not
 * SIGPIPE and SIGXFSZ. The C library's own signals refuse a handler. */
static void
catch_signals(void)
{
	struct sigaction sa = {};
	sa.sa_sigaction = on_signal;
	sa.sa_flags = SA_SIGINFO;
	sigfillset(&sa.sa_mask);
	for (int sig = 1; sig < NSIG; sig++)
		if (ends_process(sig))
			sigaction(sig, &sa, NULL);
	signal(SIGPIPE, SIG_IGN);
	signal(SIGXFSZ, SIG_IGN);
}

/* Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so
 * that FILE never becomes one of them. Returns the mask of those that were
 * closed (1 << fd), or -1 when /dev/null cannot be opened. */
static int
open_standard_descriptors(void)
{
	int closed = 0;
	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		if (open("/dev/null", O_RDWR) != fd)
			return -1;
		closed |= 1 << fd;
	}
	return closed;
}

int
main(int argc, char** argv)
{
	int closed = open_standard_descriptors();
	if (closed < 0)
		return COLLECTOR_FAILED;
	int status = parse_options(argc, argv);
	if (status >= 0)
		return status;
	if ((closed & 1 << STDOUT_FILENO) && opt.file == NULL && !opt.to_syslog) {
		report_always("standard output is closed: name a FILE, or --syslog");
		return COLLECTOR_FAILED;
	}
	if (opt.file != NULL && open_output() != 0)
		return COLLECTOR_FAILED;
	if (opt.to_syslog)
		open_syslog();
	catch_signals();
	status = open_queue();
	if (status != 0)
		return status;
	set_capacity();
	collect();
}
