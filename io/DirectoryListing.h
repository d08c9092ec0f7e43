#pragma once
// Listing a directory in the order its frames are paired in (byte-wise by
// name), and finding a file below a directory. Telling special files apart
// is ExperimentChecks.h's job.

#include <boost/filesystem.hpp>
#include <boost/optional.hpp>
#include <string>
#include <vector>

namespace io {

// Appends the full path of every entry of `directory` and sorts the vector.
void read_filenames(const std::string& directory, std::vector<std::string>& filenames);

// First entry below `directory` (recursive) whose file name is `fileName`.
boost::optional<boost::filesystem::path> find_file(const boost::filesystem::path& directory,
                                                   const boost::filesystem::path& fileName);

}  // namespace io
