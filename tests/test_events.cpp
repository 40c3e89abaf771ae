/*
 * Event notification: setting up the semaphore sets and the event area,
 * the semaphore step, the /proc scan and whole notifications with real
 * tamblo.cgi listeners. Every test runs in namespaces of its own, so the
 * keys and the process scan see only what the test makes.
 *
 * The set-up tests write the keys (300-302), the semaphore count and the
 * area size as numbers on purpose: they pin what the deployed listeners
 * open, so that an edit of utilkel.h's contract fails here. Elsewhere the
 * tests use the header's names.
 */
#include "event_support.h"
#include "support.h"
#include "utilkel.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string
lock_line(int semnum, int op, const char* outcome)
{
	return EVENT_SEM_LABEL " semid=" + std::to_string(esemid) + " no=" + std::to_string(semnum) +
	       " lock/unlock(" + std::to_string(op) + ") " + outcome;
}

static std::string
record_of(unsigned long time, const std::string& text)
{
	return "time=" + std::to_string(time) + "&" + text;
}

/* The area holds record and zero bytes behind it to its end. */
static void
expect_area_holds(const std::string& record)
{
	std::string area = area_bytes();
	ASSERT_LT(record.size(), area.size());
	EXPECT_EQ(area.substr(0, record.size()), record);
	EXPECT_EQ(area.find_first_not_of('\0', record.size()), std::string::npos)
		<< "bytes behind the record are not all zero";
}

/* Every test sends the module's log lines to a debug queue of its own
 * namespace. */
class EventTest : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_GE(create_debug_queue(), 0); }
	void TearDown() override { remove_debug_queue(); }
};

/* Most start with the event objects set up as well. */
class EventObjectsTest : public EventTest {
protected:
	void SetUp() override
	{
		EventTest::SetUp();
		ASSERT_EQ(InitEventSemShm(), 0);
	}
};

using EventSetup = EventTest;
using SemaphoreStep = EventObjectsTest;
using ListenerScan = EventObjectsTest;
using Notification = EventObjectsTest;
using EventTools = EventObjectsTest;

/* ---- Setting up -------------------------------------------------------- */

TEST_F(EventSetup, CreatesThenOpensWithoutChanges)
{
	ASSERT_EQ(InitEventSemShm(), 0);
	/* The keys, the count and the size, pinned by number (see the head
	 * comment). */
	EXPECT_EQ(esemkey, 300);
	ASSERT_GE(esemid, 0);
	ASSERT_NE(eshm, nullptr);
	EXPECT_EQ(esemid, semget(300, 0, 0));
	EXPECT_EQ(eshmid, shmget(301, 0, 0));

	struct semid_ds sem;
	ASSERT_EQ(semctl(esemid, 0, IPC_STAT, &sem), 0);
	EXPECT_EQ(sem.sem_nsems, 3u);
	EXPECT_EQ(sem.sem_perm.mode & 0777, 0666u);
	struct shmid_ds shm;
	ASSERT_EQ(shmctl(eshmid, IPC_STAT, &shm), 0);
	EXPECT_EQ(shm.shm_segsz, 8192u);
	EXPECT_EQ(shm.shm_perm.mode & 0777, 0666u);
	EXPECT_EQ(sem_value(0), 1);
	EXPECT_EQ(sem_value(1), 1);
	EXPECT_EQ(sem_value(2), 0);
	EXPECT_EQ(area_bytes(), std::string(8192, '\0'));

	/* As in the middle of a notification: the notifier lock taken, a
	 * record written, acknowledgements counted. A second process opens
	 * both objects and changes none of it. */
	ASSERT_EQ(LockUnlockSem(EVENT_SEM_LABEL, esemid, 0, -1, true, 1, 0), 0);
	set_sem_value(2, 4);
	memcpy(eshm, "time=1&busy", 11);
	Listener other = start_listener();
	stop_listener(other);
	EXPECT_EQ(sem_value(0), 0);
	EXPECT_EQ(sem_value(1), 1);
	EXPECT_EQ(sem_value(2), 4);
	expect_area_holds("time=1&busy");

	/* So does a second call in this process. */
	int first = esemid;
	EXPECT_EQ(InitEventSemShm(), 0);
	EXPECT_EQ(esemid, first);
	EXPECT_EQ(sem_value(0), 0);
	EXPECT_TRUE(take_debug_messages().empty());
}

TEST_F(EventSetup, StatusSemaphoreCreatedThenOpened)
{
	ssemkey = 0;
	ASSERT_EQ(InitStatusSem(), 0);
	EXPECT_EQ(ssemkey, 302);
	ASSERT_EQ(ssemid, semget(302, 0, 0));
	EXPECT_EQ(semctl(ssemid, 0, GETVAL), 1);
	ASSERT_EQ(semctl(ssemid, 0, SETVAL, 0), 0);
	int first = ssemid;
	EXPECT_EQ(InitStatusSem(), 0);
	EXPECT_EQ(ssemid, first);
	EXPECT_EQ(semctl(ssemid, 0, GETVAL), 0);
	EXPECT_TRUE(take_debug_messages().empty());
}

struct ExistingObject {
	const char* name;
	key_t key;
	bool semaphores;        /* a semaphore set, else a segment */
	int size;               /* semaphores or bytes */
	int result;
	const char* message;    /* the one line expected, or null */
	bool set_open;          /* esemid names the set afterwards */
};

TEST_F(EventSetup, ExistingObjectsDecideTheOutcome)
{
	static const ExistingObject cases[] = {
		{"set of three", 300, true, 3, 0, nullptr, true},
		{"larger segment", 301, false, 16384, 0, nullptr, true},
		{"set of two", 300, true, 2, -1, "event semget failure", false},
		{"set of one", 300, true, 1, -1, "event semget failure", false},
		{"segment of 8191 bytes", 301, false, 8191, -1, "failure in event shmget", true},
		{"segment of one byte", 301, false, 1, -1, "failure in event shmget", true},
	};
	for (const ExistingObject& c : cases) {
		SCOPED_TRACE(c.name);
		remove_event_objects();
		int id = c.semaphores ? semget(c.key, c.size, IPC_CREAT | 0600)
				      : shmget(c.key, c.size, IPC_CREAT | 0600);
		ASSERT_GE(id, 0);
		EXPECT_EQ(InitEventSemShm(), c.result);
		std::vector<std::string> lines = take_debug_messages();
		if (c.message != nullptr) {
			ASSERT_EQ(lines.size(), 1u);
			EXPECT_EQ(lines[0], c.message);
			EXPECT_EQ(eshm, nullptr);
		} else {
			EXPECT_TRUE(lines.empty());
			EXPECT_NE(eshm, nullptr);
		}
		if (c.set_open)
			EXPECT_EQ(esemid, semget(300, 0, 0));
		else
			EXPECT_EQ(esemid, -1);
	}
	remove_event_objects();
}

TEST_F(EventSetup, SecondAttachIsTheOneDetached)
{
	EXPECT_EQ(eshm, nullptr);
	EXPECT_EQ(FreeEventSemShm(), -1) << "detach before any attach";

	ASSERT_EQ(InitEventSemShm(), 0);
	char* first = eshm;
	ASSERT_EQ(InitEventSemShm(), 0);
	char* second = eshm;
	EXPECT_NE(first, second);
	struct shmid_ds shm;
	ASSERT_EQ(shmctl(eshmid, IPC_STAT, &shm), 0);
	EXPECT_EQ(shm.shm_nattch, 2u);

	EXPECT_EQ(FreeEventSemShm(), 0);
	EXPECT_EQ(eshm, second) << "eshm keeps its value";
	ASSERT_EQ(shmctl(eshmid, IPC_STAT, &shm), 0);
	EXPECT_EQ(shm.shm_nattch, 1u);
	first[0] = 'x';  /* the first attachment is still there */
	EXPECT_EQ(FreeEventSemShm(), -1) << "detached already";

	/* Set up anew, the area is usable again, with the same bytes. */
	ASSERT_EQ(InitEventSemShm(), 0);
	EXPECT_EQ(eshm[0], 'x');
	EXPECT_EQ(shmdt(first), 0);
	EXPECT_TRUE(take_debug_messages().empty());
}

TEST_F(EventSetup, NotificationBeforeSetupFails)
{
	ASSERT_EQ(eshm, nullptr);
	EXPECT_EQ(NotifyClient("x", 1), -1);
}

/* ---- One semaphore step ----------------------------------------------- */

struct SemStep {
	const char* name;
	const char* label;
	bool bad_set;        /* use the identifier -1 */
	int semnum;
	short op;
	int sec, nsec;
	int preset;          /* value of the semaphore before the step */
	int result;
	const char* outcome; /* "timeout", "failure" or null for no line */
	double min_wait, max_wait;
	int after;           /* value afterwards, -1 not checked */
};

TEST_F(SemaphoreStep, EachStepGivesItsResultAndAtMostOneLine)
{
	static const SemStep cases[] = {
		{"lock taken", EVENT_SEM_LABEL, false, 0, -1, 1, 0, 1, 0, nullptr, 0, 0.5, 0},
		{"release adds", EVENT_SEM_LABEL, false, 1, 1, EVENT_RELEASE_WAIT_SEC, 0, 0, 0, nullptr, 0, 0.5, 1},
		{"release untimed", EVENT_SEM_LABEL, false, 1, 1, 0, 0, 0, 0, nullptr, 0, 0.5, 1},
		{"zero on zero", EVENT_SEM_LABEL, false, 2, 0, EVENT_ACK_WAIT_SEC, 0, 0, 0, nullptr, 0, 0.5, 0},
		{"half a second", EVENT_SEM_LABEL, false, 0, -1, 0, 500000000, 0, 1, "timeout", 0.45, 2, 0},
		{"zero on one", EVENT_SEM_LABEL, false, 2, 0, 0, 200000000, 1, 1, "timeout", 0.15, 2, 1},
		{"beyond any value", EVENT_SEM_LABEL, false, 2, SHRT_MIN, 0, 100000000, 5, 1, "timeout", 0.05, 2, 5},
		{"above the maximum", EVENT_SEM_LABEL, false, 2, SHRT_MAX, 1, 0, 1, -1, "failure", 0, 0.5, 1},
		{"no such semaphore", EVENT_SEM_LABEL, false, 3, -1, 1, 0, 1, -1, "failure", 0, 0.5, -1},
		{"negative number", EVENT_SEM_LABEL, false, -1, -1, 1, 0, 1, -1, "failure", 0, 0.5, -1},
		{"no such set", EVENT_SEM_LABEL, true, 0, -1, 1, 0, 1, -1, "failure", 0, 0.5, -1},
		{"nanoseconds too many", EVENT_SEM_LABEL, false, 0, -1, 0, 1000000000, 0, -1, "failure", 0, 0.5, 0},
		{"negative seconds", EVENT_SEM_LABEL, false, 0, -1, -1, 0, 0, -1, "failure", 0, 0.5, 0},
		{"other label", "status", false, 0, -1, 0, 100000000, 0, 1, "timeout", 0.05, 2, 0},
		{"null label", nullptr, false, 3, 1, 1, 0, 1, -1, "failure", 0, 0.5, -1},
	};
	for (const SemStep& c : cases) {
		SCOPED_TRACE(c.name);
		if (c.semnum >= 0 && c.semnum < 3)
			set_sem_value(c.semnum, c.preset);
		int set = c.bad_set ? -1 : esemid;
		double start = now_seconds();
		EXPECT_EQ(LockUnlockSem(c.label, set, c.semnum, c.op, true, c.sec, c.nsec), c.result);
		double took = now_seconds() - start;
		EXPECT_GE(took, c.min_wait);
		EXPECT_LT(took, c.max_wait);
		std::vector<std::string> lines = take_debug_messages();
		if (c.outcome == nullptr) {
			EXPECT_TRUE(lines.empty());
		} else {
			ASSERT_EQ(lines.size(), 1u);
			EXPECT_EQ(lines[0], std::string(c.label ? c.label : "") + " semid=" +
						    std::to_string(set) + " no=" + std::to_string(c.semnum) +
						    " lock/unlock(" + std::to_string(c.op) + ") " + c.outcome);
		}
		if (c.after >= 0) {
			EXPECT_EQ(sem_value(c.semnum), c.after);
		}
	}
}

TEST_F(SemaphoreStep, UntimedStepsWaitAsLongAsNeeded)
{
	struct {
		const char* name;
		int semnum, preset;
		short op;        /* the step waited on */
		short other_op;  /* what another process does after 0.6 s */
	} cases[] = {
		{"lock", 1, 0, -1, 1},
		{"zero", 2, 1, 0, -1},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		set_sem_value(c.semnum, c.preset);
		pid_t other = fork();
		if (other == 0) {
			usleep(600000);
			_exit(LockUnlockSem("other", esemid, c.semnum, c.other_op, false, 0, 0) == 0 ? 0 : 1);
		}
		double start = now_seconds();
		EXPECT_EQ(LockUnlockSem(EVENT_SEM_LABEL, esemid, c.semnum, c.op, false, 0, 0), 0);
		EXPECT_GE(now_seconds() - start, 0.5);
		int status;
		waitpid(other, &status, 0);
		EXPECT_EQ(status, 0);
	}
	EXPECT_TRUE(take_debug_messages().empty());
}

static void
on_signal(int)
{
}

TEST_F(SemaphoreStep, InterruptedWaitFails)
{
	struct sigaction sa = {};
	sa.sa_handler = on_signal;
	sa.sa_flags = SA_RESTART;  /* semaphore waits are never restarted */
	ASSERT_EQ(sigaction(SIGUSR2, &sa, nullptr), 0);
	set_sem_value(0, 0);
	for (int sec : {5, 0}) {
		SCOPED_TRACE(sec);
		pid_t self = getpid();
		pid_t other = fork();
		if (other == 0) {
			usleep(200000);
			kill(self, SIGUSR2);
			_exit(0);
		}
		double start = now_seconds();
		EXPECT_EQ(LockUnlockSem(EVENT_SEM_LABEL, esemid, 0, -1, true, sec, 0), -1);
		EXPECT_LT(now_seconds() - start, 3.0);
		waitpid(other, nullptr, 0);
		std::vector<std::string> lines = take_debug_messages();
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_EQ(lines[0], lock_line(0, -1, "failure"));
		EXPECT_EQ(sem_value(0), 0);
	}
}

TEST_F(SemaphoreStep, UndoGivesBackTheLockOfAKilledHolder)
{
	for (bool undo : {true, false}) {
		SCOPED_TRACE(undo ? "undo" : "no undo");
		set_sem_value(0, 1);
		pid_t holder = start_holder(0, -1, undo);
		EXPECT_EQ(sem_value(0), 0);
		int status = end_child(holder, SIGKILL);
		EXPECT_TRUE(WIFSIGNALED(status));
		EXPECT_EQ(sem_value(0), undo ? 1 : 0);
		EXPECT_EQ(LockUnlockSem(EVENT_SEM_LABEL, esemid, 0, -1, true, 0, 300000000), undo ? 0 : 1);
	}
}

/* ---- The /proc scan ---------------------------------------------------- */

/* A copy of the listener at path, which may lie in folders still to make. */
static void
copy_listener(const std::string& path)
{
	fs::create_directories(fs::path(path).parent_path());
	fs::copy_file(TAMBLO_CGI, path);
}

static std::string
upper_case(std::string s)
{
	for (char& c : s)
		c = (char)toupper((unsigned char)c);
	return s;
}

/* A path below dir whose last "/" is at byte slash, then name. */
static std::string
path_with_slash_at(const std::string& dir, size_t slash, const std::string& name)
{
	std::string p = dir;
	while (p.size() < slash) {
		size_t part = std::min<size_t>(200, slash - p.size() - 1);
		if (part == 0)
			part = 1;  /* never a slash right after a slash */
		p += "/" + std::string(part, 'd');
	}
	return p + "/" + name;
}

TEST_F(ListenerScan, MatchesTheFirst1024BytesOfTheExecutablePath)
{
	char tmpl[] = "/tmp/listener-scan-XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	std::string dir = fs::canonical(tmpl).string();
	const std::string name = EVENT_LISTENER_NAME;
	struct {
		const char* name;
		std::string path;
		bool matches;
	} cases[] = {
		{"exact name", dir + "/" + name, true},
		{"longer name", dir + "/my-" + name + "-2", true},
		{"in a folder's name", dir + "/" + name + ".d/listener", true},
		{"shorter name", dir + "/" + name.substr(0, name.size() - 1), false},
		{"other case", dir + "/" + upper_case(name), false},
		/* Target bytes 0 to 1023 are compared: the name ending at byte
		 * 1023 matches, the one cut after its first three does not. */
		{"ends at byte 1023", path_with_slash_at(dir, 1023 - name.size(), name), true},
		{"cut at byte 1024", path_with_slash_at(dir, 1020, name), false},
		{"far beyond", path_with_slash_at(dir, 2000, name), false},
	};
	std::vector<Listener> running;
	int expected = 0;
	for (auto& c : cases) {
		SCOPED_TRACE(c.name);
		copy_listener(c.path);
		running.push_back(start_listener({}, c.path));
		expected += c.matches;
	}
	EXPECT_EQ(SignalProcesses(0, EVENT_LISTENER_NAME), expected);
	EXPECT_EQ(SignalProcesses(0, "test_events"), 1) << "the caller itself";
	EXPECT_EQ(SignalProcesses(0, "no such program"), 0);
	EXPECT_EQ(SignalProcesses(0, nullptr), 0);

	/* SIGUSR1 reaches exactly the matching ones. */
	memcpy(eshm, "time=9&scan", 12);
	set_sem_value(2, 0);
	EXPECT_EQ(SignalProcesses(SIGUSR1, EVENT_LISTENER_NAME), expected);
	for (size_t i = 0; i < running.size(); i++) {
		SCOPED_TRACE(cases[i].name);
		if (cases[i].matches)
			EXPECT_EQ(listener_line(running[i]), "time=9&scan");
		else
			EXPECT_EQ(listener_line(running[i], 200), "");
	}
	for (Listener& l : running)
		stop_listener(l);
	EXPECT_EQ(sem_value(2), expected);
	fs::remove_all(dir);
}

/* ---- Notifications ----------------------------------------------------- */

TEST_F(Notification, NoListenerReturnsAtOnce)
{
	double start = now_seconds();
	EXPECT_EQ(NotifyClient("door=open", 42), 0);
	EXPECT_LT(now_seconds() - start, 1.0);
	expect_area_holds("time=42&door=open");
	EXPECT_EQ(sem_value(0), 1);
	EXPECT_EQ(sem_value(1), 1);
	EXPECT_EQ(sem_value(2), 0);
	EXPECT_TRUE(take_debug_messages().empty());
}

TEST_F(Notification, ListenersReceiveAndAcknowledge)
{
	std::vector<Listener> listeners = {
		start_listener(), start_listener(), start_listener({"-d", "300"}),
	};
	struct {
		unsigned long time;
		std::string text;
	} events[] = {
		{1700000000, "a longer event text: zone=2&state=open"},
		{1700000001, "short"},
		{0, ""},
	};
	for (const auto& e : events) {
		SCOPED_TRACE(e.text);
		set_sem_value(2, 7);  /* old acknowledgements: cleared first */
		double start = now_seconds();
		EXPECT_EQ(NotifyClient(e.text.c_str(), e.time), 0);
		double took = now_seconds() - start;
		EXPECT_GE(took, 0.25) << "waits for the delayed listener";
		EXPECT_LT(took, 2.5);
		expect_area_holds(record_of(e.time, e.text));
		for (const Listener& l : listeners)
			EXPECT_EQ(listener_line(l), record_of(e.time, e.text));
		EXPECT_EQ(sem_value(0), 1);
		EXPECT_EQ(sem_value(1), 1);
		EXPECT_EQ(sem_value(2), 0);
	}
	for (Listener& l : listeners)
		stop_listener(l);
	EXPECT_TRUE(take_debug_messages().empty());
}

TEST_F(Notification, SilentListenerEndsTheWaitByTimeout)
{
	Listener silent = start_listener({"-n"});
	Listener prompt = start_listener();
	double start = now_seconds();
	EXPECT_EQ(NotifyClient("ping", 5), 0);
	double took = now_seconds() - start;
	EXPECT_GE(took, EVENT_ACK_WAIT_SEC - 0.1);
	EXPECT_LT(took, EVENT_ACK_WAIT_SEC + 2.0);
	EXPECT_EQ(listener_line(silent), "time=5&ping");
	EXPECT_EQ(listener_line(prompt), "time=5&ping");
	EXPECT_EQ(sem_value(2), 1) << "the acknowledgement that came stays";
	EXPECT_EQ(sem_value(0), 1);
	std::vector<std::string> lines = take_debug_messages();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0], lock_line(2, -2, "timeout"));
	stop_listener(silent);
	stop_listener(prompt);
}

TEST_F(Notification, RecordLayoutAndTruncation)
{
	struct {
		const char* name;
		unsigned long time;
		size_t length;     /* of the text given */
		size_t kept;       /* of it in the record */
	} cases[] = {
		{"time 0, text too long", 0, 10000, 8192 - 7 - 1},
		{"time 0, exact fit", 0, 8192 - 7 - 1, 8192 - 7 - 1},
		{"largest 32-bit time, too long", 4294967295ul, 8192, 8192 - 16 - 1},
		{"largest 32-bit time, one byte over", 4294967295ul, 8192 - 16, 8192 - 16 - 1},
		/* 20 digits with a 64-bit long, 10 with a 32-bit one */
		{"largest long time", ULONG_MAX, 9000, 8192 - record_of(ULONG_MAX, "").size() - 1},
		{"shorter after longer", 7, 10, 10},
		{"empty", 4294967295ul, 0, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		memset(eshm, 'z', EVENT_AREA_SIZE);
		std::string text;
		for (size_t i = 0; i < c.length; i++)
			text += (char)('a' + i % 26);
		EXPECT_EQ(NotifyClient(text.c_str(), c.time), 0);
		std::string record = record_of(c.time, text.substr(0, c.kept));
		expect_area_holds(record);
		EXPECT_EQ(eshm[EVENT_AREA_SIZE - 1], '\0');
	}

	/* Bytes go in as they are: no escaping, none refused. */
	std::string raw;
	for (int b = 1; b < 256; b++)
		raw += (char)b;
	EXPECT_EQ(NotifyClient(raw.c_str(), 3), 0);
	expect_area_holds("time=3&" + raw);
	EXPECT_EQ(NotifyClient(nullptr, 4), 0);
	expect_area_holds("time=4&");
}

/* Another process holds a lock that the notification needs. */
struct HeldLock {
	const char* name;
	int semnum;   /* the lock held */
	int result;   /* of NotifyClient */
};

static const HeldLock held_locks[] = {
	/* No notifier lock: nothing is done. */
	{"NotifierLock", EVENT_NOTIFIER_LOCK, -1},
	/* No area lock: the event is skipped, the notifier lock given back. */
	{"AreaLock", EVENT_AREA_LOCK, 0},
};

/* How the test list shows a row. */
static void
PrintTo(const HeldLock& h, std::ostream* os)
{
	*os << h.name;
}

class LockHeldElsewhere : public EventObjectsTest,
			  public ::testing::WithParamInterface<HeldLock> {
};

/* Neither the area nor the counter changes, nobody is signalled, and the
 * other lock is free when the call returns. */
TEST_P(LockHeldElsewhere, GivesUpAfterTheLockWaitSignallingNobody)
{
	const HeldLock& h = GetParam();
	const int other = h.semnum == EVENT_NOTIFIER_LOCK ? EVENT_AREA_LOCK : EVENT_NOTIFIER_LOCK;
	Listener l = start_listener();
	memcpy(eshm, "time=1&earlier", 15);
	set_sem_value(EVENT_ACK_COUNTER, 5);
	pid_t holder = start_holder(h.semnum, -1, true);
	double start = now_seconds();
	EXPECT_EQ(NotifyClient("late", 2), h.result);
	double took = now_seconds() - start;
	EXPECT_GE(took, EVENT_LOCK_WAIT_SEC - 0.5);
	EXPECT_LT(took, EVENT_LOCK_WAIT_SEC + 5.0);
	expect_area_holds("time=1&earlier");
	EXPECT_EQ(sem_value(other), 1);
	EXPECT_EQ(sem_value(EVENT_ACK_COUNTER), 5) << "the counter is not cleared";
	EXPECT_EQ(listener_line(l, 200), "") << "no listener signalled";
	EXPECT_EQ(take_debug_messages(),
		  std::vector<std::string>{lock_line(h.semnum, -1, "timeout")});
	end_child(holder);
	EXPECT_EQ(sem_value(h.semnum), 1) << "the holder's lock is given back with it";
	stop_listener(l);
}

INSTANTIATE_TEST_SUITE_P(Notification, LockHeldElsewhere, ::testing::ValuesIn(held_locks),
			 [](const ::testing::TestParamInfo<HeldLock>& info) {
				 return std::string(info.param.name);
			 });

TEST_F(Notification, KilledNotifierGivesTheLockBack)
{
	Listener silent = start_listener({"-n"});
	pid_t notifier = fork();
	if (notifier == 0)
		_exit(NotifyClient("from the child", 1) == 0 ? 0 : 1);

	/* The record has arrived: the child is waiting, holding the lock. */
	EXPECT_EQ(listener_line(silent), "time=1&from the child");
	EXPECT_EQ(sem_value(0), 0);
	int status = end_child(notifier, SIGKILL);
	EXPECT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(sem_value(0), 1);
	EXPECT_EQ(sem_value(1), 1);
	stop_listener(silent);

	Listener prompt = start_listener();
	double start = now_seconds();
	EXPECT_EQ(NotifyClient("from the parent", 2), 0);
	EXPECT_LT(now_seconds() - start, 2.5);
	EXPECT_EQ(listener_line(prompt), "time=2&from the parent");
	stop_listener(prompt);
}

/* ---- The tools ---------------------------------------------------------- */

TEST_F(EventTools, NotifierReportsAcknowledgements)
{
	Listener a = start_listener(), b = start_listener({"-d", "50"});
	ProcessResult r = run_with_args(NOTIFY_EVENT, {"door=open&zone=2"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out.rfind("result 0, 2 of 2 listeners acknowledged, ", 0), 0u) << r.out;
	std::string line = listener_line(a);
	EXPECT_EQ(line.rfind("time=", 0), 0u) << line;
	EXPECT_NE(line.find("&door=open&zone=2"), std::string::npos) << line;
	EXPECT_EQ(listener_line(b), line);
	expect_area_holds(line);
	stop_listener(a);
	stop_listener(b);
}

TEST_F(EventTools, UsageErrors)
{
	static const struct {
		const char* program;
		std::vector<std::string> args;
	} cases[] = {
		{NOTIFY_EVENT, {}},
		{NOTIFY_EVENT, {"one", "two"}},
		{TAMBLO_CGI, {"-x"}},
		{TAMBLO_CGI, {"-d"}},
		{TAMBLO_CGI, {"-d", "-5"}},
		{TAMBLO_CGI, {"-d", "12ms"}},
		{TAMBLO_CGI, {"-d", "99999999999999999999"}},
		{TAMBLO_CGI, {"extra"}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args[0]));
		ProcessResult r = run_with_args(c.program, c.args);
		ASSERT_TRUE(WIFEXITED(r.status));
		EXPECT_EQ(WEXITSTATUS(r.status), 2);
		EXPECT_EQ(r.out, "");
	}
}
