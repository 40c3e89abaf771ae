/*
 * The output: standard output or FILE, each batch written in runs of
 * lines, and FILE's rotation by size. Sections: opening; failures;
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

struct output_state out = {STDOUT_FILENO, "standard output", 0, 0};

/* ---- Opening ---------------------------------------------------------- */

/* Opens FILE for appending. A file to rotate must be a regular one, so that
 * no rotation renames a device such as /dev/null. Returns 0, or -1 after
 * saying why. */
int
open_output(void)
{
	out.name = opt.file;
	out.fd = open(opt.file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	if (out.fd < 0) {
		fprintf(stderr, "%s: cannot open %s: %s\n", me, opt.file, strerror(errno));
		return -1;
	}
	if (opt.max_size == 0)
		return 0;
	struct stat st;
	if (fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		fprintf(stderr, "%s: cannot rotate %s: not a regular file\n", me, opt.file);
		return -1;
	}
	if (strlen(opt.file) + 4 > PATH_MAX) {
		fprintf(stderr, "%s: cannot rotate %s: name too long\n", me, opt.file);
		return -1;
	}
	out.size = (unsigned long long)st.st_size;
	out.rotate_at = opt.max_size;
	return 0;
}

/* ---- Failures --------------------------------------------------------- */

/* Reports a failed write of the output and the lines it lost, and stops;
 * a write cut short by a stop signal ends as that signal does. */
[[noreturn]] static void
output_failed(size_t lost)
{
	if (stop.stopping) {
		fprintf(stderr, "%s: stopped while writing %s: %zu line%s lost\n", me,
			out.name, lost, lost == 1 ? "" : "s");
		finish(COLLECTOR_OK);
	}
	fprintf(stderr, "%s: cannot write %s: %s: %zu line%s lost\n", me, out.name,
		strerror(errno), lost, lost == 1 ? "" : "s");
	finish(COLLECTOR_FAILED);
}

/* Says why a rotation failed. FILE stays where it is, or was renamed, and
 * the collector writes on to it; the next try comes when it has grown by
 * another largest size, so that a folder that stays read-only costs one
 * report per that many bytes, not one per line. */
static void
rotation_failed(const char* step, const char* path)
{
	fprintf(stderr, "%s: cannot rotate %s: %s %s: %s; writing on to the file it has\n",
		me, opt.file, step, path, strerror(errno));
	out.rotate_at = out.size + opt.max_size;
}

/* ---- Rotation --------------------------------------------------------- */

/* Moves FILE.N-1 ... FILE.1 one up (FILE.N, the oldest, is replaced) and
 * FILE to FILE.1, then starts a new FILE. With no older files kept, FILE
 * starts over empty. Called only between two lines. */
static void
rotate(void)
{
	if (opt.keep == 0) {
		if (ftruncate(out.fd, 0) != 0)
			return rotation_failed("empty", opt.file);
		out.size = 0;
		out.rotate_at = opt.max_size;
		return;
	}
	char from[PATH_MAX + 8], to[PATH_MAX + 8];
	for (int i = opt.keep - 1; i >= 1; i--) {
		snprintf(from, sizeof from, "%s.%d", opt.file, i);
		snprintf(to, sizeof to, "%s.%d", opt.file, i + 1);
		if (rename(from, to) != 0 && errno != ENOENT)
			return rotation_failed("rename", from);
	}
	snprintf(to, sizeof to, "%s.1", opt.file);
	if (rename(opt.file, to) != 0)
		return rotation_failed("rename", opt.file);
	int fd = open(opt.file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		return rotation_failed("create", opt.file);
	/* Closing a file of the local kind does not fail; on a network file
	 * system it is where a late write error shows. */
	if (close(out.fd) != 0)
		fprintf(stderr, "%s: closing %s after its rotation to %s: %s; lines "
			"written to it may be lost\n", me, opt.file, to, strerror(errno));
	out.fd = fd;
	out.size = 0;
	out.rotate_at = opt.max_size;
}

/* ---- Writing ---------------------------------------------------------- */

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
	for (size_t first = 0; first < batch.lines;) {
		size_t last = run_end(first);
		write_run(first, last);
		first = last;
	}
}
