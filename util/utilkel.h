/*
 * utilkel: the utility module that every program of the appliance links.
 * Sections: wire contract; debug log; event notification; text helpers;
 * files; XML reader.
 * Results follow one rule: 0 for success, a negative code for failure,
 * unless a function says otherwise.
 */
#ifndef UTILKEL_H
#define UTILKEL_H

#include <fcntl.h>      /* kel_open_regular's flags */
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>

/* ---- Wire contract --------------------------------------------------- */

/*
 * What separate processes agree on: every program that logs and the log
 * collector that reads the debug queue; the notifier and the listeners it
 * wakes. Each fact is fixed here once, and the module, its programs, the
 * stand-ins, the tests and the build use it by name. A change breaks every
 * peer already deployed.
 */

/* System V keys, fixed machine-wide. */
enum {
	EVENT_SEM_KEY = 300,   /* event semaphore set */
	EVENT_SHM_KEY = 301,   /* event area */
	STATUS_SEM_KEY = 302,  /* status record semaphore */
	DEBUG_QUEUE_KEY = 303, /* debug queue; the log collector creates it */
};

/*
 * The debug queue's mode. A sender opens the queue asking for all these
 * bits and without creating it; the kernel grants that only when the
 * sender's class (owner, group or other) holds all three, so the collector
 * creates it with all of them, for senders of every user.
 */
enum { DEBUG_QUEUE_MODE = 0777 };

/*
 * The debug record: one message of type DEBUG_RECORD_TYPE, always sent with
 * its whole text, which holds a line, a line feed, a zero byte and zero
 * fill. A queue line is the header "PPPPPtTTTTT YYMMDD HHMMSS " (process
 * id, tag character, thread id, local date and time) and the message, which
 * always begins at DEBUG_QUEUE_HEADER. A fallback file's line is the stamp
 * "YYMMDD HHMMSS ", the message and a line feed, built in a text of the
 * same size.
 */
enum {
	DEBUG_RECORD_TYPE = 1,
	DEBUG_TEXT_SIZE = 240,
};

struct kel_debug_record {
	long type;                   /* DEBUG_RECORD_TYPE */
	char text[DEBUG_TEXT_SIZE];  /* line, LF, NUL, zero fill */
};

enum {
	DEBUG_ORIGIN_WIDTH = sizeof "PPPPPtTTTTT " - 1,
	DEBUG_STAMP_WIDTH = sizeof "YYMMDD HHMMSS " - 1,
	DEBUG_QUEUE_HEADER = DEBUG_ORIGIN_WIDTH + DEBUG_STAMP_WIDTH,
	DEBUG_FILE_HEADER = DEBUG_STAMP_WIDTH,
	/* Room for the message: the text less its header, LF and NUL. */
	DEBUG_QUEUE_MESSAGE_MAX = DEBUG_TEXT_SIZE - DEBUG_QUEUE_HEADER - 2,
	DEBUG_FILE_MESSAGE_MAX = DEBUG_TEXT_SIZE - DEBUG_FILE_HEADER - 2,
};

/* The figures that the collector and every reader of the lines rely on. */
static_assert(DEBUG_QUEUE_HEADER == 26, "a queue line's message begins at 26");
static_assert(DEBUG_QUEUE_MESSAGE_MAX == 212, "a queue line holds 212 message bytes");
static_assert(DEBUG_FILE_MESSAGE_MAX == 224, "a fallback line holds 224 message bytes");

/* The semaphores of the event set, by number. */
enum {
	EVENT_NOTIFIER_LOCK = 0,  /* 1 free, 0 held for a whole notification */
	EVENT_AREA_LOCK = 1,      /* 1 free, 0 held while the record is written */
	EVENT_ACK_COUNTER = 2,    /* cleared, then raised by 1 by each listener */
	EVENT_SEM_COUNT = 3,
};

/* The event area and the waits of a notification. */
enum {
	EVENT_AREA_SIZE = 8192,   /* bytes of the event area */
	EVENT_LOCK_WAIT_SEC = 30, /* longest wait for the notifier or area lock */
	EVENT_RELEASE_WAIT_SEC = 60, /* releases never wait; picks the timed form */
	EVENT_ACK_WAIT_SEC = 3,   /* longest wait for the acknowledgements */
};

/* The head of the event record, printf-style with the time; the text
 * follows it, then zero bytes to the end of the area. */
#define EVENT_RECORD_HEAD "time=%lu&"

/* What listeners run as: a notification wakes, with EVENT_WAKE_SIGNAL, every
 * process whose executable path holds this name. The build names the
 * stand-in listener after it. */
#define EVENT_LISTENER_NAME "tamblo.cgi"
#define EVENT_WAKE_SIGNAL SIGUSR1

/* ---- Debug log ------------------------------------------------------- */

/* The tag of the module's own debug lines. */
#define UTILKEL_LOG_TAG "../util/utilkel"

/*
 * Sends one time-stamped line to the debug queue (key 303), or, when no
 * queue can be opened and the debug marker exists, appends it to the
 * fallback file of this process and thread. Never waits, never throws.
 * Returns 0 when sent, -1 when the send was refused or nothing could take
 * the line; on the fallback path 0 when the file cannot be opened and else
 * the result of closing the file.
 */
int kel_debug_print(const char* tag, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

/* ---- Event notification ---------------------------------------------- */

/*
 * Keys of the event semaphore set, the event area and the status record
 * semaphore (EVENT_SEM_KEY, EVENT_SHM_KEY, STATUS_SEM_KEY); the identifiers
 * the last set-up calls obtained; the address of the event area in this
 * process, null until attached. Plain globals: one thread of a process
 * uses them.
 */
extern key_t esemkey, eshmkey, ssemkey;
extern int esemid, eshmid, ssemid;
extern char* eshm;

/* How the debug lines of the semaphore steps on the event set name it. */
#define EVENT_SEM_LABEL "esem"

/* Results of LockUnlockSem. */
enum {
	SEM_STEP_DONE = 0,        /* the operation was made */
	SEM_STEP_TIMEOUT = 1,     /* the time-out expired first */
	SEM_STEP_FAILED = -1,     /* any other failure, an interrupted wait too */
};

/*
 * Creates (values 1, 1, 0) or opens the event semaphore set and creates or
 * opens the 8192-byte event area, and attaches the area at eshm. Only the
 * process that creates the set gives it its values. Returns 0, or -1 after
 * one log line. Each successful call attaches the area once more; nothing
 * is ever removed from the system.
 */
int InitEventSemShm();

/* Creates (value 1) or opens the status record semaphore into ssemid.
 * Returns 0, or -1 after one log line. */
int InitStatusSem();

/* Detaches the area attached at eshm, which keeps its value. Returns 0, or
 * -1 when the system refuses (nothing attached there). No log line. */
int FreeEventSemShm();

/*
 * One operation op on semaphore semnum of the set semid, with SEM_UNDO when
 * undo is set. With sec or nsec non-zero it waits at most that long, with
 * both zero without limit. label names the set in the log lines. Returns
 * SEM_STEP_DONE, SEM_STEP_TIMEOUT or SEM_STEP_FAILED, the last two after one
 * log line.
 */
int LockUnlockSem(const char* label, int semid, int semnum, short op, bool undo,
		  int sec, int nsec);

/*
 * Publishes one event: writes "time=<time>&<text>" and zero bytes to the end
 * of the event area under the area lock, sends SIGUSR1 to every process
 * whose executable path contains "tamblo.cgi" and waits at most 3 s for as
 * many acknowledgements, all under the notifier lock. InitEventSemShm must
 * have returned 0 first. Returns 0, or -1 when the notifier lock was not
 * taken or not given back (also when no area is attached). A null text is
 * published as an empty one.
 */
int NotifyClient(const char* text, unsigned long time);

/*
 * Sends sig to every process whose executable link target (its first 1024
 * bytes) contains pattern, this process included. Returns the count of
 * processes signalled, delivered or not; 0 for a null pattern; -1 when
 * "/proc" cannot be read.
 */
int SignalProcesses(int sig, const char* pattern);

/* ---- Text helpers ---------------------------------------------------- */

/* 1 if text is at most one leading "-" and at most limit decimal digits
 * (a negative limit sets no bound), else 0. */
int check_int(const char* text, int limit);

/* 1 if text is at most limit decimal digits, else 0. */
int check_digits(const char* text, int limit);

/* Copies at most size - 1 bytes of source into target and fills the rest
 * of its size bytes with NUL, so target is always terminated; writes
 * nothing past target[size - 1], and nothing at all when size is 0.
 * Returns target. */
char* strncpytrm(char* target, const char* source, unsigned size);

/*
 * Scrambles two texts together in place: each character moves within the
 * alphabet "+" to "z" by a shift drawn from its position and its neighbour,
 * and the last character of each text draws on the first of the other, so
 * the pair is only restored together, each text in its own role. Lengths
 * and terminators stay as they are. An obfuscation, not encryption.
 * A pair in which either text is empty is left unchanged. Returns nothing.
 */
void kel_encode(char* first, char* second);

/*
 * Restores, in place, a pair exactly as kel_encode left it, first and
 * second in the same roles. Alphabet characters come back as they were;
 * bytes 1 to 42 come back raised by 80, bytes 123 to 127 lowered by 80.
 * A pair in which either text is empty is left unchanged. Returns nothing.
 */
void kel_decode(char* first, char* second);

/* ---- Files ----------------------------------------------------------- */

/* Results of kel_open_regular besides a descriptor. */
enum {
	KEL_OPEN_FAILED = -1,     /* the open failed; errno says why */
	KEL_NOT_REGULAR = -2,     /* opened, but not a regular file (or its
				   * status cannot be read); closed again */
};

/*
 * Opens path with open(2)'s flags and mode (O_RDONLY, 0 to read; O_CREAT,
 * O_EXCL, O_APPEND, O_NOFOLLOW as the caller needs), without waiting (a
 * FIFO without a writer or reader, a file under another process's lease)
 * and only when it is a regular file; its reads and writes then wait as
 * any regular file's do. Returns the descriptor (close on exec),
 * KEL_OPEN_FAILED or KEL_NOT_REGULAR. When st is not null it receives the
 * file's status, also with KEL_NOT_REGULAR (all zero when the status
 * cannot be read). Logs nothing.
 */
int kel_open_regular(const char* path, int flags, mode_t mode, struct stat* st);

/* ---- XML reader ------------------------------------------------------ */

/*
 * One element of a document parsed in place. name and value point into the
 * document text and live as long as it does; a node owns its child list
 * and the siblings that follow it. Every node is a heap block of its own.
 */
struct uXmlNode {
	char* name;       /* whole text of the opening tag; not owned */
	char* value;      /* trimmed text or CDATA content, null when the
			   * element has child elements; not owned */
	char* buffer;     /* document text, owned; set on the root of a tree
			   * from uXmlOpen only */
	uXmlNode* child;  /* first child element, owned */
	uXmlNode* next;   /* next sibling, owned; null on a root */
};

/* Codes of the reader: uXmlReadNode returns -1 to -10; uXmlParser logs
 * -1 to -15 and uXmlOpen -16 to -19 (tag UTILKEL_LOG_TAG). */
enum uXmlReadCode {
	UXML_OK = 0,
	UXML_NO_MARKUP = -1,      /* no "<" after an opening tag */
	UXML_CDATA_OPEN = -2,     /* "<![CDATA[" without "]]>" */
	UXML_CDATA_NO_TAG = -3,   /* no "<" after "]]>" */
	UXML_CDATA_NO_CLOSE = -4, /* after "]]>" no "</" closing tag with ">" */
	UXML_CDATA_MISMATCH = -5, /* the tag closing a CDATA names another */
	UXML_TAG_OPEN = -6,       /* a child's opening tag has no ">" */
	UXML_NO_MEMORY_CHILD = -7,/* no memory for a child node */
	UXML_UNCLOSED = -8,       /* no "<" after a child element */
	UXML_CLOSE_OPEN = -9,     /* a closing tag has no ">" */
	UXML_MISMATCH = -10,      /* a closing tag names another element */
	UXML_NO_TAG = -11,        /* no "<" in the text */
	UXML_PI_OPEN = -12,       /* "<?" without "?>" */
	UXML_NO_ROOT = -13,       /* no "<" after a "?>" */
	UXML_ROOT_OPEN = -14,     /* the root tag has no ">" */
	UXML_NO_MEMORY_ROOT = -15,/* no memory for the root node */
	UXML_NO_FILE = -16,       /* the file cannot be opened for reading
				   * at once */
	UXML_NO_MEMORY_TEXT = -17,/* no memory for the file text */
	UXML_SHORT_READ = -18,    /* the file did not read whole as one item:
				   * empty, shrunk, or without a length
				   * (a FIFO, a device, a folder) */
	UXML_BAD_FILE = -19,      /* the file text does not parse */
};

/* Codes of the path lookups. */
enum uXmlGetCode {
	UXML_NO_START = -1,       /* the start node is null */
	UXML_BAD_FIRST = -2,      /* first name null or not the start node's */
	UXML_NO_CHILDREN = -3,    /* the path goes on below a childless element */
	UXML_NOT_FOUND = -4,      /* no child bears the next name */
	UXML_BAD_INT = -5,        /* uXmlGetInt: not "-" and up to 10 digits */
	UXML_NO_MEMORY_COPY = -5, /* uXmlDupStr: no memory for the copy */
	UXML_NO_TEXT = -6,        /* uXmlGetInt, uXmlDupStr, uXmlCpyStr: the
				   * element has child elements, so no text */
	UXML_BAD_LENGTH = -7,     /* uXmlDupStr, uXmlCpyStr: length below 1 */
};

/*
 * Reads the file at path and parses it. Returns the root, which owns the
 * file text (its buffer); release it with uXmlClose. Returns null on
 * failure and logs "uXmlOpen <path> error=<code>", code -16 to -19 (on -19
 * after the parser's own line). The open never waits: a file that cannot
 * be opened at once (under another process's lease) gives -16. Only a
 * regular file has a length to read: a FIFO, a device or a folder gives
 * -18 unread, as an empty file does; a null path gives -16.
 */
uXmlNode* uXmlOpen(const char* path);

/*
 * Parses text in place: writes zero bytes into it and sets *root to a tree
 * whose names and texts point into it. The text stays the caller's and
 * must outlive the tree; release the tree with uXmlClose. Returns 0, or a
 * code from -1 to -15 (-11 for a null text) with *root untouched; logs
 * nothing. Any depth and any number of siblings; the machine stack does
 * not grow with either.
 */
int uXmlParse(char* text, uXmlNode** root);

/* uXmlParse that logs: the root, or null after the line
 * "uXmlParser error=<code>". */
uXmlNode* uXmlParser(char* text);

/*
 * Reads the content and the closing tag of node, whose opening tag ends
 * just before cursor, building its subtree. Returns 0 with cursor just
 * past the closing tag, or a code from -1 to -10; on failure the nodes
 * linked so far hang below node, to be released with it. Logs nothing.
 */
int uXmlReadNode(uXmlNode* node, char*& cursor);

/* Releases node (null: nothing), everything below it and every sibling
 * that follows it, with the buffer of each. Logs nothing. */
void uXmlFree(uXmlNode* node);

/* Releases a tree from uXmlOpen or uXmlParser (null: nothing) and the
 * file text it owns; never a text passed to uXmlParser. */
void uXmlClose(uXmlNode* root);

/*
 * Path lookups. The path is a list of names ended by a null pointer: the
 * first names the start node itself, each further one the first child of
 * that name. Every lookup returns 0 or a code of uXmlGetCode, writes its
 * out-parameter or destination only on 0, and logs nothing.
 */

/* text = the element's value: the tree's own text, or null for an element
 * with child elements (result 0 all the same). Codes -1 to -4. */
int uXmlGet(uXmlNode* start, char*& text, va_list path);
int uXmlGetStr(uXmlNode* start, char*& text, ...);

/* number = the element's text read in base 10, clamped to the 32-bit
 * range; an empty text or a lone "-" gives 0. Codes -1 to -6. */
int uXmlGetInt(uXmlNode* start, int& number, ...);

/* copy = a new block (the caller frees it with free) holding the text cut
 * to at most length - 1 characters, no larger than the text needs.
 * Codes -1 to -7. */
int uXmlDupStr(uXmlNode* start, char*& copy, int length, ...);

/* Writes exactly length bytes into dest: the text cut to at most
 * length - 1 characters, then zero bytes. Codes -1 to -4, -6, -7. */
int uXmlCpyStr(uXmlNode* start, char* dest, int length, ...);

#endif
