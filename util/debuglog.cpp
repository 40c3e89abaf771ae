/*
 * Debug log: one line per call, sent as a 240-byte record of message type 1
 * to the debug queue that the log collector creates (key 303), or appended
 * to a per-process, per-thread fallback file under /tmp when the queue is
 * absent and the debug marker exists. No heap, no state, never waits.
 */
#include "utilkel.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

/* Paths, under the build's appliance root (empty on the appliance). */
#define DEBUG_MARKER APPLIANCE_ROOT "/hd/logs/debug" /* enables the fallback */
#define FALLBACK_DIR APPLIANCE_ROOT "/tmp/"          /* the fallback files */

/* Stamps after January 2038, and history logs and fallback files of 2 GiB
 * and more, on a 32-bit appliance too: the build sets the C library's 64-bit
 * time and file offsets for every source (CMakeLists.txt), and a build that
 * lost them stops here. */
static_assert(sizeof(time_t) >= 8 && sizeof(off_t) >= 8,
	      "32-bit build without _TIME_BITS=64 and _FILE_OFFSET_BITS=64");

/* The fallback file's name is built in the line buffer. */
static_assert(sizeof(FALLBACK_DIR) + sizeof("c00000-00000.log") + 16 <= DEBUG_TEXT_SIZE,
	      "APPLIANCE_ROOT too long for the fallback file name");

/* Tag character of a queue line: the first byte of the tag from "0" (48) to
 * 127. A tag without one is shown as "?". */
static char
tag_char(const char* tag)
{
	for (const unsigned char* p = (const unsigned char*)tag; *p; p++)
		if (*p >= 48 && *p <= 127)
			return (char)*p;
	return '?';
}

static int
thread_id(void)
{
	return (int)syscall(SYS_gettid);
}

/* Writes the stamp of the local date and time now, "YYMMDD HHMMSS ", into
 * dest, which has room for size bytes. */
static void
write_stamp(char* dest, size_t size)
{
	struct tm tm;
	time_t now = time(NULL);
	if (localtime_r(&now, &tm) == NULL)
		memset(&tm, 0, sizeof tm);
	snprintf(dest, size, "%2.2d%2.2d%2.2d %2.2d%2.2d%2.2d ",
		 tm.tm_year - 100, tm.tm_mon + 1, tm.tm_mday,
		 tm.tm_hour, tm.tm_min, tm.tm_sec);
}

/* Expands format into dest, which has room for max characters and a NUL;
 * returns the count of characters kept. */
static int
expand(char* dest, int max, const char* format, va_list ap)
{
	int n = vsnprintf(dest, (size_t)max + 1, format, ap);
	if (n < 0)
		return 0;
	return n > max ? max : n;
}

static int
send_to_queue(int qid, const char* tag, const char* format, va_list ap)
{
	struct kel_debug_record rec;
	char tc = tag_char(tag);
	int tid = thread_id();
	int pid = (int)getpid();

	rec.type = DEBUG_RECORD_TYPE;
	/* A wider process or thread id pushes the stamp on; the message still
	 * begins at DEBUG_QUEUE_HEADER. */
	int n = snprintf(rec.text, sizeof rec.text, "%5.5d%c%5.5d ", pid, tc, tid);
	write_stamp(rec.text + n, sizeof rec.text - (size_t)n);
	n = DEBUG_QUEUE_HEADER +
	    expand(rec.text + DEBUG_QUEUE_HEADER, DEBUG_QUEUE_MESSAGE_MAX, format, ap);
	rec.text[n] = '\n';
	memset(rec.text + n + 1, 0, sizeof rec.text - (size_t)n - 1);
	return msgsnd(qid, &rec, sizeof rec.text, IPC_NOWAIT);
}

/* Opens the fallback file for appending. The name is predictable and /tmp
 * is writable by all, so a symbolic link is not followed, a FIFO cannot
 * stall the call, and anything but a regular file is refused. So are a
 * file with a second name (a hard link to another file) and one of another
 * owner (who could read the lines): the kernel guards a sticky folder
 * against them only where its protected_hardlinks and protected_regular
 * settings are on. */
static int
open_fallback(const char* path)
{
	int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW |
		      O_NONBLOCK | O_CLOEXEC, 0666);
	if (fd < 0)
		return -1;
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 ||
	    st.st_uid != geteuid()) {
		close(fd);
		return -1;
	}
	return fd;
}

static int
write_to_file(const char* tag, const char* format, va_list ap)
{
	char line[DEBUG_TEXT_SIZE];
	struct stat st;
	if (lstat(DEBUG_MARKER, &st) != 0)
		return -1;

	int tid = thread_id();
	int pid = (int)getpid();
	/* The tag's very first byte, not its tag character: whoever gathers
	 * the module's files looks for ".PPPPP-TTTTT.log". */
	snprintf(line, sizeof line, FALLBACK_DIR "%c%5.5d-%5.5d.log", tag[0], pid, tid);
	int fd = open_fallback(line);
	if (fd < 0)
		return 0;

	write_stamp(line, sizeof line);
	int n = DEBUG_FILE_HEADER +
	    expand(line + DEBUG_FILE_HEADER, DEBUG_FILE_MESSAGE_MAX, format, ap);
	line[n] = '\n';
	ssize_t written = write(fd, line, (size_t)n + 1);
	(void)written; /* a lost line is not reported */
	return close(fd);
}

int
kel_debug_print(const char* tag, const char* format, ...)
{
	va_list ap;
	int result;

	va_start(ap, format);
	int qid = msgget(DEBUG_QUEUE_KEY, DEBUG_QUEUE_MODE);
	if (qid >= 0)
		result = send_to_queue(qid, tag, format, ap);
	else
		result = write_to_file(tag, format, ap);
	va_end(ap);
	return result;
}
