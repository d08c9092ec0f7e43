#include "io/output/RawDirectoryScan.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace io {

// Plain character loops: this runs inside the signal handler.
bool matchesPartial(const char* fileName, const char* tableName) {
    for (; *tableName != '\0'; ++tableName, ++fileName) {
        if (*fileName != *tableName) return false;
    }
    for (const char* mark = kPartialMark; *mark != '\0'; ++mark, ++fileName) {
        if (*fileName != *mark) return false;
    }
    if (*fileName == '\0') return false;
    for (; *fileName != '\0'; ++fileName) {
        if (*fileName < '0' || *fileName > '9') return false;
    }
    return true;
}

namespace {

// The fixed head of a record that getdents64 returns; the name follows it.
struct DirectoryRecordHead {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
};
constexpr std::size_t kRecordNameOffset = offsetof(DirectoryRecordHead, type) + 1;

// One pass over the directory; async-signal-safe. Returns how many it removed.
int removePartialsOnce(int directory, const char* tableName) {
    const int listing = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return 0;
    int removed = 0;
    alignas(8) char buffer[4096];
    long length = 0;
    while ((length = syscall(SYS_getdents64, listing, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < length;) {
            unsigned short recordLength = 0;
            std::memcpy(&recordLength, buffer + at + offsetof(DirectoryRecordHead, length),
                        sizeof recordLength);
            const char* name = buffer + at + kRecordNameOffset;
            if (matchesPartial(name, tableName) && unlinkat(directory, name, 0) == 0) ++removed;
            at += recordLength;
        }
    }
    close(listing);
    return removed;
}

}  // namespace

// Removing entries while listing may hide others from the same pass.
void removePartials(int directory, const char* tableName) {
    for (int pass = 0; pass < 3 && removePartialsOnce(directory, tableName) > 0; ++pass) {
    }
}

}  // namespace io
