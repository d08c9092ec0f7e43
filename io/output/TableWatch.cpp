#include "io/output/TableWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "io/output/Interrupts.h"
#include "io/output/PartialTable.h"
#include "io/output/RawDirectoryScan.h"

namespace io {

namespace {

namespace fs = boost::filesystem;

constexpr std::size_t kNameBytes = 256;  // a file name of NAME_MAX bytes and its NUL

// What the signal handler needs of one watched table, prepared outside it.
// A slot is read by the handler only while `active` is set.
struct Slot {
    std::atomic<bool> active{false};
    int directory = -1;
    char name[kNameBytes] = {};
    int watches = 0;  // guarded by watchMutex
};

Slot slots[kMaxWatchedTables];
std::mutex watchMutex;  // guards watching; never taken by the handler

bool sameDirectory(int a, int b) {
    struct stat first {
    }, second{};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The slot of the table already watched, or a free one for it (which then
// takes over `directory`); -1 when all are taken.
int slotFor(int directory, const std::string& name) {
    int free = -1;
    for (int i = 0; i < kMaxWatchedTables; ++i) {
        if (slots[i].watches == 0) {
            if (free < 0) free = i;
        } else if (name == slots[i].name && sameDirectory(directory, slots[i].directory)) {
            return i;
        }
    }
    return free;
}

}  // namespace

std::string tableDirectoryOf(const std::string& finalPath) {
    const std::string parent = fs::path(finalPath).parent_path().string();
    return parent.empty() ? "." : parent;
}

std::string tableNameOf(const std::string& finalPath) {
    return fs::path(finalPath).filename().string();
}

TableWatch::TableWatch(const std::string& finalPath) {
    const std::string name = tableNameOf(finalPath);
    std::lock_guard<std::mutex> lock(watchMutex);
    installInterruptHandlers();
    if (name.empty() || name.size() >= kNameBytes) throw TableWriteError(finalPath);
    const int directory =
        open(tableDirectoryOf(finalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) throw TableWriteError(finalPath);
    slot_ = slotFor(directory, name);
    if (slot_ < 0) {
        close(directory);
        throw TableWriteError(finalPath);
    }
    Slot& slot = slots[slot_];
    if (slot.watches++ > 0) {
        close(directory);
        return;
    }
    slot.directory = directory;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.active.store(true);  // published only once complete
}

TableWatch::~TableWatch() {
    std::lock_guard<std::mutex> lock(watchMutex);
    Slot& slot = slots[slot_];
    if (--slot.watches > 0) return;
    slot.active.store(false);
    close(slot.directory);
    slot.directory = -1;
}

void removeWatchedPartials() {
    for (Slot& slot : slots) {
        if (slot.active.load()) removePartials(slot.directory, slot.name);
    }
}

}  // namespace io
