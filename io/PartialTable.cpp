#include "io/PartialTable.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace io {

TableWriteError::TableWriteError(const std::string& finalPath)
    : std::runtime_error("Cannot write the table " + finalPath), path_(finalPath) {}

namespace {

namespace fs = boost::filesystem;

constexpr char kPartialMark[] = ".partial-";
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
std::atomic<pid_t> childGroup{0};
std::atomic<int> deferDepth{0};
std::atomic<int> pendingSignal{0};
std::mutex watchMutex;  // guards watching; never taken by the handler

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

// Removing entries while listing may hide others from the same pass.
void removePartials(int directory, const char* tableName) {
    for (int pass = 0; pass < 3 && removePartialsOnce(directory, tableName) > 0; ++pass) {
    }
}

// Ends when no child of this process is left in `group`: the members whose
// parent ended first count too when this process is their subreaper.
void waitForGroup(pid_t group) {
    while (waitpid(-group, nullptr, 0) > 0 || errno == EINTR) {
    }
}

[[noreturn]] void cleanUpAndExit(int signal) {
    const pid_t group = childGroup.load();
    if (group > 0) {
        kill(-group, signal);
        waitForGroup(group);
    }
    for (Slot& slot : slots) {
        if (slot.active.load()) removePartials(slot.directory, slot.name);
    }
    _exit(128 + signal);
}

void onInterrupt(int signal) {
    if (deferDepth.load() > 0) {
        pendingSignal.store(signal);
        // The deferring step may have ended meanwhile without seeing the signal.
        if (deferDepth.load() > 0) return;
    }
    cleanUpAndExit(signal);
}

// A SIGINT that was ignored when the program started (a background job of a
// shell) stays ignored.
void installHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;  // a deferred signal returns into the interrupted call
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
    }
}

bool sameDirectory(int a, int b) {
    struct stat first {
    }, second{};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::string directoryOf(const std::string& finalPath) {
    const std::string parent = fs::path(finalPath).parent_path().string();
    return parent.empty() ? "." : parent;
}

std::string nameOf(const std::string& finalPath) { return fs::path(finalPath).filename().string(); }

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

namespace {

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

TableWatch::TableWatch(const std::string& finalPath) {
    const std::string name = nameOf(finalPath);
    std::lock_guard<std::mutex> lock(watchMutex);
    installHandlers();
    if (name.empty() || name.size() >= kNameBytes) throw TableWriteError(finalPath);
    const int directory = open(directoryOf(finalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

void watchChildGroup(pid_t group) { childGroup.store(group); }

std::vector<std::string> removeLeftoverPartials(const std::string& finalPath) {
    const std::string name = nameOf(finalPath);
    std::vector<std::string> removed;
    boost::system::error_code error;
    for (fs::directory_iterator it(directoryOf(finalPath), error), end; !error && it != end;
         it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (!isPartialName(entry, name)) continue;
        const std::string path = finalPath + entry.substr(name.size());
        if (std::remove(path.c_str()) == 0) removed.push_back(path);
    }
    return removed;
}

DeferredInterrupts::DeferredInterrupts() { ++deferDepth; }

DeferredInterrupts::~DeferredInterrupts() {
    if (--deferDepth > 0) return;
    const int signal = pendingSignal.exchange(0);
    if (signal != 0) cleanUpAndExit(signal);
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
    if (!syncPath(partial_, O_RDONLY)) {
        unlink(partial_.c_str());
        throw TableWriteError(final_);
    }
    commitSynced();
    // The rename itself reaches the disk with the directory; a failure here
    // leaves a complete table under one of the two names, so it is not an error.
    syncPath(directoryOf(final_), O_RDONLY | O_DIRECTORY);
}

}  // namespace io
