/*
 * The appliance's fixed paths, all in one place. APPLIANCE_ROOT is set at
 * build time: empty for the appliance, a scratch folder for tests and demos.
 * "/proc" is never prefixed and does not appear here.
 */
#ifndef UTILKEL_PATHS_H
#define UTILKEL_PATHS_H

#ifndef APPLIANCE_ROOT
#define APPLIANCE_ROOT ""
#endif

#define HISTORY_DIR   APPLIANCE_ROOT "/hd/data/fo/"   /* history logs */
#define DEBUG_MARKER  APPLIANCE_ROOT "/hd/logs/debug" /* enables fallback */
#define FALLBACK_DIR  APPLIANCE_ROOT "/tmp/"          /* fallback files */

/* Length of the prefix, for buffers that hold a prefixed path. */
#define APPLIANCE_ROOT_LEN (sizeof(APPLIANCE_ROOT) - 1)

#endif
