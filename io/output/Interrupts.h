#pragma once
// Interruptions: SIGINT and SIGTERM end the program with 130 and 143 after
// ending the watched child process group (ChildGroup.h) and removing every
// "<table>.partial-<digits>" file of each watched table (its own and a
// child's, such as the R classifier's; TableWatch.h). The handler only uses
// async-signal-safe calls: the names and directory descriptors it needs are
// prepared when a table is watched, and the directory is scanned with the raw
// getdents64 system call (RawDirectoryScan.h). A SIGKILL leaves the temporary
// file behind; its name says what it is, and the next run removes it
// (removeLeftoverPartials, PartialTable.h) once it holds the output's lock.

namespace io {

// Installs the handlers of SIGINT and SIGTERM, once per process; a signal
// that was ignored when the program started (a background job of a shell)
// stays ignored. Called by the first TableWatch, under its lock.
void installInterruptHandlers();

// While one of these lives, SIGINT and SIGTERM wait: a step that must not be
// cut in two (such as removing an old table and renaming a new one into place)
// finishes first, then the program ends as it would have.
class DeferredInterrupts {
  public:
    DeferredInterrupts();
    ~DeferredInterrupts();
    DeferredInterrupts(const DeferredInterrupts&) = delete;
    DeferredInterrupts& operator=(const DeferredInterrupts&) = delete;
};

}  // namespace io
