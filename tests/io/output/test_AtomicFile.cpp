// Whole files or none: a picture replaces an earlier one only when it was
// written completely, and a failed write leaves no file under its name; a
// batch of files appears when it is committed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <functional>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaseName.h"
#include "RunBinary.h"
#include "SameMat.h"
#include "TempDir.h"
#include "io/output/AtomicFile.h"

namespace {

using testsupport::filesIn;
using testsupport::TempDir;

// A single-channel 8-bit picture. PNG is lossless and the tests read with IMREAD_UNCHANGED, so it
// must come back with the same type and the same six values.
const cv::Mat kPicture = (cv::Mat_<uchar>(2, 3) << 0, 10, 20, 30, 40, 255);

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so the text is on disk when the helper returns.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(WriteWholeImage, ReplacesAnEarlierPictureAndLeavesNothingElse) {
    TempDir dir;
    writeText(dir / "a.png", "an earlier picture");
    io::writeWholeImage(dir / "a.png", kPicture);
    EXPECT_SAME_MAT(cv::imread(dir / "a.png", cv::IMREAD_UNCHANGED), kPicture);
    // The whole directory is compared, not just a.png, so a temporary file left beside the picture
    // would fail the test.
    EXPECT_EQ(filesIn(dir.str()), std::vector<std::string>{"a.png"});
}

struct FailedWrite {
    std::string name;
    // Runs after the fresh directory exists and before the write, to set up what the write will
    // run into.
    std::function<void(const TempDir&)> prepare;
    std::string file;  // below the directory
    cv::Mat image;
    // The full listing, so it also proves that no temporary file is left; an empty list means the
    // earlier picture is gone too.
    std::vector<std::string> left;  // entries of the directory afterwards
};

void PrintTo(const FailedWrite& c, std::ostream* out) { *out << c.name; }

class WriteWholeImageFails : public testing::TestWithParam<FailedWrite> {};

TEST_P(WriteWholeImageFails, NamingTheFileAndLeavingNoPicture) {
    const FailedWrite& c = GetParam();
    TempDir dir;
    c.prepare(dir);
    try {
        io::writeWholeImage(dir / c.file, c.image);
        // ADD_FAILURE records the failure and goes on, so the directory listing below is still
        // checked.
        ADD_FAILURE() << "no FileWriteError";
    } catch (const io::FileWriteError& e) {
        EXPECT_EQ(e.path(), dir / c.file);
        // The / binds tighter than the +, so the path is joined first and the text put in front of
        // it.
        EXPECT_EQ(std::string(e.what()), "cannot write " + dir / c.file);
    }
    EXPECT_EQ(filesIn(dir.str()), c.left);
}

// In the first case the a.png that remains is the directory itself, which a file cannot replace.
// In the last one an empty image counts as a failed write, so the earlier a.png is removed and the
// expected listing is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteWholeImageFails,
    testing::Values(
        FailedWrite{"DirectoryInTheWay",
                    [](const TempDir& dir) { boost::filesystem::create_directory(dir / "a.png"); },
                    "a.png",
                    kPicture,
                    {"a.png"}},
        FailedWrite{"MissingDirectory", [](const TempDir&) {}, "none/a.png", kPicture, {}},
        FailedWrite{"EmptyImageRemovesTheEarlierPicture",
                    [](const TempDir& dir) { writeText(dir / "a.png", "earlier"); },
                    "a.png",
                    cv::Mat(),
                    {}}),
    testsupport::caseName);

// In a child whose file size limit (4 KiB, SIGXFSZ ignored) stands in for a
// full disk: the write fails with EFBIG part of the way through a picture of
// noise, which PNG cannot compress below the limit.
int writeBeyondTheLimit(const std::string& path) {
    // The size limit holds for a whole process and, once the hard limit is lowered, an ordinary
    // process cannot raise it again. Setting it in a child keeps it away from the remaining tests.
    const pid_t child = fork();
    if (child == 0) {
        // By default SIGXFSZ kills the process. The child would then never reach the catch block,
        // and the result would be -1 instead of 1.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &cap);
        cv::Mat noise(100, 100, CV_8UC1);
        // The upper bound of randu is exclusive, so the values cover 0 to 255. The 100 x 100
        // pixels make 10000 bytes of noise, more than twice the limit of 4096.
        cv::randu(noise, 0, 256);
        try {
            io::writeWholeImage(path, noise);
        } catch (const io::FileWriteError&) {
            // _exit ends the child at once, without running the exit handlers it inherited from
            // the test program and without returning into the test.
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 1 stands for a FileWriteError, 0 for a write that went through and -1 for a child that did
    // not exit by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WriteWholeImage, AFullDiskLeavesNeitherACutOffPictureNorAnEarlierOne) {
    TempDir dir;
    writeText(dir / "a.png", "an earlier picture");
    EXPECT_EQ(writeBeyondTheLimit(dir / "a.png"), 1);
    EXPECT_EQ(filesIn(dir.str()), std::vector<std::string>{});
}

TEST(WriteWholeImage, AnExtensionWithoutEncoderReachesTheCaller) {
    TempDir dir;
    // The error of OpenCV passes through unchanged instead of becoming a FileWriteError, and no
    // file has been created by then.
    EXPECT_THROW(io::writeWholeImage(dir / "a.nosuchformat", kPicture), cv::Exception);
    EXPECT_EQ(filesIn(dir.str()), std::vector<std::string>{});
}

// ---- FileBatch ---------------------------------------------------------------

std::vector<unsigned char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Reads to the end of the file, line ends included. A file that cannot be opened gives an empty
// string, not an error.
std::string textOf(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(FileBatch, FilesAppearOnlyWhenTheBatchIsCommitted) {
    TempDir dir;
    writeText(dir / "a.txt", "earlier");
    // Three slots, of which slot 2 is never filled: the commit has to pass over an empty slot. The
    // other two are added out of order.
    io::FileBatch batch(3);
    batch.add(1, dir / "a.txt", bytesOf("new a"));
    batch.add(0, dir / "b.txt", bytesOf("new b"));
    EXPECT_EQ(textOf(dir / "a.txt"), "earlier");
    EXPECT_FALSE(boost::filesystem::exists(dir / "b.txt"));
    batch.commit();
    EXPECT_EQ(textOf(dir / "a.txt"), "new a");
    EXPECT_EQ(textOf(dir / "b.txt"), "new b");
    EXPECT_EQ(filesIn(dir.str()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(FileBatch, AnUncommittedBatchLeavesTheEarlierFilesAndNothingElse) {
    TempDir dir;
    writeText(dir / "a.txt", "earlier");
    {
        // The inner scope destroys the batch without a commit, and that must remove its temporary
        // files before the directory is listed.
        io::FileBatch batch(2);
        batch.add(0, dir / "a.txt", bytesOf("new a"));
        batch.add(1, dir / "b.txt", bytesOf("new b"));
    }
    EXPECT_EQ(textOf(dir / "a.txt"), "earlier");
    EXPECT_EQ(filesIn(dir.str()), std::vector<std::string>{"a.txt"});
}

// Slots 1 and 3 both aim at a directory, which a file cannot be renamed onto. The files are added
// from slot 3 down to slot 0, so only a commit that goes by slot number puts a.txt in place, fails
// at b.txt and never gets to c.txt.
TEST(FileBatch, ACommitStopsAtTheLowestSlotThatCannotBeRenamed) {
    TempDir dir;
    boost::filesystem::create_directories(dir / "b.txt");
    boost::filesystem::create_directories(dir / "d.txt");
    io::FileBatch batch(4);
    batch.add(3, dir / "d.txt", bytesOf("d"));
    batch.add(2, dir / "c.txt", bytesOf("c"));
    batch.add(1, dir / "b.txt", bytesOf("b"));
    batch.add(0, dir / "a.txt", bytesOf("a"));
    try {
        batch.commit();
        ADD_FAILURE() << "committed";
    } catch (const io::FileWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + (dir / "b.txt"));
    }
    EXPECT_EQ(textOf(dir / "a.txt"), "a");
    EXPECT_FALSE(boost::filesystem::exists(dir / "c.txt"));
    // The batch still exists here, so the failed commit itself must have removed the temporary
    // files of b, c and d. The b.txt and d.txt listed are the directories made above.
    EXPECT_EQ(filesIn(dir.str()), (std::vector<std::string>{"a.txt", "b.txt", "d.txt"}));
}

TEST(FileBatch, RefusesASlotBeyondItOrTakenAndAFileThatCannotBeWritten) {
    TempDir dir;
    EXPECT_THROW(io::FileBatch(io::FileBatch::kBatchFiles + 1), std::out_of_range);
    io::FileBatch batch(2);
    batch.add(0, dir / "a.txt", bytesOf("x"));
    // Slot 0 is taken, and a batch of two has only slots 0 and 1. Both refusals throw out_of_range
    // and must leave no file behind, which the listing at the end confirms.
    EXPECT_THROW(batch.add(0, dir / "again.txt", bytesOf("x")), std::out_of_range);
    EXPECT_THROW(batch.add(2, dir / "beyond.txt", bytesOf("x")), std::out_of_range);
    const std::string missing = dir / "no such dir/a.txt";
    try {
        batch.add(1, missing, bytesOf("x"));
        ADD_FAILURE() << "added";
    } catch (const io::FileWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + missing);
    }
    // The failed add to slot 1 does not spoil the batch: a.txt from slot 0 is still committed.
    batch.commit();
    EXPECT_EQ(filesIn(dir.str()), std::vector<std::string>{"a.txt"});
}

}  // namespace
