/*
 * Files: opening a file that another process may have put in the way
 * without waiting and only when it is a regular file. The XML loader,
 * hiru.cgi's history log, xmlget and the log collector's FILE open their
 * files through it.
 */
#include "utilkel.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/*
 * The open does not wait: a FIFO without a writer would stall it for good,
 * a file under another process's lease for the lease-break time (it fails
 * at once instead). What is not a regular file (a FIFO, a folder, a device)
 * has no length to read and is refused. The flag that kept the open from
 * waiting is then cleared, since the kernel leaves its effect on a regular
 * file's reads and writes open, and those are meant to wait for the disk.
 */
int
kel_open_regular(const char* path, int flags, mode_t mode, struct stat* st)
{
	struct stat own;
	if (st == NULL)
		st = &own;
	int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
	if (fd < 0)
		return KEL_OPEN_FAILED;
	if (fstat(fd, st) != 0)
		memset(st, 0, sizeof *st);
	int now = fcntl(fd, F_GETFL);
	if (!S_ISREG(st->st_mode) || now < 0 ||
	    fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
		int saved = errno;
		close(fd);
		errno = saved;
		return KEL_NOT_REGULAR;
	}
	return fd;
}
