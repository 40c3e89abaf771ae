/*
 * The debug queue and receiving: creating or taking the queue, its
 * capacity, the records taken from it into batches, and the loop that
 * waits for records and hands each batch to the output. Sections: the
 * queue; records and batches; collecting.
 */
#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "collector.h"

struct queue_state queue = {-1, 0, 0};
struct batch_state batch;

struct receive_buffer {
	long type;
	char text[RECEIVE_MAX];
};

/* ---- The queue -------------------------------------------------------- */

/* Says who holds the existing queue ds and refuses it, or, when the
 * command line says so, removes it. Returns 0 once it is removed, else the
 * exit status. */
static int
refuse_queue(int id, const struct msqid_ds* ds)
{
	char creator[USER_NAME_MAX], owner[USER_NAME_MAX];
	user_name(ds->msg_perm.cuid, creator, sizeof creator);
	user_name(ds->msg_perm.uid, owner, sizeof owner);
	if (!opt.replace_queue) {
		report("debug queue %d belongs to another user: created by %s, owned by %s; "
		       "refusing it (--replace-queue removes it and makes it anew)",
		       DEBUG_QUEUE_KEY, creator, owner);
		return COLLECTOR_USAGE;
	}
	if (msgctl(id, IPC_RMID, NULL) != 0 && errno != EIDRM && errno != EINVAL) {
		report("cannot remove debug queue %d of %s: %s", DEBUG_QUEUE_KEY, owner,
		       strerror(errno));
		return COLLECTOR_FAILED;
	}
	report("removed debug queue %d, created by %s, owned by %s", DEBUG_QUEUE_KEY,
	       creator, owner);
	return 0;
}

/* Takes the existing queue id if root or this collector's user created and
 * owns it: it stays in place at exit. Returns 0, or the exit status. */
static int
take_existing(int id)
{
	struct msqid_ds ds;
	if (msgctl(id, IPC_STAT, &ds) != 0) {
		report("cannot read debug queue %d: %s", DEBUG_QUEUE_KEY, strerror(errno));
		return COLLECTOR_FAILED;
	}
	if (!trusted_user(ds.msg_perm.cuid) || !trusted_user(ds.msg_perm.uid)) {
		int status = refuse_queue(id, &ds);
		return status == 0 ? -1 : status;
	}
	queue.id = id;
	report("debug queue %d exists already; it stays in place at exit", DEBUG_QUEUE_KEY);
	if ((ds.msg_perm.mode & 0777) != DEBUG_QUEUE_MODE)
		report("its mode is %03o, not %03o: senders of other users cannot open it",
		       ds.msg_perm.mode & 0777, DEBUG_QUEUE_MODE);
	return 0;
}

/* Creates the debug queue, or takes the one that exists already. Another
 * user's is refused, or replaced when asked; a few tries, since a queue
 * removed may come back. Returns 0, or the exit status. */
int
open_queue(void)
{
	for (int tries = 0; tries < 3; tries++) {
		queue.id = msgget(DEBUG_QUEUE_KEY, IPC_CREAT | IPC_EXCL | DEBUG_QUEUE_MODE);
		if (queue.id >= 0) {
			queue.created = 1;
			report("created debug queue %d", DEBUG_QUEUE_KEY);
			return 0;
		}
		if (errno != EEXIST)
			break;
		int id = msgget(DEBUG_QUEUE_KEY, 0);
		int status = id >= 0 ? take_existing(id) : -1;
		if (status >= 0)
			return status;
	}
	report("cannot create debug queue %d: %s", DEBUG_QUEUE_KEY,
	       errno == EEXIST ? "another process makes it anew" : strerror(errno));
	return COLLECTOR_FAILED;
}

/* Takes away every sender's right to add records (the mode's bits, and
 * for root, who needs none, the capacity), so that what the queue holds
 * from now on can be drained and counted exactly. Senders then take their
 * fallback. Only for the queue this process created. */
void
close_queue(void)
{
	struct msqid_ds ds;
	if (!queue.created || queue.closed || msgctl(queue.id, IPC_STAT, &ds) != 0)
		return;
	ds.msg_perm.mode = 0;
	ds.msg_qbytes = 0;
	if (msgctl(queue.id, IPC_SET, &ds) == 0)
		queue.closed = 1;
}

/* Gives the queue the capacity asked for and says what it holds. Raising
 * it past the system's limit (kernel.msgmnb) needs CAP_SYS_RESOURCE; when
 * the kernel refuses, the queue keeps what it had and the collector goes
 * on with that. */
void
set_capacity(void)
{
	struct msqid_ds ds;
	if (msgctl(queue.id, IPC_STAT, &ds) != 0) {
		report("cannot read the capacity of debug queue %d: %s", DEBUG_QUEUE_KEY,
		       strerror(errno));
		return;
	}
	if (ds.msg_qbytes != opt.queue_bytes) {
		unsigned long had = ds.msg_qbytes;
		ds.msg_qbytes = opt.queue_bytes;
		if (msgctl(queue.id, IPC_SET, &ds) != 0) {
			report("cannot give debug queue %d a capacity of %lu bytes: %s; "
			       "it holds %lu bytes (%lu records)", DEBUG_QUEUE_KEY,
			       opt.queue_bytes, strerror(errno), had, had / DEBUG_TEXT_SIZE);
			return;
		}
	}
	unsigned long records = opt.queue_bytes / DEBUG_TEXT_SIZE;
	report("debug queue %d holds %lu bytes (%lu record%s)", DEBUG_QUEUE_KEY,
	       opt.queue_bytes, records, records == 1 ? "" : "s");
}

/* ---- Records and batches ---------------------------------------------- */

/* Adds a record's line to the batch, or reports why the record is
 * malformed. The line is the text before the zero byte, up to the record's
 * closing line feed; a line without one gets it all the same. */
static void
take_record(const struct receive_buffer* rec, ssize_t size)
{
	if (rec->type != DEBUG_RECORD_TYPE || size != DEBUG_TEXT_SIZE) {
		report("malformed record: type %ld, %zd%s bytes of text (want type %d, %d bytes)",
		       rec->type, size, size == RECEIVE_MAX ? " or more" : "", DEBUG_RECORD_TYPE,
		       DEBUG_TEXT_SIZE);
		return;
	}
	const char* end = (const char*)memchr(rec->text, '\0', DEBUG_TEXT_SIZE);
	if (end == NULL) {
		report("malformed record: no terminating zero byte");
		return;
	}
	size_t n = (size_t)(end - rec->text);
	if (n > 0 && rec->text[n - 1] == '\n')
		n--;
	size_t used = line_start(batch.lines);
	used += escape(rec->text, n, batch.text + used);
	batch.text[used++] = '\n';
	batch.end[batch.lines++] = used;
}

/* Whether the batch may not hold one more line of any length. */
static bool
batch_full(void)
{
	return batch.lines == BATCH_LINES ||
	       (batch.lines > 0 && BATCH_BYTES - batch.end[batch.lines - 1] < LINE_MAX_OUT);
}

/* Hands the batch to the output and empties it. */
static void
flush_batch(void)
{
	if (opt.to_syslog)
		syslog_batch();
	else
		write_batch();
	batch.lines = 0;
}

/* ---- Collecting ------------------------------------------------------- */

/* Takes every record waiting, without waiting, into batches and writes
 * them out; for the stop, once no sender can add one. */
static void
drain(void)
{
	static struct receive_buffer rec;
	for (;;) {
		ssize_t n = msgrcv(queue.id, &rec, sizeof rec.text, 0, MSG_NOERROR | IPC_NOWAIT);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			break;
		take_record(&rec, n);
		if (batch_full())
			flush_batch();
	}
	flush_batch();
}

/* Ends the collecting after a stop signal: senders are shut out, what they
 * sent is written, and the queue goes. A queue of someone else's stays as
 * it is, with what it holds. */
[[noreturn]] static void
stop_collecting(void)
{
	flush_batch();
	if (queue.created) {
		close_queue();
		drain();
	}
	finish(COLLECTOR_OK);
}

/* Waits for a record, then takes every record already queued without
 * waiting, as many as a batch holds, and writes them out together: one
 * slow write then costs the senders no more than the queue's capacity. A
 * stop signal cuts the wait short (its ticks do, should it come just
 * before the wait), and every record taken is still written. */
[[noreturn]] void
collect(void)
{
	static struct receive_buffer rec;
	int flags = 0;    /* IPC_NOWAIT while records may be waiting */
	for (;;) {
		if (stop.stopping)
			stop_collecting();
		ssize_t n = msgrcv(queue.id, &rec, sizeof rec.text, 0, MSG_NOERROR | flags);
		if (n >= 0) {
			take_record(&rec, n);
			flags = IPC_NOWAIT;
			if (batch_full())
				flush_batch();
		} else if (errno == ENOMSG) {
			flush_batch();
			flags = 0;
		} else if (errno != EINTR) {
			int e = errno;
			flush_batch();
			report("debug queue %d: %s", DEBUG_QUEUE_KEY,
			       e == EIDRM || e == EINVAL ? "removed by someone else" : strerror(e));
			queue.id = -1;
			queue.created = 0;
			finish(COLLECTOR_FAILED);
		}
	}
}
