/*
 * Ends the program on SIGINT or SIGTERM after cleaning up, either in the handler or, while a
 * DeferredInterrupts lives, in the destructor that ends the last one. deferDepth tells the handler
 * to wait, and pendingSignal carries the signal to that destructor.
 */
#include "io/output/Interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "io/output/ChildGroup.h"
#include "io/output/TableWatch.h"

namespace io {

namespace {

std::atomic<int> deferDepth{0};
std::atomic<int> pendingSignal{0};

[[noreturn]] void cleanUpAndExit(int signal) {
    endChildGroup(signal);
    removeWatchedPartials();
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

}  // namespace

void installInterruptHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;  // a deferred signal returns into the interrupted call
    sigemptyset(&action.sa_mask);
    // Each signal also blocks the other while the handler runs, so within that thread a SIGTERM
    // cannot cut into the cleanup for a SIGINT.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
    }
}

DeferredInterrupts::DeferredInterrupts() { ++deferDepth; }

DeferredInterrupts::~DeferredInterrupts() {
    if (--deferDepth > 0) return;
    // The depth drops before this exchange, so a signal landing between the two finds depth 0 and
    // ends the program from the handler.
    const int signal = pendingSignal.exchange(0);
    if (signal != 0) cleanUpAndExit(signal);
}

}  // namespace io
