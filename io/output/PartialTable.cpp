/*
 * Carries a table from its temporary file to its final name. The constructor creates the empty
 * partial file, writers fill it by path, and commit syncs it before commitSynced renames it.
 * committed_ tells the destructor whether the partial file still has to be removed.
 */
#include "io/output/PartialTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdio>

#include "io/output/RawDirectoryScan.h"

namespace io {

TableWriteError::TableWriteError(const std::string& finalPath)
    : std::runtime_error("Cannot write the table " + finalPath), path_(finalPath) {}

namespace {

namespace fs = boost::filesystem;

// fsync acts on the file, not on one descriptor, so opening the path anew also flushes what
// writers wrote through descriptors of their own.
bool syncPath(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}

}  // namespace

std::string partialPath(const std::string& finalPath, long pid) {
    return finalPath + kPartialMark + std::to_string(pid);
}

bool isPartialName(const std::string& fileName, const std::string& tableName) {
    return matchesPartial(fileName.c_str(), tableName.c_str());
}

std::vector<std::string> removeLeftoverPartials(const std::string& finalPath) {
    const std::string name = tableNameOf(finalPath);
    std::vector<std::string> removed;
    // With an error code the iterator does not throw: a directory that cannot be read ends the
    // loop, and what was removed so far is returned.
    boost::system::error_code error;
    for (fs::directory_iterator it(tableDirectoryOf(finalPath), error), end; !error && it != end;
         it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (!isPartialName(entry, name)) continue;
        // Adding just the suffix keeps the caller's spelling of the path: for "out/a.csv", the
        // entry "a.csv.partial-12" gives "out/a.csv.partial-12".
        const std::string path = finalPath + entry.substr(name.size());
        if (std::remove(path.c_str()) == 0) removed.push_back(path);
    }
    return removed;
}

PartialTable::PartialTable(const std::string& finalPath)
    : final_(finalPath),
      partial_(partialPath(finalPath, static_cast<long>(getpid()))),
      watch_(finalPath) {
    const int fd = open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || close(fd) != 0) throw TableWriteError(final_);
}

PartialTable::~PartialTable() {
    if (!committed_) unlink(partial_.c_str());
}

void PartialTable::commitSynced() {
    if (std::rename(partial_.c_str(), final_.c_str()) != 0) {
        unlink(partial_.c_str());
        throw TableWriteError(final_);
    }
    committed_ = true;
}

void PartialTable::commit() {
    // The data must be on disk before the rename, or a crash could leave the final name on a table
    // with missing contents.
    if (!syncPath(partial_, O_RDONLY)) {
        unlink(partial_.c_str());
        throw TableWriteError(final_);
    }
    commitSynced();
    // The rename itself reaches the disk with the directory; a failure here
    // leaves a complete table under one of the two names, so it is not an error.
    syncPath(tableDirectoryOf(final_), O_RDONLY | O_DIRECTORY);
}

}  // namespace io
