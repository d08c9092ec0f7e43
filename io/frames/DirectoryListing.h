#pragma once
// Listing a directory in the order its frames are paired in, and finding a
// file below a directory. Telling special files apart is ExperimentChecks.h's
// job.
//
// Frames are taken in byte-wise name order unless natural order is asked
// for: there every run of digits in a name counts by its value, so that
// img_2.png comes before img_10.png, as acquisition programs that number
// frames without leading zeros mean it.

#include <boost/filesystem.hpp>
#include <boost/optional.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace io {

enum class FrameOrder { Name, Natural };

// Appends the full path of every entry of `directory` and sorts the vector in
// `order`.
void read_filenames(const std::string& directory, std::vector<std::string>& filenames,
                    FrameOrder order = FrameOrder::Name);

// Natural order: runs of digits compare by value (leading zeros aside), all
// else byte by byte; names equal so (img_01, img_1) keep byte-wise order, so
// the order is total.
bool naturallyBefore(const std::string& a, const std::string& b);

// For a listing sorted byte-wise: the first two entries that change places in
// natural order, as (the entry byte-wise order puts at the first place where
// the orders differ, the one natural order puts there); nullopt when both
// orders agree.
std::optional<std::pair<std::string, std::string>> firstNaturalSwap(
    const std::vector<std::string>& byName);

// The warning for a directory whose byte-wise order differs from natural
// order, naming the two entries of firstNaturalSwap by their file names:
// " [WARNING] The frames in <directory> are taken in byte-wise name order,
// which puts <a> before <b>; if the numbers in the names count the frames,
// set "frame_order": "natural" in the configuration"
std::string frameOrderWarning(const std::string& directory,
                              const std::pair<std::string, std::string>& swap);

// First entry below `directory` (recursive) whose file name is `fileName`.
boost::optional<boost::filesystem::path> find_file(const boost::filesystem::path& directory,
                                                   const boost::filesystem::path& fileName);

}  // namespace io
