/*
 * Lists one directory level or searches a whole tree by name; a path that is not a directory adds
 * or finds nothing.
 */
#include "io/DirectoryListing.h"

#include <algorithm>

namespace fs = boost::filesystem;

namespace io {

void read_filenames(const std::string& directory, std::vector<std::string>& filenames) {
    if (fs::is_directory(directory)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            filenames.push_back(entry.path().string());
        }
    }
    // Iteration order is unspecified; entries already in the vector are sorted in too.
    std::sort(filenames.begin(), filenames.end());
}

boost::optional<boost::filesystem::path> find_file(const boost::filesystem::path& directory,
                                                   const boost::filesystem::path& fileName) {
    if (!fs::is_directory(directory)) {
        return boost::none;
    }
    for (fs::recursive_directory_iterator it(directory), end; it != end; ++it) {
        // Directories can match too, not just files.
        if (it->path().filename() == fileName) {
            return it->path();
        }
    }
    return boost::none;
}

}  // namespace io
