/*
 * Result codes of hiru.cgi's response, as the appliance's pages read them
 * from <ret>; request 1 logs its failures negated. Shared by the program,
 * its tests and the benchmarks, so that none writes a bare number.
 */
#ifndef HIRU_CODES_H
#define HIRU_CODES_H

enum {
	FO_OK = 0,              /* history log opened and copied */
	FO_NO_DEVICE = 4006,    /* request 1 without device_id */
	FO_NO_HISTORY = 4009,   /* device id names no readable history log */
	FO_BAD_REQUEST = 4092,  /* req too long, or not request 1 */
	FO_NO_REQUEST = 4093,   /* no req parameter */
};

#endif
