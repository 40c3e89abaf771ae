/*
 * set_clock SECONDS: sets the guest's clock to SECONDS since the epoch, UTC.
 * The guest's busybox has a 32-bit time_t and its date refuses any time
 * after January 2038; this program is built with 64-bit time, like the
 * appliance's own programs, so that the full-system run can move the clock
 * past 2038.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

static_assert(sizeof(time_t) >= 8, "set_clock needs a 64-bit time_t");

int
main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: set_clock SECONDS\n");
		return 2;
	}
	char* end;
	errno = 0;
	long long seconds = strtoll(argv[1], &end, 10);
	if (errno != 0 || end == argv[1] || *end != '\0' || seconds < 0) {
		fprintf(stderr, "set_clock: %s: not a count of seconds\n", argv[1]);
		return 2;
	}
	struct timespec now = {(time_t)seconds, 0};
	if (clock_settime(CLOCK_REALTIME, &now) != 0) {
		fprintf(stderr, "set_clock: %s\n", strerror(errno));
		return 1;
	}
	return 0;
}
