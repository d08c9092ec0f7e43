#pragma once
// A table's partial files ("<table>.partial-<digits>") found and removed with
// system calls alone: the signal handler runs this, so there is no allocation,
// no library directory reading and no lock, only plain character loops and
// the raw getdents64 system call.

namespace io {

// What follows a table's name in the name of its partial files.
constexpr char kPartialMark[] = ".partial-";

// Whether `fileName` is "<tableName>.partial-" followed by one or more digits.
// Async-signal-safe.
bool matchesPartial(const char* fileName, const char* tableName);

// Removes the partial files of `tableName` from the open directory
// `directory`. Async-signal-safe.
void removePartials(int directory, const char* tableName);

}  // namespace io
