// Runs the real state_classifier on experiments whose directories hold files
// that silently spoil a run: 16-bit masks of small values given as 8-bit ones
// (their cells all become 0 in the conversion to 8 bits), mask sequences without any
// foreground, and named pipes, sockets and devices among the frames (opening
// a named pipe waits for a writer for good). Each gives its exact warnings,
// status 0 and every row of the untouched frames.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "CaseName.h"
#include "SpoiledExperiment.h"

namespace {

namespace fs = boost::filesystem;
using namespace testsupport::spoiled;

// The two cells of the frame numbered 1 and 2 in 16 bits, as segmenters
// write them.
cv::Mat labelImage(int frame) {
    cv::Mat labels;
    cv::connectedComponents(cellMask(frame), labels, 8, CV_16U);
    return labels;
}

// A mask of 0 and 65535: 0 and 255 after the conversion to 8 bits.
cv::Mat fullSixteenBit(const cv::Mat& mask) {
    cv::Mat wide;
    mask.convertTo(wide, CV_16U, 257);
    return wide;
}

void writeEveryFrame(const std::string& root, const std::string& sequence,
                     const std::function<cv::Mat(int)>& image) {
    for (int frame = 1; frame <= kFrames; ++frame) writeFrame(root, sequence, frame, image(frame));
}

cv::Mat black(int) { return blackFrame(); }

void replaceByFifo(const std::string& path) {
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
}

// A socket file stays behind when its socket is closed.
void replaceBySocket(const std::string& path) {
    fs::remove(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    EXPECT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ::close(socketFd);
}

void replaceByLink(const std::string& path, const std::string& target) {
    fs::remove(path);
    fs::create_symlink(target, path);
}

std::string notOpened(const std::string& file, const std::string& kind) {
    return " [WARNING] io::read_images - " + file + " is " + kind +
           ", not an image file; it is not opened\n";
}

std::string vanished(const std::string& directory, const std::string& file,
                     const std::string& range) {
    return " [WARNING] The masks in " + directory + " vanish in the conversion to 8 bits: " + file +
           " holds the 16-bit values " + range +
           ", which all become 0, as in a label image of numbered cells; set \"cell_labels\": "
           "true in the configuration to read such cell masks as labels, or convert them to 8-bit "
           "masks of 0 and 255 (docs/inputs.md)\n";
}

std::string noForeground(const std::string& directory) {
    return " [WARNING] The masks in " + directory +
           " hold no foreground: every pixel of every measured frame is 0\n";
}

const std::string kFirstUnreadableMode = " [INFO] OpenCV IMREAD-mode: 8UC1\tint: 0\n";
const std::string kSizeLine = " [INFO] io::read_images - image size: [64 x 64]\n";

class HostileFileTest : public testing::TestWithParam<BadExperiment> {};

TEST_P(HostileFileTest, CompletesWithItsWarningsAndEveryRowOfTheUntouchedFrames) {
    expectCompletesLikeEquivalent(GetParam(), GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Experiments, HostileFileTest,
    testing::Values(
        // Their cells vanish: the run measures what black masks give. (Label
        // images of more cells are refused, test_cell_labels.cpp.)
        BadExperiment{"SixteenBitMasksOfZeroAndOne",
                      [](const std::string& root) {
                          writeEveryFrame(root, "b", [](int frame) {
                              cv::Mat wide;
                              cv::Mat(cellMask(frame) / 255).convertTo(wide, CV_16U);
                              return wide;
                          });
                      },
                      [](const std::string& root) { writeEveryFrame(root, "b", black); },
                      {1, 2, 3, 4},
                      {},
                      allLoaderLines() + vanished("b", "b/frame_001.png", "0 to 1")},
        // The first file, a 16-bit 0/65535 mask, sets the scale that the
        // label image of frame 3 loses its cells to.
        BadExperiment{"LabelImageAmongSixteenBitMasks",
                      [](const std::string& root) {
                          writeEveryFrame(root, "b", [](int frame) {
                              return frame == 3 ? labelImage(frame)
                                                : fullSixteenBit(cellMask(frame));
                          });
                      },
                      [](const std::string& root) { writeFrame(root, "b", 3, blackFrame()); },
                      {3},
                      {},
                      allLoaderLines() + vanished("b", "b/frame_003.png", "0 to 2")},
        BadExperiment{"EmptyCellMasks",
                      [](const std::string& root) { writeEveryFrame(root, "b", black); },
                      [](const std::string& root) { writeEveryFrame(root, "b", black); },
                      {1, 2, 3, 4},
                      {},
                      allLoaderLines() + noForeground("b")},
        BadExperiment{"EmptyFungalMasks",
                      [](const std::string& root) { writeEveryFrame(root, "f", black); },
                      [](const std::string& root) { writeEveryFrame(root, "f", black); },
                      {1, 2, 3, 4},
                      {},
                      allLoaderLines() + noForeground("f")},
        // An experiment may have no dead cells.
        BadExperiment{"EmptyDeadMasks",
                      [](const std::string& root) { writeEveryFrame(root, "d", black); },
                      [](const std::string& root) { writeEveryFrame(root, "d", black); },
                      {1, 2, 3, 4},
                      {},
                      allLoaderLines()},
        BadExperiment{"FifoAmongTheGrayFrames",
                      [](const std::string& root) { replaceByFifo(framePath(root, "g", 2)); },
                      noChange,
                      {},
                      {},
                      allLoaderLines({notOpened("g/frame_002.png", "a named pipe (FIFO)") +
                                          emptyImageWarning(1),
                                      "", "", ""})},
        BadExperiment{"FifoAmongTheCellMasks",
                      [](const std::string& root) { replaceByFifo(framePath(root, "b", 2)); },
                      [](const std::string& root) { writeFrame(root, "b", 2, blackFrame()); },
                      {2},
                      {},
                      allLoaderLines({"",
                                      notOpened("b/frame_002.png", "a named pipe (FIFO)") +
                                          emptyImageWarning(1),
                                      "", ""})},
        BadExperiment{"FifoAsTheFirstFungalMask",
                      [](const std::string& root) { replaceByFifo(framePath(root, "f", 1)); },
                      [](const std::string& root) { writeFrame(root, "f", 1, blackFrame()); },
                      {1},
                      {},
                      loaderLines() + loaderLines() + kFirstUnreadableMode +
                          notOpened("f/frame_001.png", "a named pipe (FIFO)") +
                          emptyImageWarning(0) + kSizeLine + loaderLines()},
        BadExperiment{
            "SocketAmongTheDeadMasks",
            [](const std::string& root) { replaceBySocket(framePath(root, "d", 3)); },
            [](const std::string& root) { writeFrame(root, "d", 3, blackFrame()); },
            {3},
            {},
            allLoaderLines({"", "", "",
                            notOpened("d/frame_003.png", "a socket") + emptyImageWarning(2)})},
        // Links are followed: a link to a regular image is a frame like any
        // other, a link to a device is not opened.
        BadExperiment{"LinksToAnImageAndToADevice",
                      [](const std::string& root) {
                          fs::rename(framePath(root, "d", 1), root + "/dead_1.png");
                          replaceByLink(framePath(root, "d", 1), root + "/dead_1.png");
                          replaceByLink(framePath(root, "d", 4), "/dev/null");
                      },
                      [](const std::string& root) { writeFrame(root, "d", 4, blackFrame()); },
                      {4},
                      {},
                      allLoaderLines({"", "", "",
                                      notOpened("d/frame_004.png", "a character device") +
                                          emptyImageWarning(3)})}),
    testsupport::caseName);

}  // namespace
