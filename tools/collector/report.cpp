/*
 * The collector's messages on standard error, and the write that every
 * output shares. Reports are limited in rate, and none waits for a
 * standard error that nobody reads: what is not said is counted and the
 * count said later. Also: the clock, and whose objects it trusts.
 */
#include <errno.h>
#include <poll.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "collector.h"

/* At most REPORTS_PER_WINDOW reports in each window of REPORT_WINDOW_S
 * seconds: a flood of malformed records costs a few lines, not a stall. */
enum { REPORTS_PER_WINDOW = 20, REPORT_WINDOW_S = 10, REPORT_MAX = 1024 };

static struct {
	long window;              /* when the current window began */
	int said;                 /* reports in it */
	unsigned long left_out;   /* reports not said since the last count */
} reports;

/* Writes all of text, going on after a short write and after a signal;
 * gives up on an error, and on a write that still blocks once a stop is
 * overdue, so that a stalled reader cannot keep the collector from
 * stopping. Returns the count of bytes written, all of them or fewer with
 * errno set. */
size_t
write_all(int fd, const char* text, size_t n)
{
	size_t done = 0;
	while (done < n) {
		ssize_t w = write(fd, text + done, n - done);
		if (w > 0)
			done += (size_t)w;
		else if (w == 0)
			errno = EIO;
		if (w == 0 || (w < 0 && errno != EINTR))
			break;
		if (done < n && stop_overdue()) {
			errno = EINTR;
			break;
		}
	}
	return done;
}

long
now_s(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (long)t.tv_sec;
}

/* Writes text to standard error if it takes it now. Lines of a report are
 * shorter than PIPE_BUF, so a pipe with room takes one whole. */
static bool
say(const char* text, size_t n)
{
	struct pollfd p = {STDERR_FILENO, POLLOUT, 0};
	return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) &&
	       write_all(STDERR_FILENO, text, n) == n;
}

/* Says "kel-collector: " and the formatted text, with a line feed. */
static bool
say_line(const char* format, va_list ap)
{
	char line[REPORT_MAX];
	int n = snprintf(line, sizeof line, "%s: ", me);
	int m = vsnprintf(line + n, sizeof line - (size_t)n - 1, format, ap);
	size_t len = (size_t)n + (m < 0 ? 0 : (size_t)m);
	if (len > sizeof line - 2)
		len = sizeof line - 2;
	line[len++] = '\n';
	return say(line, len);
}

/* Says how many reports were left out, if any. */
void
report_left_out(void)
{
	if (reports.left_out == 0)
		return;
	char line[REPORT_MAX];
	int n = snprintf(line, sizeof line, "%s: %lu reports left out (more than %d in %d s, "
			 "or standard error not read)\n", me, reports.left_out,
			 REPORTS_PER_WINDOW, REPORT_WINDOW_S);
	if (say(line, (size_t)n))
		reports.left_out = 0;
}

/* Reports what happens, unless this window has had its share. */
void
report(const char* format, ...)
{
	long now = now_s();
	if (now - reports.window >= REPORT_WINDOW_S) {
		reports.window = now;
		reports.said = 0;
		report_left_out();
	}
	va_list ap;
	va_start(ap, format);
	if (reports.said < REPORTS_PER_WINDOW && say_line(format, ap))
		reports.said++;
	else
		reports.left_out++;
	va_end(ap);
}

/* Reports the end: whatever the rate, never waiting. */
void
report_always(const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	say_line(format, ap);
	va_end(ap);
}

/* Whether objects of uid may be taken as the collector's own: root's and
 * its own user's. */
bool
trusted_user(uid_t uid)
{
	return uid == 0 || uid == geteuid();
}

/* Writes "name (uid N)", or "uid N" when the user has no name, into text
 * of size bytes. */
void
user_name(uid_t uid, char* text, size_t size)
{
	struct passwd* pw = getpwuid(uid);
	if (pw != NULL)
		snprintf(text, size, "%.40s (uid %u)", pw->pw_name, (unsigned)uid);
	else
		snprintf(text, size, "uid %u", (unsigned)uid);
}
