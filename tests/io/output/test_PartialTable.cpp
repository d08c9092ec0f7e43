// Whole tables or none: the temporary file of a table, its commit, its removal
// on failure and on SIGINT/SIGTERM, and the removal of leftovers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "RunBinary.h"
#include "TempDir.h"
#include "io/output/PartialTable.h"

namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::TempDir;

// The iterator gives the entries in no fixed order, so they are sorted to be comparable with a
// written list.
std::vector<std::string> entries(const TempDir& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.str()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PartialTable, TheFinalNameChangesOnlyAtTheCommit) {
    TempDir dir;
    const std::string table = dir / "features.csv";
    std::ofstream(table) << "old\n";
    io::PartialTable partial(table);
    // The process number in the name keeps the temporary files of two runs apart.
    EXPECT_EQ(partial.path(), table + ".partial-" + std::to_string(getpid()));
    // The stream is closed at the end of the statement, so the row is on disk before the commit
    // renames the file.
    std::ofstream(partial.path(), std::ios::app) << "new\n";
    EXPECT_EQ(readFile(table), "old\n");
    partial.commit();
    EXPECT_EQ(readFile(table), "new\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"features.csv"});
}

TEST(PartialTable, WithoutACommitTheOldTableStays) {
    TempDir dir;
    const std::string table = dir / "features.csv";
    std::ofstream(table) << "old\n";
    {
        // Leaving the scope without a commit must delete the partial file, half a row and all.
        io::PartialTable partial(table);
        std::ofstream(partial.path(), std::ios::app) << "half a row";
    }
    EXPECT_EQ(readFile(table), "old\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"features.csv"});
}

TEST(PartialTable, AFailedCommitRemovesThePartialFile) {
    TempDir dir;
    const std::string table = dir / "features.csv";
    // Puts a directory with an entry in it under the name of the table, so the rename at the
    // commit has to fail.
    fs::create_directories(table + "/not empty");
    io::PartialTable partial(table);
    try {
        partial.commit();
        ADD_FAILURE() << "renamed onto a directory";
    } catch (const io::TableWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write the table " + table);
        EXPECT_EQ(e.path(), table);
    }
    // The partial object is still alive, so it was the failed commit that removed the file, not
    // the destructor.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"features.csv"});
}

TEST(PartialTable, ATableInAMissingDirectoryCannotBeStarted) {
    TempDir dir;
    // It is the constructor that throws, before there is a row to write or a commit to make.
    EXPECT_THROW(io::PartialTable(dir / "missing/features.csv"), io::TableWriteError);
}

// The table name must stand at the very start, the mark must follow it directly, and at least one
// digit must run to the end of the name. So "partial-" without digits, "partial-1a" and
// "partial-12.bak" are all refused.
TEST(PartialTable, PartialNamesAreTheTableNameAMarkAndDigits) {
    const struct {
        const char* name;
        bool partial;
    } cases[] = {{"features.csv.partial-12", true},    {"features.csv.partial-", false},
                 {"features.csv.partial-1a", false},   {"features.csv", false},
                 {"resfeatures.csv.partial-1", false}, {"features.csv.partial-12.bak", false},
                 {"features.csv.tmp-12", false},       {"classification.csv.partial-7", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(io::isPartialName(c.name, "features.csv"), c.partial) << c.name;
    }
}

TEST(PartialTable, LeftoversAreRemovedOnlyWhenTheirNameSaysSo) {
    TempDir dir;
    for (const char* name :
         {"features.csv.partial-123", "features.csv.partial-9", "features.csv",
          "features.csv.partial-abc", "xfeatures.csv.partial-1", "classification.csv.partial-5"}) {
        std::ofstream(dir / name) << "x";
    }
    std::vector<std::string> removed = io::removeLeftoverPartials(dir / "features.csv");
    // The order of the removed paths is that of the directory listing, so they are sorted first.
    // Each path includes the directory.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{dir / "features.csv.partial-123",
                                                 dir / "features.csv.partial-9"}));
    EXPECT_EQ(entries(dir),
              (std::vector<std::string>{"classification.csv.partial-5", "features.csv",
                                        "features.csv.partial-abc", "xfeatures.csv.partial-1"}));
}

// Exit status of `body` run in a child process (128 + signal when it dies by one).
int statusOf(const std::function<void()>& body) {
    // The body may end its process by a signal, so it runs in a child and the test program
    // survives it.
    const pid_t child = fork();
    if (child == 0) {
        body();
        // Reached only when the body returns; a signal that was ignored therefore shows up as
        // status 0.
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    // A child that exits with 143 and one that is killed by SIGTERM (15) give the same number, 128
    // + 15.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The partial file of this process and one of a child (the classifier's).
void startTablesAndRaise(const std::string& directory, int signal) {
    io::PartialTable features(directory + "/features.csv");
    std::ofstream(features.path()) << "half";
    // The watch names the table, not a file, so the partial file made below under a foreign
    // process number must be found and removed as well.
    const io::TableWatch classification(directory + "/classification.csv");
    std::ofstream(directory + "/classification.csv.partial-99999") << "half";
    // Must not return. The destructors then do not run, so the removal the test sees is the work
    // of the signal handling.
    raise(signal);
}

class InterruptedTables : public testing::TestWithParam<int> {};

// The parameter is the signal number. The finished table and the partial file of a table that
// nobody watches must both survive.
TEST_P(InterruptedTables, AreRemovedAndTheStatusNamesTheSignal) {
    TempDir dir;
    std::ofstream(dir / "features.csv") << "old\n";
    std::ofstream(dir / "other.csv.partial-1") << "not watched";
    EXPECT_EQ(statusOf([&] { startTablesAndRaise(dir.str(), GetParam()); }), 128 + GetParam());
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"features.csv", "other.csv.partial-1"}));
    EXPECT_EQ(readFile(dir / "features.csv"), "old\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedTables, testing::Values(SIGINT, SIGTERM));

// The signal is raised before the commit but held back until the guard is destroyed at the end of
// the inner scope. Without the guard the process would end at the raise and features.csv would
// never appear.
void renameWhileInterrupted(const std::string& directory) {
    io::PartialTable features(directory + "/features.csv");
    std::ofstream(features.path()) << "whole\n";
    {
        const io::DeferredInterrupts bothOrNeither;
        raise(SIGTERM);
        features.commit();
    }
}

TEST(DeferredInterrupts, LetTheStepFinishBeforeTheProgramEnds) {
    TempDir dir;
    // 143 is 128 + 15, so the signal was only delayed and not lost.
    EXPECT_EQ(statusOf([&] { renameWhileInterrupted(dir.str()); }), 143);
    EXPECT_EQ(readFile(dir / "features.csv"), "whole\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"features.csv"});
}

}  // namespace
