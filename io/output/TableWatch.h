#pragma once
// Tables watched for an interruption: while a table is watched, SIGINT and
// SIGTERM remove its partial files before the program ends (Interrupts.h).
// What the handler needs of each table, its name and an open descriptor of
// its directory, is prepared here, outside the handler.

#include <string>

namespace io {

// Every thread of the largest frame loop (256 threads) may be writing a file
// of its own (QC pictures, masks) beside a run's few tables.
constexpr int kMaxWatchedTables = 264;

// While it lives, SIGINT and SIGTERM remove the partial files of the table at
// `finalPath`. Watches of one table may overlap; the table stays watched until
// the last ends. Throws TableWriteError (PartialTable.h) when the table's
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

// Removes the partial files of every table watched now. Async-signal-safe:
// the signal handler calls it.
void removeWatchedPartials();

// The directory that holds the table at `finalPath` ("." for a bare name),
// and the table's file name.
std::string tableDirectoryOf(const std::string& finalPath);
std::string tableNameOf(const std::string& finalPath);

}  // namespace io
