/*
 * The debug queue and receiving: creating or taking the queue, its
 * capacity, the records taken from it into batches, and the loop that
 * waits for records and hands each batch to the output. Sections: the
 * queue; records and batches; collecting.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "collector.h"

struct queue_state queue = {-1, 0};
struct batch_state batch;

struct receive_buffer {
	long type;
	char text[RECEIVE_MAX];
};

/* ---- The queue -------------------------------------------------------- */

/* Creates the debug queue, or takes the one that exists already. Returns 0,
 * or -1 when neither works. */
int
open_queue(void)
{
	queue.id = msgget(DEBUG_QUEUE_KEY, IPC_CREAT | IPC_EXCL | QUEUE_MODE);
	if (queue.id >= 0) {
		queue.created = 1;
		fprintf(stderr, "%s: created debug queue %d\n", me, DEBUG_QUEUE_KEY);
		return 0;
	}
	if (errno == EEXIST)
		queue.id = msgget(DEBUG_QUEUE_KEY, 0);
	if (queue.id < 0) {
		fprintf(stderr, "%s: cannot create debug queue %d: %s\n", me,
			DEBUG_QUEUE_KEY, strerror(errno));
		return -1;
	}
	fprintf(stderr, "%s: debug queue %d exists already; it stays in place at exit\n",
		me, DEBUG_QUEUE_KEY);
	struct msqid_ds ds;
	if (msgctl(queue.id, IPC_STAT, &ds) == 0 && (ds.msg_perm.mode & 0777) != QUEUE_MODE)
		fprintf(stderr, "%s: its mode is %03o, not %03o: senders of other users "
			"cannot open it\n", me, ds.msg_perm.mode & 0777, QUEUE_MODE);
	return 0;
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
		fprintf(stderr, "%s: cannot read the capacity of debug queue %d: %s\n", me,
			DEBUG_QUEUE_KEY, strerror(errno));
		return;
	}
	if (ds.msg_qbytes != opt.queue_bytes) {
		unsigned long had = ds.msg_qbytes;
		ds.msg_qbytes = opt.queue_bytes;
		if (msgctl(queue.id, IPC_SET, &ds) != 0) {
			fprintf(stderr, "%s: cannot give debug queue %d a capacity of %lu "
				"bytes: %s; it holds %lu bytes (%lu records)\n", me,
				DEBUG_QUEUE_KEY, opt.queue_bytes, strerror(errno), had,
				had / DEBUG_TEXT_SIZE);
			return;
		}
	}
	unsigned long records = opt.queue_bytes / DEBUG_TEXT_SIZE;
	fprintf(stderr, "%s: debug queue %d holds %lu bytes (%lu record%s)\n", me,
		DEBUG_QUEUE_KEY, opt.queue_bytes, records, records == 1 ? "" : "s");
}

/* ---- Records and batches ---------------------------------------------- */

/* Adds a record's line to the batch, or reports why the record is
 * malformed. The line is the text before the zero byte, up to the record's
 * closing line feed; a line without one gets it all the same. */
static void
take_record(const struct receive_buffer* rec, ssize_t size)
{
	if (rec->type != DEBUG_RECORD_TYPE || size != DEBUG_TEXT_SIZE) {
		fprintf(stderr, "%s: malformed record: type %ld, %zd%s bytes of text "
			"(want type %d, %d bytes)\n", me, rec->type, size,
			size == RECEIVE_MAX ? " or more" : "", DEBUG_RECORD_TYPE, DEBUG_TEXT_SIZE);
		return;
	}
	const char* end = (const char*)memchr(rec->text, '\0', DEBUG_TEXT_SIZE);
	if (end == NULL) {
		fprintf(stderr, "%s: malformed record: no terminating zero byte\n", me);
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

/* Waits for a record, then takes every record already queued without
 * waiting, as many as a batch holds, and writes them out together: one
 * slow write then costs the senders no more than the queue's capacity. */
[[noreturn]] void
collect(void)
{
	static struct receive_buffer rec;
	int flags = 0;    /* IPC_NOWAIT while records may be waiting */
	for (;;) {
		/* Marked before the check, so that a stop signal between the
		 * check and the wait ends the process instead of being noted
		 * too late. A blocking wait comes only after a flush, so the
		 * batch is empty whenever the handler may end the process. */
		stop.waiting = flags == 0;
		if (stop.stopping) {
			flush_batch();
			finish(COLLECTOR_OK);
		}
		ssize_t n = msgrcv(queue.id, &rec, sizeof rec.text, 0, MSG_NOERROR | flags);
		stop.waiting = 0;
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
			fprintf(stderr, "%s: debug queue %d: %s\n", me, DEBUG_QUEUE_KEY,
				e == EIDRM || e == EINVAL ? "removed by someone else" : strerror(e));
			queue.id = -1;
			queue.created = 0;
			finish(COLLECTOR_FAILED);
		}
	}
}
