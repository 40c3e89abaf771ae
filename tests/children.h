/*
 * Test support for the tests that run long-lived child processes (the log
 * collector, the web server, the client): starting them, the unprivileged
 * user, waiting with a deadline.
 */
#ifndef TEST_CHILDREN_H
#define TEST_CHILDREN_H

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

/* The account that the unprivileged processes run as: nobody, nogroup. */
extern const uid_t unprivileged_uid;
extern const gid_t unprivileged_gid;

/* Starts argv[0] (a path) with argv, the test's environment, and the given
 * descriptors as its standard output and error (-1 keeps the test's).
 * Returns the child's pid, or -1. The caller waits for it. */
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd);

/* Whether the test can act as the unprivileged user: it runs as root, not
 * inside a user namespace that maps only one user. */
bool can_switch_user();

/* Milliseconds since start (CLOCK_MONOTONIC). */
int elapsed_ms(const struct timespec* start);

#endif
