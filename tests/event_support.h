/*
 * Event test support: listener processes (the real tamblo.cgi), helper
 * children that hold a semaphore, the event semaphores' values and the
 * removal of the event objects between cases.
 */
#ifndef TEST_EVENT_SUPPORT_H
#define TEST_EVENT_SUPPORT_H

#include <signal.h>
#include <sys/types.h>

#include "support.h"

#include <string>
#include <vector>

struct Listener {
	pid_t pid;   /* -1 when it did not start */
	int out;     /* read end of its standard output */
};

/* Starts program (TAMBLO_CGI by default) with args and waits until it has
 * opened the event objects and printed its ready line. */
Listener start_listener(const std::vector<std::string>& args = {},
			const std::string& program = TAMBLO_CGI);

/* Runs program with args; its standard output and wait status. */
ProcessResult run_with_args(const std::string& program, const std::vector<std::string>& args);

/* Ends a listener with SIGTERM and reaps it. */
void stop_listener(Listener& l);

/* The next line a listener prints, without its "<pid>: " head; "" when
 * nothing comes within timeout_ms. */
std::string listener_line(const Listener& l, int timeout_ms = 2000);

/* A child that makes the operation op on semaphore semnum of esemid (with
 * undo or not), then waits to be killed. Returns its pid once the step is
 * made. */
pid_t start_holder(int semnum, short op, bool undo);

/* Kills a child with sig and reaps it; returns its wait status. */
int end_child(pid_t pid, int sig = SIGKILL);

/* Values of the event semaphores; a preset for one of them. */
int sem_value(int semnum);
void set_sem_value(int semnum, int value);

/* Detaches eshm if attached and removes the event objects under their keys, so
 * the next case starts on a machine without them. */
void remove_event_objects();

/* Seconds on the monotonic clock. */
double now_seconds();

/* The event area's contents. */
std::string area_bytes();

#endif
