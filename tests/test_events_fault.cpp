/*
 * Event notification under failing system calls: semget, semctl and shmat
 * refusals, an unreadable /proc, and a process table with more listeners
 * than a semaphore can count. The linker routes these calls through the
 * wrappers below (--wrap); each passes through unless a test arms it.
 */
#include "event_support.h"
#include "support.h"
#include "utilkel.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <string>
#include <vector>

/* What the wrappers make fail or fake; all off between tests. */
static struct {
	key_t semget_key;        /* semget under this key fails, 0 none */
	int setval_semnum;       /* SETVAL on this number fails, -1 none */
	bool shmat;              /* shmat fails */
	bool opendir;            /* opendir fails */
	int processes;           /* >0: /proc lists this many listeners */
	int listed;              /* entries of the fake /proc handed out */
	int kills;               /* signals sent to fake listeners */
} fault = {0, -1, false, false, 0, 0, 0};

static char fake_proc;            /* the fake /proc's handle */
static struct dirent fake_entry;

/* The C library's names behind semctl and readdir: 64-bit time and file
 * offsets on a 32-bit processor send both calls to other ones, which the
 * linker wraps as well. */
#ifdef __USE_TIME_BITS64
#define SEMCTL __semctl64
#else
#define SEMCTL semctl
#endif
#ifdef __USE_FILE_OFFSET64
#define READDIR readdir64
#else
#define READDIR readdir
#endif
#define JOIN(a, b) a##b
#define WRAP(name) JOIN(__wrap_, name)
#define REAL(name) JOIN(__real_, name)

extern "C" {
int __real_semget(key_t key, int nsems, int flags);
int REAL(SEMCTL)(int semid, int semnum, int cmd, ...);
void* __real_shmat(int shmid, const void* addr, int flags);
DIR* __real_opendir(const char* name);
struct dirent* REAL(READDIR)(DIR* d);
int __real_closedir(DIR* d);
ssize_t __real_readlink(const char* path, char* buf, size_t size);
int __real_kill(pid_t pid, int sig);

int
__wrap_semget(key_t key, int nsems, int flags)
{
	if (key == fault.semget_key) {
		errno = ENOSPC;
		return -1;
	}
	return __real_semget(key, nsems, flags);
}

int
WRAP(SEMCTL)(int semid, int semnum, int cmd, ...)
{
	/* The semun, passed as one word, by the commands that take one. */
	void* arg = nullptr;
	if (cmd != GETVAL && cmd != GETPID && cmd != GETNCNT && cmd != GETZCNT &&
	    cmd != IPC_RMID) {
		va_list ap;
		va_start(ap, cmd);
		arg = va_arg(ap, void*);
		va_end(ap);
	}
	if (cmd == SETVAL && semnum == fault.setval_semnum) {
		errno = EPERM;
		return -1;
	}
	return REAL(SEMCTL)(semid, semnum, cmd, arg);
}

void*
__wrap_shmat(int shmid, const void* addr, int flags)
{
	if (fault.shmat) {
		errno = ENOMEM;
		return (void*)-1;
	}
	return __real_shmat(shmid, addr, flags);
}

DIR*
__wrap_opendir(const char* name)
{
	if (fault.opendir) {
		errno = EACCES;
		return nullptr;
	}
	if (fault.processes > 0 && strcmp(name, "/proc") == 0) {
		fault.listed = 0;
		return (DIR*)&fake_proc;
	}
	return __real_opendir(name);
}

struct dirent*
WRAP(READDIR)(DIR* d)
{
	if (d != (DIR*)&fake_proc)
		return REAL(READDIR)(d);
	if (fault.listed == fault.processes)
		return nullptr;
	snprintf(fake_entry.d_name, sizeof fake_entry.d_name, "%d", 100000 + fault.listed++);
	return &fake_entry;
}

int
__wrap_closedir(DIR* d)
{
	return d == (DIR*)&fake_proc ? 0 : __real_closedir(d);
}

ssize_t
__wrap_readlink(const char* path, char* buf, size_t size)
{
	static const char target[] = "/usr/lib/cgi-bin/" EVENT_LISTENER_NAME;
	if (fault.processes == 0 || strncmp(path, "/proc/1", 7) != 0)
		return __real_readlink(path, buf, size);
	size_t n = std::min(size, sizeof target - 1);
	memcpy(buf, target, n);
	return (ssize_t)n;
}

/* Every fake listener acknowledges at once: the first signal fills the
 * counter to the most a semaphore holds. */
int
__wrap_kill(pid_t pid, int sig)
{
	if (fault.processes == 0 || pid < 100000)
		return __real_kill(pid, sig);
	if (fault.kills++ == 0)
		REAL(SEMCTL)(esemid, EVENT_ACK_COUNTER, SETVAL, (void*)(long)32767);
	return 0;
}
}

static void
expect_lines(const std::vector<std::string>& expected)
{
	EXPECT_EQ(take_debug_messages(), expected);
}

TEST(EventFaults, InitialValueFailureLeavesThePartlySetSet)
{
	static const struct {
		int semnum;
		const char* line;
		int values[3];     /* as left by the failed set-up */
	} cases[] = {
		{0, "event semctl 0 init failure", {0, 0, 0}},
		{1, "event semctl 1 init failure", {1, 0, 0}},
		{2, "event semctl 2 init failure", {1, 1, 0}},
	};
	create_debug_queue();
	for (const auto& c : cases) {
		SCOPED_TRACE(c.line);
		remove_event_objects();
		fault.setval_semnum = c.semnum;
		EXPECT_EQ(InitEventSemShm(), -1);
		fault.setval_semnum = -1;
		expect_lines({c.line});
		EXPECT_EQ(eshm, nullptr) << "the area is not asked for";
		EXPECT_LT(shmget(EVENT_SHM_KEY, 0, 0), 0);

		/* Every later call opens the set as it is. */
		EXPECT_EQ(InitEventSemShm(), 0);
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(sem_value(i), c.values[i]) << i;
		expect_lines({});
	}
	remove_event_objects();
	remove_debug_queue();
}

TEST(EventFaults, StatusSemaphoreFailures)
{
	create_debug_queue();
	fault.setval_semnum = 0;
	EXPECT_EQ(InitStatusSem(), -1);
	fault.setval_semnum = -1;
	expect_lines({"status record semctl 0 init failure"});
	EXPECT_EQ(InitStatusSem(), 0);
	EXPECT_EQ(semctl(ssemid, 0, GETVAL), 0) << "opened without its value";

	fault.semget_key = STATUS_SEM_KEY;
	EXPECT_EQ(InitStatusSem(), -1);
	EXPECT_EQ(ssemid, -1);
	fault.semget_key = 0;
	expect_lines({"status record semget failure"});
	remove_debug_queue();
}

TEST(EventFaults, SemgetRefusedOtherThanExisting)
{
	create_debug_queue();
	fault.semget_key = EVENT_SEM_KEY;
	EXPECT_EQ(InitEventSemShm(), -1);
	fault.semget_key = 0;
	EXPECT_EQ(esemid, -1);
	EXPECT_EQ(eshm, nullptr);
	expect_lines({"event semget failure"});
	remove_debug_queue();
}

TEST(EventFaults, FailedAttachKeepsTheEarlierAddress)
{
	create_debug_queue();
	fault.shmat = true;
	EXPECT_EQ(InitEventSemShm(), -1);
	fault.shmat = false;
	EXPECT_EQ(eshm, nullptr);
	expect_lines({"failure in event shmat"});

	ASSERT_EQ(InitEventSemShm(), 0);
	char* first = eshm;
	fault.shmat = true;
	EXPECT_EQ(InitEventSemShm(), -1);
	fault.shmat = false;
	EXPECT_EQ(eshm, first);
	EXPECT_EQ(FreeEventSemShm(), 0) << "the earlier attachment is detached";
	expect_lines({"failure in event shmat"});
	remove_debug_queue();
}

TEST(EventFaults, ClearFailureGoesOnAndOldCountMakesTheWaitTimeOut)
{
	ASSERT_EQ(InitEventSemShm(), 0);
	create_debug_queue();
	set_sem_value(2, 3);
	fault.setval_semnum = 2;
	double start = now_seconds();
	EXPECT_EQ(NotifyClient("clear fails", 9), 0);
	double took = now_seconds() - start;
	fault.setval_semnum = -1;
	EXPECT_GE(took, EVENT_ACK_WAIT_SEC - 0.1);
	EXPECT_EQ(sem_value(2), 3);
	EXPECT_EQ(sem_value(0), 1);
	char timeout[96];
	snprintf(timeout, sizeof timeout, EVENT_SEM_LABEL " semid=%d no=2 lock/unlock(0) timeout",
		 esemid);
	expect_lines({"event semctl 2 clear failure", timeout});
	remove_debug_queue();
}

TEST(EventFaults, UnreadableProcSignalsNobody)
{
	ASSERT_EQ(InitEventSemShm(), 0);
	create_debug_queue();
	Listener l = start_listener();
	fault.opendir = true;
	EXPECT_EQ(SignalProcesses(SIGUSR1, EVENT_LISTENER_NAME), -1);
	double start = now_seconds();
	EXPECT_EQ(NotifyClient("nobody hears", 1), 0);
	EXPECT_LT(now_seconds() - start, 1.0);
	fault.opendir = false;
	EXPECT_EQ(listener_line(l, 200), "");
	EXPECT_EQ(std::string(eshm), "time=1&nobody hears");
	expect_lines({});
	stop_listener(l);
	remove_debug_queue();
}

/* k above 32767 must not wrap into an addition: the wait is for as many
 * acknowledgements as a semaphore can hold. */
TEST(EventFaults, WaitForMoreListenersThanASemaphoreCounts)
{
	ASSERT_EQ(InitEventSemShm(), 0);
	create_debug_queue();
	fault.processes = 40000;
	EXPECT_EQ(SignalProcesses(0, EVENT_LISTENER_NAME), 40000);
	fault.kills = 0;
	double start = now_seconds();
	EXPECT_EQ(NotifyClient("crowd", 1), 0);
	double took = now_seconds() - start;
	fault.processes = 0;
	EXPECT_EQ(fault.kills, 40000);
	EXPECT_LT(took, 2.5);
	EXPECT_EQ(sem_value(2), 0) << "the wait took 32767 acknowledgements";
	expect_lines({});
	remove_debug_queue();
}
