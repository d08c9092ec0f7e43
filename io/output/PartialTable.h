#pragma once
// Whole tables or none. A table is written to a temporary file beside it,
// "<table>.partial-<pid>", and renamed into place only when it is complete and
// on disk, so the table's own name never holds a cut-off table: a reader sees
// the previous table or the new one.
//
// An interruption (SIGINT, SIGTERM) removes the partial files of every
// watched table before the program ends (Interrupts.h, TableWatch.h,
// ChildGroup.h; this header includes them). A SIGKILL leaves the temporary
// file behind; its name says what it is, and the next run removes it
// (removeLeftoverPartials) once it holds the output's lock.
//
// One process may watch several tables at once (up to kMaxWatchedTables).
// Usage: take an OutputLock, call removeLeftoverPartials for each table, then
// write each table through a PartialTable and commit it.

#include <stdexcept>
#include <string>
#include <vector>

#include "io/output/ChildGroup.h"
#include "io/output/Interrupts.h"
#include "io/output/TableWatch.h"

namespace io {

// A temporary table that could not be created, written to disk or renamed.
class TableWriteError : public std::runtime_error {
  public:
    explicit TableWriteError(const std::string& finalPath);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// "<finalPath>.partial-<pid>".
std::string partialPath(const std::string& finalPath, long pid);

// Whether `fileName` is "<tableName>.partial-" followed by one or more digits.
bool isPartialName(const std::string& fileName, const std::string& tableName);

// Removes the partial files of the table at `finalPath` that an earlier,
// killed run left behind; returns their paths. Only for a caller that holds
// the output's lock, so that no living run owns them.
std::vector<std::string> removeLeftoverPartials(const std::string& finalPath);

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
