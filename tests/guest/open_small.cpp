/*
 * open_small FILE: opens FILE as a program built without large-file
 * support does (32-bit off_t), then asks its size, and prints how far it
 * got: "open: ERROR", "fstat: ERROR" or "size: N". The full-system run
 * shows with it where such a program fails on a 32-bit kernel: on ext4 at
 * open, on tmpfs only at fstat.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static_assert(sizeof(off_t) == 4, "open_small is built with a 32-bit off_t");

int
main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: open_small FILE\n");
		return 2;
	}
	int fd = open(argv[1], O_RDONLY);
	if (fd < 0) {
		printf("open: %s\n", strerror(errno));
		return 1;
	}
	struct stat st;
	if (fstat(fd, &st) != 0) {
		printf("fstat: %s\n", strerror(errno));
		close(fd);
		return 1;
	}
	printf("size: %ld\n", (long)st.st_size);
	close(fd);
	return 0;
}
