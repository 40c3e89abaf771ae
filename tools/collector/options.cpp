/*
 * The collector's command line: its usage and help, a step per option
 * that reads its value into opt, and the check of the options together.
 */
#include <getopt.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "collector.h"

struct options opt = {DEFAULT_QUEUE_BYTES, 0, DEFAULT_KEEP, 0, 0, NULL};

/* An option's step leaves this for a sound value. */
enum { OPTION_TAKEN = -1 };

static void
print_usage(FILE* f)
{
	fprintf(f, "usage: %s [OPTION]... [FILE]\n", me);
}

static void
print_help(void)
{
	print_usage(stdout);
	printf("Creates debug queue %d and writes each debug line to standard output,\n"
	       "appends it to FILE, or hands it to the system log. One line per record:\n"
	       "bytes below 32 but tab, byte 127, the backslash, the C1 controls (raw or\n"
	       "as UTF-8) and every byte outside valid UTF-8 are escaped (\\n, \\r, \\x1b,\n"
	       "\\\\); valid UTF-8 text stays. FILE is never a link, a FIFO or a device; one\n"
	       "moved, removed or replaced is noticed and made anew. Every signal that\n"
	       "would end it (SIGTERM, SIGINT, SIGHUP, SIGUSR1, ...) stops it, and so does\n"
	       "a failed write; it then removes the queue it created.\n"
	       "\n"
	       "  -q, --queue-bytes=N  capacity of the queue in bytes (default %d, %d\n"
	       "                       records); past kernel.msgmnb it needs CAP_SYS_RESOURCE\n"
	       "  -s, --max-size=N     rotate FILE before a line takes it past N bytes\n"
	       "                       (default 0: never)\n"
	       "  -k, --keep=N         older files kept at a rotation, FILE.1 (newest) to\n"
	       "                       FILE.N, 0 to %d (default %d); 0 starts FILE over\n"
	       "  -l, --syslog         hand each line to the system log instead (facility\n"
	       "                       local0, priority debug, identity %s)\n"
	       "  -r, --replace-queue  remove a debug queue of another user and make it\n"
	       "                       anew (without it, such a queue is refused)\n"
	       "  -h, --help           print this help and exit\n"
	       "N is a count of bytes, with k or m for KiB or MiB.\n"
	       "Exit status: 0 stopped by a signal, 1 queue, output or write failed,\n"
	       "2 bad command line or a debug queue of another user.\n",
	       DEBUG_QUEUE_KEY, DEFAULT_QUEUE_BYTES, DEFAULT_QUEUE_BYTES / DEBUG_TEXT_SIZE,
	       KEEP_MAX, DEFAULT_KEEP, me);
}

/* Says what is wrong with the command line, and how it goes. */
__attribute__((format(printf, 1, 2))) static int
bad_usage(const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	fprintf(stderr, "%s: ", me);
	vfprintf(stderr, format, ap);
	va_end(ap);
	fputc('\n', stderr);
	print_usage(stderr);
	fprintf(stderr, "(%s --help tells more)\n", me);
	return COLLECTOR_USAGE;
}

/* Reads a count of bytes (decimal digits, then k or m for KiB or MiB, or
 * nothing) from low to high into *value. Returns 0, or -1 for anything
 * else: no digits, a sign, another suffix, too large. */
static int
parse_count(const char* text, unsigned long long low, unsigned long long high,
	    unsigned long long* value)
{
	unsigned long long v = 0;
	const char* p = text;
	for (; *p >= '0' && *p <= '9'; p++) {
		if (v > (ULLONG_MAX - 9) / 10)
			return -1;
		v = v * 10 + (unsigned long long)(*p - '0');
	}
	if (p == text)
		return -1;
	unsigned long long unit = 1;
	if (*p == 'k' || *p == 'K')
		unit = 1024;
	else if (*p == 'm' || *p == 'M')
		unit = 1024 * 1024;
	if (unit > 1)
		p++;
	if (*p != '\0' || v > high / unit || v * unit < low)
		return -1;
	*value = v * unit;
	return 0;
}

/* ---- A step per option ------------------------------------------------ */

static int
take_queue_bytes(const char* arg)
{
	unsigned long long v;
	if (parse_count(arg, DEBUG_TEXT_SIZE, INT_MAX, &v) != 0)
		return bad_usage("bad queue capacity \"%s\": want bytes from %d "
				 "(one record) to %d", arg, DEBUG_TEXT_SIZE, INT_MAX);
	opt.queue_bytes = (unsigned long)v;
	return OPTION_TAKEN;
}

static int
take_max_size(const char* arg)
{
	if (parse_count(arg, 0, ULLONG_MAX, &opt.max_size) != 0)
		return bad_usage("bad largest size \"%s\": want a count of bytes, "
				 "with k or m for KiB or MiB", arg);
	return OPTION_TAKEN;
}

static int
take_keep(const char* arg)
{
	unsigned long long v;
	if (parse_count(arg, 0, KEEP_MAX, &v) != 0 || strpbrk(arg, "kKmM"))
		return bad_usage("bad count of older files \"%s\": want 0 to %d", arg, KEEP_MAX);
	opt.keep = (int)v;
	return OPTION_TAKEN;
}

/* Says which option getopt refused: arg, the word it stopped at. */
static int
refuse_option(const char* arg)
{
	const char* eq = strchr(arg, '=');
	if (strncmp(arg, "--", 2) == 0 && eq != NULL && optopt != 0)
		return bad_usage("option %.*s takes no value", (int)(eq - arg), arg);
	if (strncmp(arg, "--", 2) == 0)
		return bad_usage("unknown option %s", arg);
	return bad_usage("unknown option -%c", optopt);
}

/* ---- The options together --------------------------------------------- */

/* Takes FILE, the one argument left, and checks what the options ask for
 * together. keep_given: --keep was on the command line. */
static int
check_options(int argc, char** argv, int keep_given)
{
	if (argc - optind > 1)
		return bad_usage("too many arguments: one FILE at most");
	if (optind < argc) {
		opt.file = argv[optind];
		if (opt.file[0] == '\0')
			return bad_usage("empty FILE name");
	}
	if (opt.to_syslog && opt.file != NULL)
		return bad_usage("--syslog and FILE exclude each other");
	if ((opt.max_size > 0 || keep_given) && opt.file == NULL)
		return bad_usage("--max-size and --keep rotate a FILE: name one");
	if (keep_given && opt.max_size == 0)
		return bad_usage("--keep needs --max-size");
	return OPTION_TAKEN;
}

/* Reads the command line into opt. Returns -1 when it is sound, else the
 * exit status: 0 after --help, COLLECTOR_USAGE after saying what is wrong. */
int
parse_options(int argc, char** argv)
{
	static const struct option longs[] = {
		{"queue-bytes", required_argument, NULL, 'q'},
		{"max-size", required_argument, NULL, 's'},
		{"keep", required_argument, NULL, 'k'},
		{"syslog", no_argument, NULL, 'l'},
		{"replace-queue", no_argument, NULL, 'r'},
		{"help", no_argument, NULL, 'h'},
		{NULL, 0, NULL, 0},
	};
	int c, keep_given = 0, status = OPTION_TAKEN;
	opterr = 0;
	while (status == OPTION_TAKEN &&
	       (c = getopt_long(argc, argv, ":q:s:k:lrh", longs, NULL)) != -1) {
		switch (c) {
		case 'q':
			status = take_queue_bytes(optarg);
			break;
		case 's':
			status = take_max_size(optarg);
			break;
		case 'k':
			status = take_keep(optarg);
			keep_given = 1;
			break;
		case 'l':
			opt.to_syslog = 1;
			break;
		case 'r':
			opt.replace_queue = 1;
			break;
		case 'h':
			print_help();
			return COLLECTOR_OK;
		case ':':
			return bad_usage("option %s needs a value", argv[optind - 1]);
		default:
			return refuse_option(argv[optind - 1]);
		}
	}
	if (status != OPTION_TAKEN)
		return status;
	return check_options(argc, argv, keep_given);
}
