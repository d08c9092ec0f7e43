/*
 * Joins the two path parts, creates the directory if nothing exists there, and returns the joined
 * path.
 */
#include "io/output/OutputDirectory.h"

#include <boost/filesystem.hpp>
#include <iostream>

namespace fs = boost::filesystem;

namespace io {

std::string create_directory(const std::string& directory,
                             std::optional<std::string> subDirectory) {
    std::string path = directory;
    if (subDirectory) {
        // "out" and "run" give "out/run". An empty directory gets no slash, since that would turn
        // a relative path into one from the root.
        if (!path.empty() && path.back() != '/') {
            path += "/";
        }
        path += *subDirectory;
    }
    if (fs::exists(path)) {
        std::cout << " [INFO] IOputs::createDirectory: " << path << " already exist" << std::endl;
    } else {
        const bool worked = fs::create_directories(path);
        std::cout << " [INFO] Create directory: " << path << "\tworked: " << worked << std::endl;
    }
    return path;
}

}  // namespace io
