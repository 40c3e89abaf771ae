/*
 * The output: standard output or FILE, each batch written in runs of
 * lines; FILE opened the one safe way, followed when it is moved, removed
 * or replaced, and rotated by size. Sections: opening; following FILE;
 * rotation; writing.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "collector.h"

struct output_state out = {STDOUT_FILENO, "standard output", 0, 0, 0, 0, 0, 0, 0};

/* A new FILE that could not be made is tried again after this many
 * seconds, or at the next rotation. */
enum { RETRY_S = 5 };

/* ---- Opening ---------------------------------------------------------- */

/* Opens FILE for appending without following a symbolic link at its name
 * and without waiting (for a FIFO's reader, for a lease), and keeps it
 * only if it is a regular file. exclusive: only a FILE that this call
 * creates. Fills *st. Returns the descriptor, or -1 with errno set: ELOOP
 * for a link, ENXIO for what is not a regular file. */
static int
open_file(bool exclusive, struct stat* st)
{
	const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW;
	int fd = kel_open_regular(opt.file, flags | O_CREAT | O_EXCL, 0644, st);
	if (fd == KEL_OPEN_FAILED && errno == EEXIST && !exclusive)
		fd = kel_open_regular(opt.file, flags, 0, st);
	if (fd == KEL_NOT_REGULAR)
		errno = ENXIO;
	return fd < 0 ? -1 : fd;
}

/* Why open_file failed, for a report. */
static const char*
open_error(int e)
{
	if (e == ELOOP)
		return "a symbolic link, which is not followed";
	return e == ENXIO ? "not a regular file" : strerror(e);
}

/* Makes fd, the file st, the output, after closing the one before. */
static void
use_file(int fd, const struct stat* st)
{
	/* Closing a local file does not fail; on a network file system it
	 * is where a late write error shows. */
	if (out.fd >= 0 && close(out.fd) != 0)
		report("closing the earlier %s: %s; lines written to it may be lost", opt.file,
		       strerror(errno));
	out.fd = fd;
	out.dev = st->st_dev;
	out.ino = st->st_ino;
	out.size = (unsigned long long)st->st_size;
	out.rotate_at = opt.max_size;
	out.failed_at = 0;
}

/* Opens FILE, creating it if need be. Returns 0, or -1 after saying why. */
int
open_output(void)
{
	if (opt.max_size > 0 && strlen(opt.file) + 4 > PATH_MAX) {
		report("cannot rotate %s: name too long", opt.file);
		return -1;
	}
	struct stat st;
	int fd = open_file(false, &st);
	if (fd < 0) {
		report("cannot open %s: %s", opt.file, open_error(errno));
		return -1;
	}
	out.name = opt.file;
	out.fd = -1;
	use_file(fd, &st);
	return 0;
}

/* Starts a new FILE that this process creates itself, so that nothing
 * planted at the name is written to. Returns 0, or -1 with errno set. */
static int
new_file(void)
{
	struct stat st;
	int fd = open_file(true, &st);
	if (fd < 0) {
		int e = errno;
		out.failed_at = now_s();
		errno = e;
		return -1;
	}
	use_file(fd, &st);
	return 0;
}

/* ---- Following FILE --------------------------------------------------- */

/* FILE's name leads to another entry, at, than the open file: goes on in
 * it if it is a regular file of root's or this user's with no other name
 * (as logrotate's "create" leaves it), else says why not, once for each
 * entry, and writes on to the open file. */
static void
take_other_file(const struct stat* at)
{
	if (at->st_dev == out.refused_dev && at->st_ino == out.refused_ino)
		return;
	struct stat st;
	char why[USER_NAME_MAX + 32] = "";
	int fd = open_file(false, &st);
	if (fd < 0) {
		snprintf(why, sizeof why, "%s", open_error(errno));
	} else if (!trusted_user(st.st_uid)) {
		char owner[USER_NAME_MAX];
		user_name(st.st_uid, owner, sizeof owner);
		snprintf(why, sizeof why, "it belongs to user %s", owner);
	} else if (st.st_nlink != 1) {
		snprintf(why, sizeof why, "it has other names");
	}
	if (why[0] == '\0') {
		report("%s is another file now; writing to it", opt.file);
		use_file(fd, &st);
		return;
	}
	if (fd >= 0)
		close(fd);
	report("%s is another file now, but %s; writing on to the file that was %s", opt.file,
	       why, opt.file);
	out.refused_dev = at->st_dev;
	out.refused_ino = at->st_ino;
}

/* Before each batch: notices FILE moved, removed or replaced, and goes on
 * in a FILE it creates (or takes, above); a file moved away is never
 * written again. Also learns FILE's size anew, which another writer or a
 * truncation in place (logrotate's "copytruncate") changes. */
static void
follow_file(void)
{
	struct stat at;
	if (fstat(out.fd, &at) == 0)
		out.size = (unsigned long long)at.st_size;
	if (lstat(opt.file, &at) == 0) {
		if (at.st_dev != out.dev || at.st_ino != out.ino)
			take_other_file(&at);
		return;
	}
	/* Any other failure (a folder that cannot be searched) leaves the
	 * name as it is: the open file is all there is to write to. */
	if (errno != ENOENT || (out.failed_at != 0 && now_s() - out.failed_at < RETRY_S))
		return;
	if (new_file() == 0)
		report("%s was removed or moved away; writing to a new %s", opt.file, opt.file);
	else
		report("%s was removed or moved away, and a new one cannot be made: %s; "
		       "writing on to the file it was", opt.file, open_error(errno));
}

/* ---- Rotation --------------------------------------------------------- */

/* Says why a rotation failed; the collector writes on to the file it has,
 * and the next try comes when that has grown by another largest size, so
 * that a folder that stays read-only costs one report per that many
 * bytes, not one per line. */
static void
rotation_failed(const char* step, const char* path)
{
	report("cannot rotate %s: %s %s: %s; writing on to the file it has", opt.file, step,
	       path, open_error(errno));
	out.rotate_at = out.size + opt.max_size;
}

/* Moves FILE.N-1 ... FILE.1 one up (FILE.N, the oldest, is replaced).
 * Returns 0, or -1 after saying why. */
static int
move_older_up(void)
{
	char from[PATH_MAX + 8], to[PATH_MAX + 8];
	for (int i = opt.keep - 1; i >= 1; i--) {
		snprintf(from, sizeof from, "%s.%d", opt.file, i);
		snprintf(to, sizeof to, "%s.%d", opt.file, i + 1);
		if (rename(from, to) != 0 && errno != ENOENT) {
			rotation_failed("rename", from);
			return -1;
		}
	}
	return 0;
}

/* Moves the older files up and FILE to FILE.1, if FILE is still the open
 * file, then starts a new FILE of its own. With no older files kept,
 * FILE.1 is removed once the new FILE is there: nothing is truncated, so
 * a file moved away in between keeps its lines. Called only between two
 * lines. */
static void
rotate(void)
{
	char aside[PATH_MAX + 8];
	snprintf(aside, sizeof aside, "%s.1", opt.file);
	struct stat at;
	const dev_t dev = out.dev;
	const ino_t ino = out.ino;
	bool ours = lstat(opt.file, &at) == 0 && at.st_dev == dev && at.st_ino == ino;
	if (ours && move_older_up() != 0)
		return;
	if (ours && rename(opt.file, aside) != 0)
		return rotation_failed("rename", opt.file);
	if (new_file() != 0)
		return rotation_failed("create", opt.file);
	if (opt.keep == 0 && ours && lstat(aside, &at) == 0 && at.st_dev == dev &&
	    at.st_ino == ino && unlink(aside) != 0)
		report("cannot remove %s: %s", aside, strerror(errno));
}

/* ---- Writing ---------------------------------------------------------- */

/* Reports a failed write of the output and the lines it lost, and stops;
 * a write that a stop cut short ends as the stop does. */
[[noreturn]] static void
output_failed(size_t lost)
{
	int e = errno;
	if (stop.stopping && e == EINTR) {
		report_always("stopped while writing %s: %zu line%s lost", out.name, lost,
			      lost == 1 ? "" : "s");
		finish(COLLECTOR_OK);
	}
	report_always("cannot write %s: %s: %zu line%s lost", out.name, strerror(e), lost,
		      lost == 1 ? "" : "s");
	finish(COLLECTOR_FAILED);
}

size_t
line_start(size_t i)
{
	return i > 0 ? batch.end[i - 1] : 0;
}

/* The end of the run of lines from first on that goes out in one write:
 * the whole batch, or with rotation the lines that fit below the largest
 * size, after a rotation when the first line does not fit. A run holds at
 * least one line: an empty file takes a line of any length. */
static size_t
run_end(size_t first)
{
	if (opt.max_size == 0)
		return batch.lines;
	size_t start = line_start(first);
	if (out.size > 0 && out.size + (batch.end[first] - start) > out.rotate_at)
		rotate();
	size_t last = first + 1;
	while (last < batch.lines && out.size + (batch.end[last] - start) <= out.rotate_at)
		last++;
	return last;
}

/* Writes lines first to last-1 with one write (more after a short one).
 * On a failure every line of the batch not written whole is lost. */
static void
write_run(size_t first, size_t last)
{
	size_t start = line_start(first);
	size_t n = batch.end[last - 1] - start;
	size_t done = write_all(out.fd, batch.text + start, n);
	out.size += done;
	if (done < n) {
		size_t whole = first;
		while (batch.end[whole] - start <= done)
			whole++;
		output_failed(batch.lines - whole);
	}
}

/* Writes the batch to standard output or FILE. */
void
write_batch(void)
{
	if (batch.lines == 0)
		return;
	if (opt.file != NULL)
		follow_file();
	for (size_t first = 0; first < batch.lines;) {
		size_t last = run_end(first);
		write_run(first, last);
		first = last;
	}
}
