/*
 * The system log: each line of a batch sent to the log daemon's socket
 * /dev/log as one message in the traditional form (RFC 3164), with the
 * collector's identity, facility local0 and priority debug. Written here
 * rather than with syslog(3), which waits as long as the daemon does not
 * read: a stalled daemon loses lines, counted, and never the stop.
 */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "collector.h"

/* How long a line waits for a daemon that does not read before the
 * daemon counts as stalled; lines then go without waiting, lost while it
 * stays so. */
enum { SYSLOG_WAIT_MS = 200, SYSLOG_MESSAGE_MAX = LINE_MAX_OUT + 64 };

static const char log_path[] = "/dev/log";

static struct {
	int fd;                  /* connected to log_path, -1 when not */
	bool stalled;            /* the daemon did not read in time */
	unsigned long lost;      /* lines not handed over */
	int error;               /* why the last one was not */
} log_state = {-1, false, 0, 0};

/* Connects to the daemon, anew after it restarted. Returns 0 or -1. */
static int
connect_log(void)
{
	if (log_state.fd < 0)
		log_state.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	struct sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	memcpy(addr.sun_path, log_path, sizeof log_path);
	if (log_state.fd < 0 || connect(log_state.fd, (struct sockaddr*)&addr, sizeof addr) != 0)
		return -1;
	return 0;
}

void
open_syslog(void)
{
	tzset();
	connect_log();
}

unsigned long
syslog_lost(void)
{
	return log_state.lost;
}

/* Whether the socket takes a message within SYSLOG_WAIT_MS, a stop
 * signal's ticks aside. */
static bool
wait_for_room(void)
{
	struct pollfd p = {log_state.fd, POLLOUT, 0};
	for (;;) {
		int n = poll(&p, 1, SYSLOG_WAIT_MS);
		if (n < 0 && errno == EINTR && !stop_overdue())
			continue;
		return n == 1;
	}
}

/* Hands one message to the daemon. A daemon that restarted is connected
 * to anew; one that does not read is waited for once, then counted as
 * stalled until it reads again. Returns 0, or -1 when the line is lost. */
static int
send_message(const char* text, size_t n)
{
	for (int tries = 0; tries < 2; tries++) {
		if (send(log_state.fd, text, n, MSG_DONTWAIT | MSG_NOSIGNAL) == (ssize_t)n) {
			log_state.stalled = false;
			return 0;
		}
		if (errno == EAGAIN || errno == EWOULDBLOCK) {
			if (log_state.stalled || stop_overdue() || !wait_for_room()) {
				log_state.stalled = true;
				break;
			}
		} else if (tries > 0 || connect_log() != 0) {
			break;
		}
	}
	log_state.error = errno;
	return -1;
}

/* Sends each line of the batch, without its line feed, after the head
 * "<PRI>Mmm dd hh:mm:ss kel-collector: ". */
void
syslog_batch(void)
{
	char message[SYSLOG_MESSAGE_MAX];
	time_t now = time(NULL);
	struct tm tm;
	localtime_r(&now, &tm);
	int head = snprintf(message, sizeof message, "<%d>", SYSLOG_FACILITY | SYSLOG_PRIORITY);
	head += (int)strftime(message + head, sizeof message - (size_t)head, "%b %e %T ", &tm);
	head += snprintf(message + head, sizeof message - (size_t)head, "%s: ", me);
	unsigned long lost = 0;
	for (size_t i = 0; i < batch.lines; i++) {
		size_t n = batch.end[i] - line_start(i) - 1;
		memcpy(message + head, batch.text + line_start(i), n);
		if (send_message(message, (size_t)head + n) != 0)
			lost++;
	}
	if (lost > 0)
		report("%lu line%s lost to the system log: %s", lost, lost == 1 ? "" : "s",
		       log_state.stalled ? "its daemon does not read" : strerror(log_state.error));
	log_state.lost += lost;
}
