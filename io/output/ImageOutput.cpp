/*
 * Composes the names of numbered frames and draws two histograms into one plot. Both public
 * functions hand their pictures to writeWholeImage, so a failed write throws FileWriteError and
 * ends the call. In draw_images, which writes its three pictures one after the other, the later
 * ones are then not made.
 */
#include "io/output/ImageOutput.h"

#include <cstdlib>
#include <iostream>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "io/output/AtomicFile.h"

namespace io {

namespace {

constexpr int plotHeight = 4000;
constexpr int plotWidth = 5120;
constexpr int histogramBins = 256;

// At least three digits; a negative index keeps its sign in front of the zeros.
std::string paddedIndex(int index) {
    // Widened first, because the magnitude of the lowest int does not fit in an int. The index 7
    // gives "007", -7 gives "-007" and 1234 stays as it is.
    std::string digits = std::to_string(std::llabs(static_cast<long long>(index)));
    if (digits.size() < 3) {
        digits.insert(0, 3 - digits.size(), '0');
    }
    return index < 0 ? "-" + digits : digits;
}

// Directory "out", index 7 and suffix "mask" give "out/007_mask.png".
std::string numberedFileName(const std::string& directory, int index,
                             const std::optional<std::string>& suffix,
                             const std::optional<std::string>& extension) {
    std::string name = directory;
    // An empty directory means the current one rather than the file-system root.
    if (!name.empty() && name.back() != '/') {
        name += '/';
    }
    name += paddedIndex(index);
    if (suffix) {
        name += "_" + *suffix;
    }
    name += "." + extension.value_or("png");
    return name;
}

void showAndWrite(const std::string& title, const cv::Mat& image, const std::string& fileName) {
    cv::imshow(title, image);
    cv::destroyAllWindows();
    writeWholeImage(fileName, image);
}

// Counts the first channel only. The result holds floats, which drawHistogramSegment relies on
// when it reads the bins.
cv::Mat normalisedHistogram(const cv::Mat& image) {
    const int channels[] = {0};
    const int histSize[] = {histogramBins};
    // The upper bound is exclusive, so 256 is needed to count the value 255.
    const float range[] = {0.0f, 256.0f};
    const float* ranges[] = {range};
    cv::Mat histogram;
    cv::calcHist(&image, 1, channels, cv::Mat(), histogram, 1, histSize, ranges, true, false);
    // Stretches the smallest bin to 0 and the largest to 4000. Each histogram is scaled by itself,
    // so heights of the two curves do not compare as pixel counts.
    cv::normalize(histogram, histogram, 0, plotHeight, cv::NORM_MINMAX, -1, cv::Mat());
    return histogram;
}

void drawHistogramSegment(cv::Mat& canvas, const cv::Mat& histogram, int bin, int binWidth,
                          const cv::Scalar& color) {
    // Rows count downwards, hence the subtraction: a bin of 1000 is drawn at row 3000.
    const cv::Point from(binWidth * (bin - 1), plotHeight - cvRound(histogram.at<float>(bin - 1)));
    const cv::Point to(binWidth * bin, plotHeight - cvRound(histogram.at<float>(bin)));
    cv::line(canvas, from, to, color, 2, cv::LINE_8, 0);
}

}  // namespace

// The signature of the installed header: suffix and extension stay taken by value.
// NOLINTBEGIN(performance-unnecessary-value-param)
void write_image(const std::string& directory, const cv::Mat& image, const int& index,
                 std::optional<bool> verbose, std::optional<std::string> suffix,
                 std::optional<std::string> extension) {
    const std::string fileName = numberedFileName(directory, index, suffix, extension);
    writeWholeImage(fileName, image);
    // Reached only after a successful write, so the line names a file that is in place.
    if (verbose.value_or(false)) {
        std::cout << "save image to:\t" << fileName << std::endl;
    }
}
// NOLINTEND(performance-unnecessary-value-param)

void draw_images(const cv::Mat& tempvarImage, const cv::Mat& spatvarImage) {
    showAndWrite("tempvar", tempvarImage, "_gmm_1_tempvar.png");
    showAndWrite("spatvar", spatvarImage, "_gmm_2_spatvar.png");

    const cv::Mat tempvarHistogram = normalisedHistogram(tempvarImage);
    const cv::Mat spatvarHistogram = normalisedHistogram(spatvarImage);
    cv::Mat canvas(plotHeight, plotWidth, CV_8UC3, cv::Scalar(0, 0, 0));
    // 5120 / 256 gives 20 pixels per bin, so the last point lies at x = 5100.
    const int binWidth = cvRound(static_cast<double>(plotWidth) / histogramBins);
    // Starts at 1 because each segment joins a bin to the one before it.
    for (int bin = 1; bin < histogramBins; ++bin) {
        // Colours are in blue, green, red order: tempvar is blue, and spatvar is green and covers
        // it where they cross.
        drawHistogramSegment(canvas, tempvarHistogram, bin, binWidth, cv::Scalar(255, 0, 0));
        drawHistogramSegment(canvas, spatvarHistogram, bin, binWidth, cv::Scalar(0, 255, 0));
    }
    showAndWrite("calcHist Demo", canvas, "_hist.png");
    std::cout << "\t\tsampling" << std::endl;
}

}  // namespace io
