#pragma once
// The child process group that an interruption is passed on to, such as the R
// classifier's: on SIGINT or SIGTERM it gets the same signal, and the program
// ends only after the group has (Interrupts.h).

#include <sys/types.h>

namespace io {

// The process group that SIGINT and SIGTERM are passed on to before the
// partial files are removed; 0 for none. The handler waits until no child of
// this process is left in the group, so a caller that made itself the child
// subreaper (prctl PR_SET_CHILD_SUBREAPER) before starting the group also waits
// for the members whose parent died first. Register the group before SIGINT
// and SIGTERM can reach this process after the spawn (DeferredInterrupts).
void watchChildGroup(pid_t group);

// Sends `signal` to the watched group, if any, and waits until no child of
// this process is left in it. Async-signal-safe: the signal handler calls it.
void endChildGroup(int signal);

}  // namespace io
