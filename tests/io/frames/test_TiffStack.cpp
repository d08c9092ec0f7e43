// Multi-page TIFF stacks read page by page: pages as stored, frames as a
// directory of the same files gives them, refusals of stacks that are not one
// gray plane per frame, and an unreadable page as an unreadable frame.

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ExpectWrite.h"
#include "SameMat.h"
#include "TempDir.h"
#include "TiffFiles.h"
#include "io/frames/ImageSequence.h"
#include "io/frames/TiffStack.h"

namespace {

using testsupport::compressed;
using testsupport::described;
using testsupport::StackLayout;
using testsupport::TempDir;
using testsupport::withPhotometric;
using testsupport::writeStack;

// Three 3 x 4 pages; 16-bit values near the rounding steps of 255 / 65535.
std::vector<cv::Mat> pages8() {
    // The comma initialiser fills row by row, so the fifth value starts the second row.
    return {(cv::Mat_<uchar>(3, 4) << 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 255),
            (cv::Mat_<uchar>(3, 4) << 255, 0, 255, 0, 0, 255, 0, 255, 17, 34, 51, 68),
            (cv::Mat_<uchar>(3, 4) << 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 200, 100)};
}

// Dividing by 257 gives the 8-bit value. In the second page 4369, 8738, 13107 and 17476 are exact
// multiples and become 17, 34, 51 and 68, as in pages8; the third page, 1 to 12, becomes all 0.
std::vector<cv::Mat> pages16() {
    return {(cv::Mat_<uint16_t>(3, 4) << 0, 128, 129, 257, 384, 386, 65535, 65534, 1000, 30000,
             32767, 32896),
            (cv::Mat_<uint16_t>(3, 4) << 65535, 0, 65535, 0, 0, 65535, 0, 65535, 4369, 8738, 13107,
             17476),
            (cv::Mat_<uint16_t>(3, 4) << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)};
}

// What read_images gives for the same pages saved as PNG files.
std::vector<cv::Mat> asDirectory(const std::vector<cv::Mat>& pages) {
    TempDir dir;
    // The index in the name ties each file to its page. Three pages need one digit only; with more
    // than ten, plain name order would put frame_10 before frame_2.
    for (std::size_t t = 0; t < pages.size(); ++t)
        cv::imwrite(dir / ("frame_" + std::to_string(t) + ".png"), pages[t]);
    std::vector<cv::Mat> frames;
    // Only the frames matter here, so the loader's report is kept out of the test output and
    // dropped.
    testsupport::writtenTo(stderr,
                           [&] { io::read_images(dir.str(), frames, cv::IMREAD_GRAYSCALE); });
    return frames;
}

// A way of storing the same pages in a file. sixteenBits picks the page set and the bit depth the
// stack must report; layout changes only the storage, so it must not show in the pixels.
struct StoredForm {
    const char* name;
    bool sixteenBits;
    StackLayout layout;
};

void PrintTo(const StoredForm& form, std::ostream* os) { *os << form.name; }

class StackForms : public testing::TestWithParam<StoredForm> {};

// Checks two outputs of one stack: page() must return the stored samples at their own depth,
// frame() the 8-bit picture that the directory loader makes of the same pages.
TEST_P(StackForms, GivesPagesAsStoredAndFramesAsADirectoryDoes) {
    const StoredForm& form = GetParam();
    const std::vector<cv::Mat> pages = form.sixteenBits ? pages16() : pages8();
    TempDir dir;
    writeStack(dir / "stack.tif", pages, form.layout);
    const io::TiffStack stack(dir / "stack.tif");
    ASSERT_EQ(stack.size(), 3u);
    // cv::Size takes width first, so pages of 3 rows and 4 columns are 4 x 3.
    EXPECT_EQ(stack.frameSize(), cv::Size(4, 3));
    EXPECT_EQ(stack.bitDepth(), form.sixteenBits ? 16 : 8);
    const std::vector<cv::Mat> directory = asDirectory(pages);
    for (std::size_t t = 0; t < pages.size(); ++t) {
        EXPECT_SAME_MAT(stack.page(t), pages[t]);
        EXPECT_SAME_MAT(stack.frame(t), directory[t]);
    }
}

// The tiled case passes 16 for pages of 4 x 3, so a page is smaller than a tile and the padding
// must not reach the result.
INSTANTIATE_TEST_SUITE_P(Stacks, StackForms,
                         testing::Values(StoredForm{"eight_bit_strips", false, StackLayout()},
                                         StoredForm{"eight_bit_one_row_strips_lzw", false,
                                                    compressed(COMPRESSION_LZW, 0, 1)},
                                         StoredForm{"sixteen_bit_strips", true, StackLayout()},
                                         StoredForm{"sixteen_bit_tiles_deflate", true,
                                                    compressed(COMPRESSION_ADOBE_DEFLATE, 16)}),
                         [](const testing::TestParamInfo<StoredForm>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique within the suite.
                             return std::string(info.param.name);
                         });

// A stack given in place of a directory: the loaders hand out its frames as
// TiffStack::frame gives them, reported as a directory is, and name a page
// of masks by its number.
TEST(StackInPlaceOfADirectory, GivesTheFramesOfItsPagesReportedAsADirectory) {
    TempDir dir;
    writeStack(dir / "stack.tif", pages16());
    const io::TiffStack stack(dir / "stack.tif");
    const std::string report =
        " [INFO] OpenCV IMREAD-mode: 8UC1\tint: 0\n [INFO] io::read_images - image size: [4 x 3]\n";
    std::vector<cv::Mat> frames;
    // The last argument limits the load to two of the three pages, while the report stays the same
    // as for the whole stack.
    EXPECT_WRITE(stderr, io::read_images(dir / "stack.tif", frames, cv::IMREAD_GRAYSCALE, 2),
                 report);
    ASSERT_EQ(frames.size(), 2u);
    // The optional lets the constructor run inside the macro that captures its output, while the
    // sequence stays usable afterwards.
    std::optional<io::ImageSequence> sequence;
    EXPECT_WRITE(stderr, sequence.emplace(dir / "stack.tif", cv::IMREAD_GRAYSCALE, 1), report);
    ASSERT_EQ(sequence->size(), 3u);
    EXPECT_EQ(sequence->frameSize(2), cv::Size(4, 3));
    for (std::size_t t = 0; t < 3; ++t) {
        // frames holds two entries and the sequence three, so the last page is compared through
        // the sequence alone.
        if (t < frames.size()) {
            EXPECT_SAME_MAT(frames[t], stack.frame(t));
        }
        EXPECT_SAME_MAT(sequence->frame(t), stack.frame(t));
    }
}

// Page 1 becomes 0 and 255 and is a proper mask. Page 2 holds at most 128, and 128 / 257 rounds to
// 0, so its foreground vanishes. Page 3 turns 257 into 1, a third value beside 0 and 255. Each of
// the two messages must name its own page, counted from 1.
TEST(StackInPlaceOfADirectory, NamesAPageOfMasksByItsNumber) {
    TempDir dir;
    const std::string path = dir / "masks.tif";
    writeStack(path,
               {(cv::Mat_<uint16_t>(1, 3) << 0, 65535, 0), (cv::Mat_<uint16_t>(1, 3) << 0, 1, 128),
                (cv::Mat_<uint16_t>(1, 3) << 0, 257, 65535)});
    testing::internal::CaptureStderr();
    const io::ImageSequence masks(path, cv::IMREAD_GRAYSCALE, 1, std::nullopt, true);
    // Every page is converted before the two findings are read, so that both pages at fault have
    // been seen.
    for (std::size_t t = 0; t < masks.size(); ++t) masks.frame(t);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(masks.maskProblem(),
              path + " page 3 holds the values 0, 1, 255 after the conversion to 8 bits");
    EXPECT_EQ(masks.foregroundLost(),
              path + " page 2 holds the 16-bit values 0 to 128, which all become 0");
}

// A path to a plain file is taken as a stack, so a text file must end in the stack's own exception
// and leave the caller's vector empty.
TEST(StackInPlaceOfADirectory, AFileThatIsNoStackIsRefused) {
    TempDir dir;
    std::ofstream(dir / "notes.txt") << "not an image";
    std::vector<cv::Mat> frames;
    testing::internal::CaptureStderr();
    EXPECT_THROW(io::read_images(dir / "notes.txt", frames, cv::IMREAD_GRAYSCALE),
                 io::TiffStackRefused);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(frames.empty());
}

TEST(TiffStack, SixteenBitFramesAreScaledWithRounding) {
    TempDir dir;
    writeStack(dir / "stack.tif", pages16());
    // Each value is divided by 257 and rounded: 128 gives 0.498 and so 0, 129 gives 0.502 and so
    // 1, 384 gives 1.494 and so 1, 386 gives 1.502 and so 2. Truncation would fail at 129, 386 and
    // 65534.
    const cv::Mat expected =
        (cv::Mat_<uchar>(3, 4) << 0, 0, 1, 1, 1, 2, 255, 255, 4, 117, 127, 128);
    EXPECT_SAME_MAT(io::TiffStack(dir / "stack.tif").frame(0), expected);
}

TEST(TiffStack, PagesAreReadFromSeveralThreads) {
    TempDir dir;
    std::vector<cv::Mat> pages;
    // Each page has a single value of its own, t * 1000, so a page mixed up between threads shows
    // as a mismatch.
    for (int t = 0; t < 16; ++t) pages.push_back(cv::Mat(5, 7, CV_16UC1, cv::Scalar(t * 1000)));
    writeStack(dir / "stack.tif", pages, compressed(COMPRESSION_ADOBE_DEFLATE));
    const io::TiffStack stack(dir / "stack.tif");
    // Sized before the loop so that each iteration assigns to its own element; growing the vector
    // from several threads would be a data race.
    std::vector<cv::Mat> read(pages.size());
#pragma omp parallel for num_threads(4)
    for (int t = 0; t < 16; ++t) read[t] = stack.page(static_cast<std::size_t>(t));
    // Compared after the parallel loop, whose end waits for all threads, so every element is
    // complete.
    for (int t = 0; t < 16; ++t) EXPECT_SAME_MAT(read[t], pages[t]);
}

// Page 2 of 3 holds compressed data that cannot be inflated.
TEST(TiffStack, UnreadablePageIsABlackFrameWithAWarning) {
    TempDir dir;
    const std::string path = dir / "stack.tif";
    writeStack(path, pages8(), compressed(COMPRESSION_ADOBE_DEFLATE));
    // The index counts from 0, so 1 is the page that the messages call page 2.
    testsupport::spoilPage(path, 1);
    const io::TiffStack stack(path);
    // Opening must succeed with all three pages counted; the damage may show only when the page
    // itself is read.
    ASSERT_EQ(stack.size(), 3u);
    std::string reason;
    // page() reports the failure to its caller through an empty matrix and the reason, whereas
    // frame() below writes the warning and returns a picture.
    EXPECT_TRUE(stack.page(1, &reason).empty());
    ASSERT_FALSE(reason.empty());
    cv::Mat frame;
    EXPECT_WRITE(stderr, frame = stack.frame(1),
                 " [WARNING] io::TiffStack - " + path + " page 2 of 3 cannot be decoded (" +
                     reason + "); a black frame stands in\n");
    EXPECT_SAME_MAT(frame, cv::Mat(cv::Mat::zeros(3, 4, CV_8UC1)));
    // The page after the damaged one must read normally and silently, so one failure does not
    // carry over to the next read.
    EXPECT_WRITE(stderr, frame = stack.frame(2), "");
    EXPECT_SAME_MAT(frame, pages8()[2]);
}

// Pages and layout that together make a stack the constructor must refuse, with the exact wording
// expected.
struct Refusal {
    const char* name;
    std::vector<cv::Mat> pages;
    StackLayout layout;
    std::string problem;  // after "The stack <path> "
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class StackRefusals : public testing::TestWithParam<Refusal> {};

// The whole message is compared, path included, so any change of wording in the reader has to be
// repeated in the table.
TEST_P(StackRefusals, NameTheProblemWhole) {
    TempDir dir;
    const std::string path = dir / "stack.tif";
    writeStack(path, GetParam().pages, GetParam().layout);
    try {
        io::TiffStack stack(path);
        // Reached only when the constructor accepts the stack; without it such a case would pass
        // unnoticed.
        FAIL() << "opened";
    } catch (const io::TiffStackRefused& e) {
        EXPECT_EQ(std::string(e.what()), "The stack " + path + " " + GetParam().problem);
    }
}

// Copies of a cv::Mat share their pixels, so the cases and tests using this page all refer to one
// buffer; writing into one would change the others.
const cv::Mat gray8(3, 4, CV_8UC1, cv::Scalar(7));

// In the two channel cases and the z_and_time case every page is a valid gray page, so the refusal
// rests on the description alone. Sizes are written as width x height: the matrix of 4 rows and 3
// columns is reported as [3 x 4].
INSTANTIATE_TEST_SUITE_P(
    Stacks, StackRefusals,
    testing::Values(
        Refusal{"rgb",
                {gray8, cv::Mat(3, 4, CV_8UC3, cv::Scalar(1, 2, 3))},
                StackLayout(),
                "holds 3 channels per pixel (page 2); give each channel as a stack of "
                "single-channel pages"},
        Refusal{"imagej_channels",
                {gray8, gray8, gray8, gray8},
                described("ImageJ=1.54f\nimages=4\nchannels=2\nframes=2\n"),
                "holds 2 channels (ImageJ channels=2); give each channel as a stack of "
                "single-channel pages"},
        Refusal{
            "ome_channels",
            {gray8, gray8},
            described("<?xml version=\"1.0\"?><OME><Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" "
                      "SizeC=\"2\" SizeT=\"1\" SizeZ=\"1\" Type=\"uint8\"/></Image></OME>"),
            "holds 2 channels (OME SizeC=2); give each channel as a stack of "
            "single-channel pages"},
        Refusal{"z_and_time",
                {gray8, gray8, gray8, gray8},
                described("ImageJ=1.54f\nimages=4\nslices=2\nframes=2\n"),
                "holds 2 z slices per time point (ImageJ slices=2, frames=2); give one plane per "
                "time point"},
        Refusal{"sizes",
                {gray8, gray8, cv::Mat(4, 3, CV_8UC1, cv::Scalar(1))},
                StackLayout(),
                "holds pages of different sizes: page 1 is [4 x 3], page 3 is [3 x 4]; every "
                "page must have the size of the first"},
        Refusal{"depths",
                {gray8, cv::Mat(3, 4, CV_16UC1, cv::Scalar(1))},
                StackLayout(),
                "holds pages of different bit depths: page 1 has 8 bits, page 2 has 16; every "
                "page must have the depth of the first"},
        Refusal{"float",
                {cv::Mat(3, 4, CV_32FC1, cv::Scalar(0.5))},
                StackLayout(),
                "holds 32-bit floating-point samples (page 1); only 8- and 16-bit unsigned "
                "integer pages are read"},
        Refusal{"signed",
                {cv::Mat(3, 4, CV_16SC1, cv::Scalar(-1))},
                StackLayout(),
                "holds 16-bit signed integer samples (page 1); only 8- and 16-bit unsigned "
                "integer pages are read"},
        Refusal{"white_is_zero",
                {gray8},
                withPhotometric(PHOTOMETRIC_MINISWHITE),
                "holds pages that are not gray values (page 1): white as 0; give gray pages "
                "with 0 as black"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(TiffStack, RefusesAFileThatIsNoTiff) {
    TempDir dir;
    const std::string path = dir / "stack.tif";
    std::ofstream(path) << "not a tiff";
    try {
        io::TiffStack stack(path);
        FAIL() << "opened";
    } catch (const io::TiffStackRefused& e) {
        const std::string text = e.what();
        // Only the start and the closing bracket are fixed; the reason between them is left open.
        const std::string start = "The stack " + path + " cannot be read as a TIFF file (";
        EXPECT_EQ(text.substr(0, start.size()), start);
        EXPECT_EQ(text.back(), ')');
    }
}

TEST(TiffStack, FrameIntervalComesFromTheDescription) {
    TempDir dir;
    writeStack(dir / "stack.tif", {gray8, gray8},
               described("ImageJ=1.54f\nimages=2\nframes=2\nfinterval=90\n"));
    // The description gives 90 without a unit, which counts as seconds and makes 1.5 minutes.
    const std::optional<double> interval = io::TiffStack(dir / "stack.tif").frameIntervalMinutes();
    ASSERT_TRUE(interval);
    EXPECT_DOUBLE_EQ(*interval, 1.5);
}

TEST(LooksLikeTiff, TellsTiffFilesFromOthers) {
    TempDir dir;
    writeStack(dir / "stack.tif", {gray8});
    cv::imwrite(dir / "frame.png", gray8);
    // Holds the little-endian byte-order mark and nothing after it, so two matching bytes must not
    // be enough.
    std::ofstream(dir / "short") << "II";
    EXPECT_TRUE(io::looksLikeTiff(dir / "stack.tif"));
    EXPECT_FALSE(io::looksLikeTiff(dir / "frame.png"));
    EXPECT_FALSE(io::looksLikeTiff(dir / "short"));
    // A directory and a missing path must give false rather than throw, so callers can ask about
    // any path.
    EXPECT_FALSE(io::looksLikeTiff(dir.str()));
    EXPECT_FALSE(io::looksLikeTiff(dir / "missing.tif"));
}

}  // namespace
