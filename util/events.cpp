/*
 * Event notification: the event semaphore set (key 300), the event area
 * (key 301) and the status record semaphore (key 302); the one semaphore
 * step everything is built on; publishing an event record and waking the
 * listeners found by a scan of /proc.
 */
#include "utilkel.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

static const char log_tag[] = UTILKEL_LOG_TAG;

enum {
	/* SEMVMX: no semaphore holds more, so a wait for more never ends, and
	 * -k as a short wraps above it. */
	ACK_WAIT_MAX = 32767,
	LINK_PATH_SIZE = 1024,
	LINK_TARGET_MAX = 1024,   /* target bytes compared; one more for NUL */
};

key_t esemkey = EVENT_SEM_KEY;
key_t eshmkey = EVENT_SHM_KEY;
key_t ssemkey = STATUS_SEM_KEY;
int esemid;
int eshmid;
int ssemid;
char* eshm;

/* The argument semctl(2) wants for SETVAL; the C library leaves it to us. */
union semun {
	int val;
	struct semid_ds* buf;
	unsigned short* array;
};

static int
set_value(int semid, int semnum, int value)
{
	union semun arg;
	arg.val = value;
	return semctl(semid, semnum, SETVAL, arg);
}

/* Gives a set just created by this process its values, one after the
 * other; a failure leaves the values given so far. */
static int
init_event_values(void)
{
	static const char* const failure[EVENT_SEM_COUNT] = {
		"event semctl 0 init failure",
		"event semctl 1 init failure",
		"event semctl 2 init failure",
	};
	static const int value[EVENT_SEM_COUNT] = {1, 1, 0};

	for (int i = 0; i < EVENT_SEM_COUNT; i++) {
		if (set_value(esemid, i, value[i]) != 0) {
			kel_debug_print(log_tag, "%s", failure[i]);
			return -1;
		}
	}
	return 0;
}

int
InitEventSemShm()
{
	esemkey = EVENT_SEM_KEY;
	esemid = semget(esemkey, EVENT_SEM_COUNT, IPC_CREAT | IPC_EXCL | 0666);
	if (esemid >= 0) {
		if (init_event_values() != 0)
			return -1;
	} else if (errno == EEXIST) {
		/* Someone else created it: open it, leave its values alone. */
		esemid = semget(esemkey, EVENT_SEM_COUNT, IPC_CREAT | 0666);
	}
	if (esemid < 0) {
		kel_debug_print(log_tag, "event semget failure");
		return -1;
	}

	eshmid = shmget(eshmkey, EVENT_AREA_SIZE, IPC_CREAT | 0666);
	if (eshmid < 0) {
		kel_debug_print(log_tag, "failure in event shmget");
		return -1;
	}
	/* A failed attach leaves eshm as it was, so an earlier attachment can
	 * still be detached. */
	void* area = shmat(eshmid, NULL, 0);
	if (area == (void*)-1) {
		kel_debug_print(log_tag, "failure in event shmat");
		return -1;
	}
	eshm = (char*)area;
	return 0;
}

int
InitStatusSem()
{
	ssemkey = STATUS_SEM_KEY;
	ssemid = semget(ssemkey, 1, IPC_CREAT | IPC_EXCL | 0666);
	if (ssemid >= 0) {
		if (set_value(ssemid, 0, 1) != 0) {
			kel_debug_print(log_tag, "status record semctl 0 init failure");
			return -1;
		}
		return 0;
	}
	if (errno == EEXIST)
		ssemid = semget(ssemkey, 1, IPC_CREAT | 0666);
	if (ssemid < 0) {
		kel_debug_print(log_tag, "status record semget failure");
		return -1;
	}
	return 0;
}

int
FreeEventSemShm()
{
	return shmdt(eshm);
}

int
LockUnlockSem(const char* label, int semid, int semnum, short op, bool undo,
	      int sec, int nsec)
{
	struct sembuf step;
	step.sem_num = (unsigned short)semnum;
	step.sem_op = op;
	step.sem_flg = undo ? SEM_UNDO : 0;

	int timed = sec != 0 || nsec != 0;
	int r;
	if (timed) {
		struct timespec limit;
		limit.tv_sec = sec;
		limit.tv_nsec = nsec;
		r = semtimedop(semid, &step, 1, &limit);
	} else {
		r = semop(semid, &step, 1);
	}
	if (r == 0)
		return SEM_STEP_DONE;

	int timeout = timed && errno == EAGAIN;
	kel_debug_print(log_tag, "%s semid=%d no=%d lock/unlock(%d) %s",
			label != NULL ? label : "", semid, semnum, (int)op,
			timeout ? "timeout" : "failure");
	return timeout ? SEM_STEP_TIMEOUT : SEM_STEP_FAILED;
}

/* The event record: its head, the text cut to fit, zero bytes to the end
 * of the area, whose last byte is therefore always zero. */
static void
write_event_record(const char* text, unsigned long time)
{
	int n = snprintf(eshm, EVENT_AREA_SIZE, EVENT_RECORD_HEAD, time);
	if (n < 0)
		n = 0;
	size_t t = strnlen(text, EVENT_AREA_SIZE - (size_t)n - 1);
	memcpy(eshm + n, text, t);
	memset(eshm + n + t, 0, EVENT_AREA_SIZE - (size_t)n - t);
}

/* The acknowledgement wait for k listeners: until k have come in since the
 * clear; with none signalled, until the counter is 0. */
static void
wait_for_acks(int k)
{
	if (k > ACK_WAIT_MAX)
		k = ACK_WAIT_MAX;
	LockUnlockSem(EVENT_SEM_LABEL, esemid, EVENT_ACK_COUNTER, (short)-k, false,
		      EVENT_ACK_WAIT_SEC, 0);
}

/* Under the area lock, which is held only while the record is written.
 * 0 when the record is written and the lock given back. */
static int
publish_record(const char* text, unsigned long time)
{
	if (LockUnlockSem(EVENT_SEM_LABEL, esemid, EVENT_AREA_LOCK, -1, true,
			  EVENT_LOCK_WAIT_SEC, 0) != SEM_STEP_DONE)
		return -1;
	write_event_record(text, time);
	if (LockUnlockSem(EVENT_SEM_LABEL, esemid, EVENT_AREA_LOCK, 1, true,
			  EVENT_RELEASE_WAIT_SEC, 0) != SEM_STEP_DONE)
		return -1;
	return 0;
}

int
NotifyClient(const char* text, unsigned long time)
{
	if (eshm == NULL)
		return -1;
	if (text == NULL)
		text = "";
	if (LockUnlockSem(EVENT_SEM_LABEL, esemid, EVENT_NOTIFIER_LOCK, -1, true,
			  EVENT_LOCK_WAIT_SEC, 0) != SEM_STEP_DONE)
		return -1;

	if (publish_record(text, time) == 0) {
		if (set_value(esemid, EVENT_ACK_COUNTER, 0) != 0)
			kel_debug_print(log_tag, "event semctl 2 clear failure");
		int k = SignalProcesses(EVENT_WAKE_SIGNAL, EVENT_LISTENER_NAME);
		wait_for_acks(k < 0 ? 0 : k);
	}

	if (LockUnlockSem(EVENT_SEM_LABEL, esemid, EVENT_NOTIFIER_LOCK, 1, true,
			  EVENT_RELEASE_WAIT_SEC, 0) != SEM_STEP_DONE)
		return -1;
	return 0;
}

/* The process id that a /proc entry names, or 0 when it names none. */
static pid_t
entry_pid(const char* name)
{
	if (name[0] < '0' || name[0] > '9')
		return 0;
	char* end;
	long pid = strtol(name, &end, 10);
	if (*end != '\0' || pid <= 0 || pid != (pid_t)pid)
		return 0;
	return (pid_t)pid;
}

int
SignalProcesses(int sig, const char* pattern)
{
	char path[LINK_PATH_SIZE];
	char target[LINK_TARGET_MAX + 1];

	if (pattern == NULL)
		return 0;
	/* The system's own /proc, never under APPLIANCE_ROOT. */
	DIR* proc = opendir("/proc");
	if (proc == NULL)
		return -1;

	int count = 0;
	while (struct dirent* e = readdir(proc)) {
		pid_t pid = entry_pid(e->d_name);
		if (pid == 0)
			continue;
		snprintf(path, sizeof path, "/proc/%s/exe", e->d_name);
		ssize_t n = readlink(path, target, LINK_TARGET_MAX);
		if (n < 1)
			continue;
		target[n] = '\0';
		if (strstr(target, pattern) != NULL) {
			kill(pid, sig);  /* counted whether delivered or not */
			count++;
		}
	}
	closedir(proc);
	return count;
}
