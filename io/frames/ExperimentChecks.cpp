/*
 * Inspects paths, file headers and decoded pixels, and hands back findings as optional texts or
 * lists. inputHoldingOutput compares resolved paths part by part, and namesMissingFromSome works
 * on file names alone. maskProblem joins two independent findings, one from the first bytes on
 * disk and one from the loaded frame, while foregroundLost and labelImageAsMask look at the pixels
 * as decoded. specialFileKind also guards the header read, so that a named pipe is not opened
 * there.
 */
#include "io/frames/ExperimentChecks.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <boost/filesystem.hpp>
#include <cmath>
#include <fstream>
#include <map>
#include <opencv2/core.hpp>
#include <sstream>

namespace io {

namespace {

namespace fs = boost::filesystem;

// Absolute, with the links of its existing part resolved; "." parts dropped.
std::vector<std::string> resolvedParts(const std::string& path) {
    boost::system::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path), error);
    // When the links cannot be resolved, the path is still made absolute and its ".." parts are
    // folded by text alone, so a comparison remains possible.
    if (error) resolved = fs::absolute(path).lexically_normal();
    std::vector<std::string> parts;
    for (const fs::path& part : resolved) {
        // A trailing slash can add a "." part; kept, it would stop "/data/masks/" from matching as
        // a prefix of "/data/masks/run".
        if (part != "." && !part.empty()) parts.push_back(part.string());
    }
    return parts;
}

// Comparing whole parts rather than characters keeps /data/masks2 from counting as within
// /data/masks. Equal paths count as within.
bool isWithin(const std::vector<std::string>& path, const std::vector<std::string>& directory) {
    return path.size() >= directory.size() &&
           std::equal(directory.begin(), directory.end(), path.begin());
}

std::string tablesDirectory(const std::string& output) {
    // The output is a prefix, not a directory: "out/run_" gives out/run_features.csv and so "out",
    // and "run_" has no parent and gives ".".
    const std::string directory = fs::path(output + "features.csv").parent_path().string();
    return directory.empty() ? "." : directory;
}

// The first bytes of a file, enough for the headers looked at below; none of
// a named pipe or device, which is not opened.
std::string fileHead(const std::string& path) {
    if (specialFileKind(path)) return "";
    std::ifstream file(path, std::ios::binary);
    std::array<char, 32> bytes{};
    file.read(bytes.data(), bytes.size());
    // Only the bytes really read are kept, so a short file gives a short head and an unreadable
    // one an empty head, which matches no format.
    return std::string(bytes.data(),
                       static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::string> formatProblem(const std::string& head) {
    if (startsWith(head, "\xFF\xD8\xFF")) return "is a lossy JPEG file";
    // The blank after VP8 matters: lossless WebP has "VP8L" there and does not match.
    if (startsWith(head, "RIFF") && head.size() >= 16 && head.compare(8, 8, "WEBPVP8 ") == 0) {
        return "is a lossy WebP file";
    }
    // PNG colour types 2 (RGB) and 6 (RGB with alpha), in the IHDR chunk.
    if (startsWith(head, "\x89PNG\r\n\x1A\n") && head.size() > 25 &&
        (head[25] == 2 || head[25] == 6)) {
        return "is a colour image";
    }
    // BMP with 24 or 32 bits per pixel.
    if (startsWith(head, "BM") && head.size() > 29 && (head[28] == 24 || head[28] == 32) &&
        head[29] == 0) {
        return "is a colour image";
    }
    return std::nullopt;
}

std::string valueList(const cv::Mat& frame) {
    // Needs a CV_8UC1 frame, which valueProblem has checked. Seven different values 0 to 6 give
    // "0, 1, 2, 3, 4, ... (7 values)".
    std::array<bool, 256> present{};
    for (int r = 0; r < frame.rows; ++r) {
        const uchar* row = frame.ptr<uchar>(r);
        for (int c = 0; c < frame.cols; ++c) present[row[c]] = true;
    }
    constexpr int kShown = 5;
    std::string text;
    int count = 0;
    for (int value = 0; value < 256; ++value) {
        if (!present[value]) continue;
        if (count < kShown) text += (count > 0 ? ", " : "") + std::to_string(value);
        ++count;
    }
    if (count > kShown) text += ", ... (" + std::to_string(count) + " values)";
    return text;
}

std::optional<std::string> valueProblem(const cv::Mat& frame) {
    if (frame.empty() || frame.type() != CV_8UC1) return std::nullopt;
    // The table maps 0 and 255 to 0 and all other values to 1, so a nonzero count means some pixel
    // is neither. Pixels 0, 128, 255 become 0, 1, 0 and are reported.
    cv::Mat lookup(1, 256, CV_8UC1, cv::Scalar(1));
    lookup.at<uchar>(0) = 0;
    lookup.at<uchar>(255) = 0;
    cv::Mat other;
    cv::LUT(frame, lookup, other);
    if (cv::countNonZero(other) == 0) return std::nullopt;
    return "holds the values " + valueList(frame) + " after the conversion to 8 bits";
}

// A pixel value as a person reads it: whole numbers in full, without a
// fraction or an exponent.
std::string valueText(double value) {
    // The bound keeps the cast within long long and sends infinity to the stream; NaN fails the
    // first test. Without this branch the stream's six digits would turn 1234567 into 1.23457e+06.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

std::optional<std::string> inputHoldingOutput(const std::string& output,
                                              const std::vector<std::string>& inputs) {
    const std::vector<std::string> tables = resolvedParts(tablesDirectory(output));
    for (const std::string& input : inputs) {
        // The input is returned as the caller wrote it, not in its resolved form.
        if (isWithin(tables, resolvedParts(input))) return input;
    }
    return std::nullopt;
}

std::vector<MissingName> namesMissingFromSome(
    const std::vector<std::vector<std::string>>& fileNames) {
    std::map<std::string, std::vector<bool>> holders;
    for (std::size_t k = 0; k < fileNames.size(); ++k) {
        for (const std::string& name : fileNames[k]) {
            std::vector<bool>& held = holders[name];
            // A name seen for the first time has an empty vector; sizing it to the number of
            // directories makes those not yet visited count as not holding it.
            held.resize(fileNames.size(), false);
            held[k] = true;
        }
    }
    const auto inAll = [](const auto& entry) {
        return std::all_of(entry.second.begin(), entry.second.end(), [](bool b) { return b; });
    };
    // Without one shared name the differences say nothing about gaps. For {a, b} and {a}, the
    // shared a lets b be reported as missing from directory 1; for {a} and {b} the result is
    // empty.
    if (std::none_of(holders.begin(), holders.end(), inAll)) return {};
    std::vector<MissingName> missing;
    for (const auto& entry : holders) {
        if (inAll(entry)) continue;
        MissingName gap{entry.first, {}};
        for (std::size_t k = 0; k < entry.second.size(); ++k) {
            if (!entry.second[k]) gap.missingFrom.push_back(k);
        }
        missing.push_back(gap);
    }
    return missing;
}

std::optional<std::string> maskProblem(const std::string& path, const cv::Mat& frame,
                                       const std::string& shownAs) {
    const std::optional<std::string> format = formatProblem(fileHead(path));
    const std::optional<std::string> values = valueProblem(frame);
    const std::string name = shownAs.empty() ? path : shownAs;
    if (format && values) return name + " " + *format + " and " + *values;
    if (format) return name + " " + *format;
    if (values) return name + " " + *values;
    return std::nullopt;
}

std::optional<std::string> foregroundLost(const std::string& path, const cv::Mat& raw) {
    if (raw.empty()) return std::nullopt;
    double lowest = 0, highest = 0;
    // minMaxLoc with no mask takes several channels but positions need one, so reshape(1) views
    // the channels as extra columns, without copying, and the extremes cover them all.
    cv::minMaxLoc(raw.reshape(1), &lowest, &highest);
    // Both extremes are 0 only when every value is 0; negative values alone would still show in
    // the lowest.
    if (lowest == 0 && highest == 0) return std::nullopt;
    return path + " holds the " + std::to_string(raw.elemSize1() * 8) + "-bit values " +
           valueText(lowest) + " to " + valueText(highest) + ", which all become 0";
}

std::optional<std::string> labelImageAsMask(const std::string& path, const cv::Mat& raw) {
    if (raw.type() != CV_8UC1 && raw.type() != CV_16UC1) return std::nullopt;
    const bool wide = raw.depth() == CV_16U;
    // One entry for each possible value, so a pixel can index the table directly without a range
    // check.
    std::vector<char> seen(wide ? 65536 : 256, 0);
    int different = 0;
    for (int r = 0; r < raw.rows; ++r) {
        for (int c = 0; c < raw.cols; ++c) {
            const int value = wide ? raw.ptr<ushort>(r)[c] : raw.ptr<uchar>(r)[c];
            // Adds 1 only the first time a value turns up, so the count is of different values,
            // not pixels.
            different += seen[value] == 0;
            seen[value] = 1;
        }
    }
    // Values 0, 1, 2 in 8 bits count 3 and are reported, while 0, 128, 255 are let through because
    // of the 255. At 16 bits a 255 is an ordinary label number and excuses nothing.
    if (different <= 2 || (!wide && seen[255])) return std::nullopt;
    return path + " holds " + std::to_string(different) + " different " + (wide ? "16" : "8") +
           "-bit values";
}

std::optional<std::string> specialFileKind(const std::string& path) {
    struct stat status {};
    // stat follows links, so a link to a pipe is reported as a pipe, whereas lstat would describe
    // the link itself.
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    if (S_ISFIFO(status.st_mode)) return "a named pipe (FIFO)";
    if (S_ISSOCK(status.st_mode)) return "a socket";
    if (S_ISCHR(status.st_mode)) return "a character device";
    if (S_ISBLK(status.st_mode)) return "a block device";
    return std::nullopt;
}

}  // namespace io
