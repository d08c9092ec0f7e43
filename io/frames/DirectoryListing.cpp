/*
 * Lists directory entries, sorts them and searches below a directory. One three-way comparison,
 * compareNaturally, underlies the natural order: naturallyBefore adds the tie-break that makes it
 * usable by std::sort, and both read_filenames and firstNaturalSwap sort with it. The pair
 * firstNaturalSwap returns is what frameOrderWarning puts into words. No state is kept between
 * calls.
 */
#include "io/frames/DirectoryListing.h"

#include <algorithm>
#include <cctype>

namespace fs = boost::filesystem;

namespace io {

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The run of digits starting at `at`, without its leading zeros (one zero
// kept for a run of zeros); `at` moves past the run.
std::pair<std::size_t, std::size_t> digitRun(const std::string& text, std::size_t& at) {
    std::size_t end = at;
    while (end < text.size() && isDigit(text[end])) ++end;
    // Stopping one short of the end keeps the last digit, so "000" becomes "0" with length 1 and
    // "007" becomes "7".
    std::size_t first = at;
    while (first + 1 < end && text[first] == '0') ++first;
    at = end;
    return {first, end - first};
}

// <0, 0 or >0 as `a` comes before, with or after `b` in natural order, ties
// of equal values left to the caller.
int compareNaturally(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const auto [aFirst, aLength] = digitRun(a, i);
            const auto [bFirst, bLength] = digitRun(b, j);
            // Without leading zeros the longer run is the larger number, so 2 comes before 10 by
            // length alone. Equal lengths compare as text, which gives numeric order without
            // converting and so cannot overflow on long runs.
            if (aLength != bLength) return aLength < bLength ? -1 : 1;
            if (const int order = a.compare(aFirst, aLength, b, bFirst, bLength)) return order;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // One name is used up: the one with text left comes after, and 0 means both ended together.
    return (i < a.size()) - (j < b.size());
}

}  // namespace

bool naturallyBefore(const std::string& a, const std::string& b) {
    const int order = compareNaturally(a, b);
    // img_01 and img_1 compare as 0 above, so plain string order decides and puts img_01 first.
    return order != 0 ? order < 0 : a < b;
}

void read_filenames(const std::string& directory, std::vector<std::string>& filenames,
                    FrameOrder order) {
    if (fs::is_directory(directory)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            filenames.push_back(entry.path().string());
        }
    }
    // The whole vector is sorted, including names the caller had in it before the call.
    if (order == FrameOrder::Natural) {
        std::sort(filenames.begin(), filenames.end(), naturallyBefore);
    } else {
        std::sort(filenames.begin(), filenames.end());
    }
}

std::optional<std::pair<std::string, std::string>> firstNaturalSwap(
    const std::vector<std::string>& byName) {
    std::vector<std::string> natural = byName;
    std::sort(natural.begin(), natural.end(), naturallyBefore);
    // With img_1, img_10, img_2 the natural copy is img_1, img_2, img_10, so the result is
    // (img_10, img_2).
    const auto differ = std::mismatch(byName.begin(), byName.end(), natural.begin());
    if (differ.first == byName.end()) return std::nullopt;
    return std::make_pair(*differ.first, *differ.second);
}

std::string frameOrderWarning(const std::string& directory,
                              const std::pair<std::string, std::string>& swap) {
    return " [WARNING] The frames in " + directory +
           " are taken in byte-wise name order, which puts " +
           fs::path(swap.first).filename().string() + " before " +
           fs::path(swap.second).filename().string() +
           "; if the numbers in the names count the frames, set \"frame_order\": \"natural\" in "
           "the configuration";
}

boost::optional<boost::filesystem::path> find_file(const boost::filesystem::path& directory,
                                                   const boost::filesystem::path& fileName) {
    if (!fs::is_directory(directory)) {
        return boost::none;
    }
    // The iteration order is unspecified, so which of several files with the same name is found is
    // too.
    for (fs::recursive_directory_iterator it(directory), end; it != end; ++it) {
        if (it->path().filename() == fileName) {
            return it->path();
        }
    }
    return boost::none;
}

}  // namespace io
