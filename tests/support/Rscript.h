#pragma once
// Locates the R interpreter on PATH, as the shell would; empty when absent.

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace testsupport {

inline std::string findRscript() {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path ? path : "");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::string candidate = (directory.empty() ? "." : directory) + "/Rscript";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

}  // namespace testsupport
