/*
 * utilkel: the utility module that every program of the appliance links.
 * Sections: debug log; event notification; text helpers.
 * Results follow one rule: 0 for success, a negative code for failure,
 * unless a function says otherwise.
 */
#ifndef UTILKEL_H
#define UTILKEL_H

#include <sys/types.h>

/* ---- Debug log ------------------------------------------------------- */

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
 * Keys of the event semaphore set (300), the event area (301) and the status
 * record semaphore (302); the identifiers the last set-up calls obtained;
 * the address of the event area in this process, null until attached.
 * Semaphores of the event set: 0 notifier lock, 1 area lock, 2 counter of
 * acknowledgements. Plain globals: one thread of a process uses them.
 */
extern key_t esemkey, eshmkey, ssemkey;
extern int esemid, eshmid, ssemid;
extern char* eshm;

enum {
	EVENT_AREA_SIZE = 8192,   /* bytes of the event area */
	EVENT_NOTIFIER_LOCK = 0,  /* semaphore numbers of the event set */
	EVENT_AREA_LOCK = 1,
	EVENT_ACK_COUNTER = 2,
};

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

#endif
