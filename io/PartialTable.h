#pragma once
// Whole tables or none. A table is written to a temporary file beside it,
// "<table>.partial-<pid>", and renamed into place only when it is complete and
// on disk, so the table's own name never holds a cut-off table: a reader sees
// the previous table or the new one.
//
// Interruptions: SIGINT and SIGTERM end the program with 130 and 143 after
// removing every "<table>.partial-<digits>" file of each watched table (its
// own and a child's, such as the R classifier's) and ending the watched child
// process group. The handler only uses async-signal-safe calls: the names and
// directory descriptors it needs are prepared when a table is watched, and the
// directory is scanned with the raw getdents64 system call. A SIGKILL leaves
// the temporary file behind; its name says what it is, and the next run
// removes it (removeLeftoverPartials) once it holds the output's lock.
//
// One process may watch several tables at once (up to kMaxWatchedTables).
// Usage: take an OutputLock, call removeLeftoverPartials for each table, then
// write each table through a PartialTable and commit it.

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace io {

// A temporary table that could not be created, written to disk or renamed.
class TableWriteError : public std::runtime_error {
  public:
    explicit TableWriteError(const std::string& finalPath);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Every thread of the largest frame loop (256 threads) may be writing a file
// of its own (QC pictures, masks) beside a run's few tables.
constexpr int kMaxWatchedTables = 264;

// "<finalPath>.partial-<pid>".
std::string partialPath(const std::string& finalPath, long pid);

// Whether `fileName` is "<tableName>.partial-" followed by one or more digits.
bool isPartialName(const std::string& fileName, const std::string& tableName);

// While it lives, SIGINT and SIGTERM remove the partial files of the table at
// `finalPath` (see above). Watches of one table may overlap; the table stays
// watched until the last ends. Throws TableWriteError when the table's
// directory cannot be opened or more than kMaxWatchedTables tables would be
// watched at once.
class TableWatch {
  public:
    explicit TableWatch(const std::string& finalPath);
    ~TableWatch();
    TableWatch(const TableWatch&) = delete;
    TableWatch& operator=(const TableWatch&) = delete;

  private:
    int slot_;
};

// The process group that SIGINT and SIGTERM are passed on to before the
// partial files are removed; 0 for none. The handler waits until no child of
// this process is left in the group, so a caller that made itself the child
// subreaper (prctl PR_SET_CHILD_SUBREAPER) before starting the group also waits
// for the members whose parent died first. Register the group before SIGINT
// and SIGTERM can reach this process after the spawn (DeferredInterrupts).
void watchChildGroup(pid_t group);

// Removes the partial files of the table at `finalPath` that an earlier,
// killed run left behind; returns their paths. Only for a caller that holds
// the output's lock, so that no living run owns them.
std::vector<std::string> removeLeftoverPartials(const std::string& finalPath);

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

// The temporary file of one table. Created (empty) by the constructor and
// watched; writers write to path(). commit() flushes it to disk and renames it
// to the final name; without a successful commit the destructor removes it.
// Errors throw TableWriteError naming the final path.
class PartialTable {
  public:
    explicit PartialTable(const std::string& finalPath);
    ~PartialTable();
    PartialTable(const PartialTable&) = delete;
    PartialTable& operator=(const PartialTable&) = delete;

    const std::string& path() const { return partial_; }
    const std::string& finalPath() const { return final_; }

    // fsync, rename, fsync of the directory. Throws when any of them fails;
    // the partial file is then removed and the final name left as it was.
    void commit();
    // The rename alone, for a file already on disk through a sync of its
    // whole file system (FileBatch, AtomicFile.h); the caller syncs the
    // directory after.
    void commitSynced();

  private:
    std::string final_;
    std::string partial_;
    TableWatch watch_;
    bool committed_ = false;
};

}  // namespace io
