/*
 * The test-control side of vorx64: lets tests see and steer the library's calls.
 * Reached from C++ tests directly and from Python tests through ctypes; the binding
 * modules never call it.
 *
 * Every public function of vorx64.h passes one gate on entry, which
 *  - appends an entry to the call journal: the function's name, its scalar arguments
 *    as text, and whether the calling thread held the Python interpreter lock;
 *  - hands out a forced result queued for that function, if any (and the call
 *    reports a forced length for its name, key or data, if one is queued);
 *  - holds the call while a pause is armed for that function.
 */
#ifndef VORX64_TESTCTL_H
#define VORX64_TESTCTL_H

#include <stdint.h>

#include "vorx64.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What vorx_test_journal_entry reports about the interpreter lock. */
#define VORX_LOCK_NOT_HELD 0
#define VORX_LOCK_HELD 1
#define VORX_LOCK_UNKNOWN (-1) /* the caller is not inside a Python 2.7 process */

/* How a forced result applies to the next call of its function. */
#define VORX_FORCE_INSTEAD 0 /* the call does nothing and returns the code */
#define VORX_FORCE_AFTER 1   /* the call does its work, then returns the code */

/* Empties the journal, drops forced results and disarms the pause. Records stay. */
VORX64_API void vorx_test_reset(void);

/* Journal entries, oldest first; the journal keeps the latest 4096. */
VORX64_API int vorx_test_journal_size(void);
/* Copies entry index's name and argument text (NUL-terminated, cut to fit) and
 * answers its lock state, or -2 when there is no such entry. */
VORX64_API int vorx_test_journal_entry(int index, char *name, int name_cap, char *args,
                                       int args_cap);

/* Queues rc for the next call of function (FIFO per function). */
VORX64_API void vorx_test_force_result(const char *function, int rc, int mode);

/* Queues length for the next call of function that answers a name, key or data:
 * the call reports it in place of the true length (FIFO per function). A data
 * buffer handed out is made long enough for a longer length, zero-filled. */
VORX64_API void vorx_test_force_length(const char *function, int32_t length);

/* Arms a pause: the next call of function waits in its gate until
 * vorx_test_resume, or for ten seconds at most (counted by pause_expired). */
VORX64_API void vorx_test_pause_next(const char *function);
/* Waits up to timeout_ms for a call to be held; answers 1 when one is. */
VORX64_API int vorx_test_wait_paused(int timeout_ms);
VORX64_API void vorx_test_resume(void);
VORX64_API int vorx_test_pause_expired(void);

/* Live counts of the library's resources. */
VORX64_API int64_t vorx_test_live_cursors(void);
VORX64_API int64_t vorx_test_live_buffers(void);
VORX64_API int64_t vorx_test_live_txns(void);
VORX64_API int64_t vorx_test_live_blocks(void);
VORX64_API int64_t vorx_test_live_envs(void);
VORX64_API int64_t vorx_test_live_fastfiles(void);

/* The interpreter lock state of the calling thread, as the journal would record it. */
VORX64_API int vorx_test_lock_state(void);

#ifdef __cplusplus
}
#endif

#endif /* VORX64_TESTCTL_H */
