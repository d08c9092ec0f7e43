// One run per output: the lock file beside the tables.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TempDir.h"
#include "io/output/OutputLock.h"

namespace {

using testsupport::TempDir;

// Tries to take the lock and gives the text of the refusal, or "taken" on success. The lock is
// released again before the function returns, so a successful try does not affect later ones.
std::string refusal(const std::string& output) {
    try {
        const io::OutputLock second(output);
    } catch (const io::OutputLockError& e) {
        return e.what();
    }
    return "taken";
}

TEST(OutputLock, ASecondHolderOfTheSameOutputIsRefused) {
    TempDir dir;
    const std::string output = dir / "out_";
    {
        const io::OutputLock first(output);
        // The output is a prefix, not a directory: "out_" gives out_state_classifier.lock.
        EXPECT_EQ(first.path(), output + "state_classifier.lock");
        EXPECT_EQ(refusal(output), "Another run is writing to the output " + output +
                                       " (it holds " + output +
                                       "state_classifier.lock); this run stops");
        EXPECT_EQ(refusal(dir / "other_"), "taken");  // another prefix, other tables
    }
    // The first holder was destroyed at the end of the scope, so the output is free again.
    EXPECT_EQ(refusal(output), "taken");
}

// The same lock file under another spelling of the directory.
TEST(OutputLock, AnotherSpellingOfTheOutputIsTheSameOutput) {
    TempDir dir;
    boost::filesystem::create_directories(dir / "out");
    const io::OutputLock first(dir / "out/");
    // Two different strings lead to one file, so comparing names would not be enough.
    EXPECT_NE(refusal(dir / "out/./"), "taken");
}

TEST(OutputLock, TheLockOfAKilledProcessDoesNotBlock) {
    TempDir dir;
    const std::string output = dir / "out_";
    const pid_t child = fork();
    if (child == 0) {
        const io::OutputLock held(output);
        // SIGKILL cannot be caught, so no destructor runs in the child and its lock file is not
        // tidied up by the program.
        raise(SIGKILL);
    }
    int status = 0;
    // Waits until the child is really gone; before that its lock could still be held.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(refusal(output), "taken");
}

TEST(OutputLock, AnOutputInAMissingDirectoryIsReported) {
    TempDir dir;
    EXPECT_EQ(refusal(dir / "missing/out_"),
              "Cannot create the lock file " + (dir / "missing/out_state_classifier.lock") +
                  " of the output " + (dir / "missing/out_") + ": No such file or directory");
}

}  // namespace
