/*
 * The collector's messages on standard error, and the write that every
 * output shares. Each function here is safe in a signal handler: lines are
 * written with write(2) and numbers formatted by hand.
 */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "collector.h"

/* Writes all of text, going on after a short write; gives up on an error
 * other than EINTR, and on a write that a stop signal cut, so that a
 * stalled reader cannot keep the collector from stopping. Returns the count
 * of bytes written, all of them or fewer with errno set. */
size_t
write_all(int fd, const char* text, size_t n)
{
	size_t done = 0;
	while (done < n) {
		ssize_t w = write(fd, text + done, n - done);
		if (w < 0 && errno == EINTR && !stop.stopping)
			continue;
		if (w < 0)
			break;
		if (w == 0) {
			errno = EIO;
			break;
		}
		done += (size_t)w;
		/* A blocking write comes back short when a signal cut it. */
		if (done < n && stop.stopping) {
			errno = EINTR;
			break;
		}
	}
	return done;
}

void
say(const char* text)
{
	write_all(STDERR_FILENO, text, strlen(text));
}

/* Says n in decimal. */
void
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
void
say_queue(const char* what)
{
	say(me);
	say(": ");
	say(what);
	say(" debug queue ");
	say_number(DEBUG_QUEUE_KEY);
}
